// Connection-string attribute lists.
#include "tvsupp.h"

#include <cctype>
#include <cstring>

namespace {

constexpr int32_t nts = -3;

bool starts_with_nocase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

con_str_pair* find_pair(con_str* list, const char* key) {
    if (!list || !key) return nullptr;
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e)) {
        con_str_pair* pair = static_cast<con_str_pair*>(ListData(e));
        if (pair && string_compare(pair->key, key) == 0) return pair;
    }
    return nullptr;
}

char* copy_range(const char* start, size_t n, mem_handle* mem) {
    char* copy = static_cast<char*>(tv_mem_alloc(mem, n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, start, n);
    copy[n] = '\0';
    return copy;
}

} // namespace

TV_API void init_con_str(con_str* list) {
    if (!list) return;
    list->pair_count = 0;
    list->pairs = nullptr;
}

TV_API int append_pair(con_str* list, const char* key, const char* value, mem_handle* mem) {
    if (!list || !key) return -1;
    if (!value) return 1;
    if (con_str_pair* pair = find_pair(list, key)) {
        char* copy = string_duplicate(value, mem);
        if (!copy) return -1;
        pair->value = copy;
        return 0;
    }
    con_str_pair* pair = static_cast<con_str_pair*>(tv_mem_alloc(mem, sizeof(con_str_pair)));
    if (!pair) return -1;
    pair->key = string_duplicate(key, mem);
    pair->value = string_duplicate(value, mem);
    if (!pair->key || !pair->value) return -1;
    for (char* p = pair->key; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    List* pairs = ListAppend(pair, list->pairs, mem);
    if (!pairs) return -1;
    list->pairs = pairs;
    list->pair_count++;
    return 0;
}

TV_API const char* get_attribute_value(con_str* list, const char* key) {
    if (!list || list->pair_count == 0) return nullptr;
    con_str_pair* pair = find_pair(list, key);
    if (!pair) return nullptr;
    return pair->value ? pair->value : "";
}

TV_API int parse_connection_string(con_str* list, mem_handle* mem, const char* text, int32_t length,
                                   int32_t flags) {
    if (!list) return -1;
    init_con_str(list);
    if (!text) return 0;
    char* work = nullptr;
    if (length != nts) {
        if (length < 0) return 0;
        work = copy_range(text, static_cast<size_t>(length), mem);
        if (!work) return 0;
        text = work;
    }
    if (*text == '\0' || std::strcmp(text, ";") == 0) {
        tv_mem_free(mem, work);
        return 0;
    }
    bool named_source = false;
    const char* p = text;
    for (;;) {
        const char* equals = std::strchr(p, '=');
        if (!equals) break;
        char* key = copy_range(p, static_cast<size_t>(equals - p), mem);
        if (!key) break;
        const char* v = equals + 1;
        const char* value_start = v;
        const char* value_end;
        bool braced_key = string_compare(key, "DRIVER") == 0 || starts_with_nocase(key, "KDXTARGET") ||
                          starts_with_nocase(key, "REMOTESTRING");
        if (braced_key && *v == '{') {
            value_start = v + 1;
            const char* close = std::strchr(value_start, '}');
            value_end = close ? close : value_start + std::strlen(value_start);
            p = close ? close + 1 : value_end;
        } else {
            value_end = v + std::strcspn(v, ";");
            p = value_end;
        }
        if (*p) ++p;
        char* value = copy_range(value_start, static_cast<size_t>(value_end - value_start), mem);
        if (string_compare(key, "DSN") == 0 || string_compare(key, "DRIVER") == 0 ||
            string_compare(key, "FILEDSN") == 0)
            named_source = true;
        if (value) append_pair(list, key, value, mem);
        tv_mem_free(mem, key);
        tv_mem_free(mem, value);
        if (!*p) break;
    }
    if (!named_source && !(flags & 1)) append_pair(list, "DSN", "DEFAULT", mem);
    tv_mem_free(mem, work);
    return 0;
}
