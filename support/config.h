// Configuration handles and connection-string attribute lists.
// Included by tvsupp.h; sources include tvsupp.h, never this header alone.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Configuration handle

enum {
    TV_REGISTRY_KEY_LIMIT = 255,    // characters of base_key and dsn
    TV_REGISTRY_ERROR_LIMIT = 511,  // characters of error_text
};

// Where a setting lives (the `where` argument of the profile functions).
enum {
    TV_WHERE_SYSTEM = 0,  // <base_key>\System\<section>
    TV_WHERE_KDX = 1,     // <base_key>\KDX\<section>
    TV_WHERE_PROFILE = 2, // section of odbc.ini through the ODBC installer
};

// The shape of the installer's SQLGetPrivateProfileString.
typedef int (*tv_profile_reader)(const char* section, const char* entry, const char* default_value,
                                 char* out, int out_length, const char* file_name);

// A plain allocation (not in any memory handle): made by open_registry,
// freed by close_registry.
struct registry_handle {
    char base_key[TV_REGISTRY_KEY_LIMIT + 1];
    char dsn[TV_REGISTRY_KEY_LIMIT + 1];
    tv_profile_reader reader; // kept for the caller; the library reads odbc.ini itself
    char error_text[TV_REGISTRY_ERROR_LIMIT + 1];
};

TV_API registry_handle* open_registry(void);
TV_API void close_registry(registry_handle* handle);
TV_API void set_config(registry_handle* handle, const char* base_key);
TV_API void set_dsn(registry_handle* handle, const char* dsn);
TV_API void set_ini_function(registry_handle* handle, tv_profile_reader reader);
// 1 when the key of where 0 or 1 cannot be opened (out then holds the
// default), else 0.
TV_API int get_profile_string(registry_handle* handle, int32_t where, const char* section,
                              const char* key, const char* default_value, char* out,
                              int32_t out_length);
TV_API char* get_default(registry_handle* handle, const char* key, char* out, int32_t out_length);
// 0, or -1 with the reason in error_text.
TV_API int set_profile_string(registry_handle* handle, int32_t where, const char* section,
                              const char* key, const char* value);
TV_API const char* registry_error(registry_handle* handle);

// ---------------------------------------------------------------------------
// Connection-string attribute lists

// Pairs, their texts and the list's elements are tracked blocks of the memory
// handle passed to the operation that made them.
struct con_str_pair {
    char* key;   // upper-case unless renamed by change/replace_connection_string
    char* value;
};

struct con_str {
    int32_t pair_count; // pairs ever added; only tells an empty list
    List* pairs;        // of con_str_pair
};

enum { TV_CONSTR_NO_DEFAULT_DSN = 1 }; // parse_connection_string flags

TV_API void init_con_str(con_str* list);
// text is NUL-terminated when length is SQL_NTS (-3), else exactly length
// bytes. 0, or -1 when out of memory.
TV_API int parse_connection_string(con_str* list, mem_handle* mem, const char* text, int32_t length,
                                   int32_t flags);
// 0 added or replaced, 1 no value given (nothing added), -1 out of memory.
TV_API int append_pair(con_str* list, const char* key, const char* value, mem_handle* mem);
TV_API const char* get_attribute_value(con_str* list, const char* key);
TV_API int merge_connection_string(con_str* target, con_str* source, mem_handle* mem);
// The editing calls return 0 when they changed the list, 100 when nothing
// applied, -1 when out of memory.
TV_API int modify_connection_string(con_str* list, const char* key, const char* value, mem_handle* mem);
TV_API int change_connection_string(con_str* list, const char* key, const char* new_key, mem_handle* mem);
TV_API int replace_connection_string(con_str* list, const char* key, const char* new_key, mem_handle* mem);
TV_API int delete_connection_string(con_str* list, const char* key, mem_handle* mem);
// The output connection string in out (size bytes with the terminator);
// the constant "" for an empty list or a buffer without room for a terminator.
TV_API const char* generate_connection_string(con_str* list, char* out, int32_t size);
TV_API const char* generate_connection_string_ex(con_str* list, char* out, int32_t size);
// "key=value" texts each ended by a NUL, the list ended by one more NUL.
TV_API char* generate_connection_string_config(con_str* list, char* buffer, int32_t size);
