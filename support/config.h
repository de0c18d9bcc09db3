// Connection-string attribute lists: KEY=value pairs with upper-cased keys,
// looked up without regard to case.
#pragma once

#include <cstdint>

struct con_str_pair {
    char* key;
    char* value;
};

struct con_str {
    int32_t pair_count; // pairs ever added; only tells an empty list
    List* pairs;        // of con_str_pair
};

TV_API void init_con_str(con_str* list);
// Parses text (SQL_NTS or exactly length bytes) into list, which is emptied
// first. Flags bit 0: add no DSN=DEFAULT pair.
TV_API int parse_connection_string(con_str* list, mem_handle* mem, const char* text, int32_t length,
                                   int32_t flags);
// Adds a pair or replaces the value of the pair with that key; a missing
// value adds nothing and returns 1.
TV_API int append_pair(con_str* list, const char* key, const char* value, mem_handle* mem);
// The value of key, "" for a pair without value, none when absent.
TV_API const char* get_attribute_value(con_str* list, const char* key);
