// Connection-string attribute lists: parsed from "key=value;..." text,
// merged with data-source keys, edited, and printed back.
//
// A value may be written in braces, "{...}", with "}}" standing for one "}"
// inside; whatever the key. That is how a value may hold ";" (a password, a
// driver name), and how such values are printed again, so that no value can
// end early and smuggle in a keyword of its own.
//
// Any value may be a password, so every value's storage, and every text a
// value passes through here, is cleared before it is given back.
#include "tvsupp.h"
#include "wipe.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Keeps an ordered list of allocated key/value pairs in a con_str and converts it to and from
// text. The parser empties the list and hands each pair it reads to append_pair, which overwrites
// the value when the key is already there, compared without case. Editing calls find a pair by
// key, make the new copy first and free the old text afterwards. Two printers share print_pairs
// and differ only in the keys they skip; a third writes NUL-separated entries. A con_str must be
// initialised before use, and one list needs the same mem_handle throughout, since each call frees
// what earlier ones allocated.
constexpr int32_t sql_nts = -3;

bool key_is(const char* key, const char* name) { return key && strcasecmp(key, name) == 0; }

bool key_starts(const char* key, const char* prefix) {
    return key && strncasecmp(key, prefix, std::strlen(prefix)) == 0;
}

// Keys whose value is always printed in braces.
bool always_braced(const char* key) {
    return key_is(key, "DRIVER") || key_starts(key, "KDXTARGET") || key_starts(key, "REMOTESTRING");
}

// A "}" alone does not call for braces, because the parser reads an unbraced value up to the next
// ";" and keeps "}" as it stands. A leading "{" does, or the parser would take it for an opening
// brace.
bool needs_braces(const char* key, const char* value) {
    return always_braced(key) || value[0] == '{' || std::strchr(value, ';') != nullptr;
}

con_str_pair* pair_of(ListElement* e) { return static_cast<con_str_pair*>(ListData(e)); }

// Returns the first match in list order, so when a rename has left two pairs with one key, only
// the earlier is seen by callers.
ListElement* find_pair(con_str* list, const char* key) {
    if (!list || !key) return nullptr;
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e)) {
        con_str_pair* pair = pair_of(e);
        if (pair && key_is(pair->key, key)) return e;
    }
    return nullptr;
}

char* copy_text(const char* text, size_t n, mem_handle* mem, bool upper) {
    char* copy = static_cast<char*>(tv_mem_alloc(mem, n + 1));
    if (!copy) return nullptr;
    for (size_t i = 0; i < n; ++i)
        copy[i] = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : text[i];
    copy[n] = '\0';
    return copy;
}

char* copy_text(const char* text, mem_handle* mem, bool upper = false) {
    return copy_text(text, std::strlen(text), mem, upper);
}

// Frees a value, cleared first.
void free_value(char* value, mem_handle* mem) {
    tv_wipe(value);
    tv_mem_free(mem, value);
}

// Copies before freeing, so a failed allocation leaves the old value in place and `value` may even
// point into the pair's own text.
int set_value(con_str_pair* pair, const char* value, mem_handle* mem) {
    char* copy = copy_text(value, mem);
    if (!copy) return -1;
    free_value(pair->value, mem);
    pair->value = copy;
    return 0;
}

// Stores the key in the caller's case, unlike append_pair, which upper-cases new keys; lookups
// ignore case, so this shows only in printed text.
int set_key(con_str_pair* pair, const char* key, mem_handle* mem) {
    char* copy = copy_text(key, mem);
    if (!copy) return -1;
    tv_mem_free(mem, pair->key);
    pair->key = copy;
    return 0;
}

// Leaves list->pairs and pair_count as they were, pointing at freed memory, so the caller must
// reinitialise the list straight away, as the parser does. The pair is released before its element
// because the element holds the only pointer to it.
void free_pairs(con_str* list, mem_handle* mem) {
    if (!list->pairs) return;
    ListElement* e = ListFirst(list->pairs);
    while (e) {
        con_str_pair* pair = pair_of(e);
        if (pair) {
            tv_mem_free(mem, pair->key);
            free_value(pair->value, mem);
            tv_mem_free(mem, pair);
        }
        e = ListDelete(list->pairs, e, mem);
    }
    tv_mem_free(mem, list->pairs);
}

// "key=value;" with the value braced when it must be, into `text`, which
// has room for the longest form reserved so that it never grows.
void format_pair(const con_str_pair* pair, std::string& text) {
    const char* value = pair->value ? pair->value : "";
    const char* key = pair->key ? pair->key : "";
    text.clear();
    // Worst case: every character of the value is a "}" and doubles, plus "=", "{", "}" and ";",
    // which are the 4.
    text.reserve(std::strlen(key) + 2 * std::strlen(value) + 4);
    text += key;
    text += '=';
    if (needs_braces(pair->key, value)) {
        text += '{';
        for (const char* p = value; *p; ++p) {
            text += *p;
            if (*p == '}') text += '}';
        }
        text += '}';
    } else {
        text += value;
    }
    text += ';';
}

bool list_is_empty(con_str* list) { return !list || list->pair_count == 0 || !list->pairs; }

// Appends pairs while each still fits with the terminator; the first that
// does not ends the text.
template <typename Skip>
const char* print_pairs(con_str* list, char* out, int32_t size, Skip skip) {
    // No room even for a terminator: the buffer cannot hold a text.
    if (list_is_empty(list) || !out || size <= 0) return "";
    // Makes the result an empty string even if every pair is skipped or the first one does not
    // fit.
    out[0] = '\0';
    size_t used = 0;
    std::string text;
    // Declared after `text`, so it is destroyed before it, while the string's storage still
    // exists.
    wipe_on_exit wipe(text);
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e)) {
        con_str_pair* pair = pair_of(e);
        if (!pair || skip(pair)) continue;
        // Clears the previous pair's text now, because the reserve in format_pair may move to a
        // larger block and give this one back.
        tv_wipe(text);
        format_pair(pair, text);
        // The 1 is the terminator: "DSN=ab;" is 7 characters, so it fits a size of 8 but not 7.
        // Pairs are left out whole, so no value is cut in the middle.
        if (used + text.size() + 1 > static_cast<size_t>(size)) break;
        std::memcpy(out + used, text.c_str(), text.size() + 1);
        used += text.size();
    }
    return out;
}

} // namespace

TV_API void init_con_str(con_str* list) {
    if (!list) return;
    list->pair_count = 0;
    list->pairs = nullptr;
}

// Returns 0 when stored, 1 for a null value (nothing changes) and -1 for bad arguments or lack of
// memory. An existing key keeps its place and its spelling and only gets the new value, so
// pair_count does not move.
TV_API int append_pair(con_str* list, const char* key, const char* value, mem_handle* mem) {
    if (!list || !key) return -1;
    if (!value) return 1;
    if (ListElement* e = find_pair(list, key)) return set_value(pair_of(e), value, mem);

    con_str_pair* pair = static_cast<con_str_pair*>(tv_mem_alloc(mem, sizeof(con_str_pair)));
    if (!pair) return -1;
    pair->key = copy_text(key, mem, true);
    pair->value = copy_text(value, mem);
    // Nothing is linked into the list until both copies exist, so a failure can undo the pair
    // without touching the list.
    List* pairs = pair->key && pair->value ? ListAppend(pair, list->pairs, mem) : nullptr;
    if (!pairs) {
        tv_mem_free(mem, pair->key);
        free_value(pair->value, mem);
        tv_mem_free(mem, pair);
        return -1;
    }
    // ListAppend is also called while list->pairs is still null, so the list it returns has to be
    // stored.
    list->pairs = pairs;
    list->pair_count++;
    return 0;
}

TV_API int parse_connection_string(con_str* list, mem_handle* mem, const char* text, int32_t length,
                                   int32_t flags) {
    if (!list) return -1;
    // The old contents go before the arguments are checked: a bad length returns -1 with the list
    // already empty.
    free_pairs(list, mem);
    init_con_str(list);
    if (length < 0 && length != sql_nts) return -1;
    if (!text) return 0;

    // A counted text is read only up to its first NUL, as a terminated copy
    // would be.
    const size_t n = length == sql_nts ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    // Empty text and a lone ";" give an empty list, without the default DSN that is added further
    // down.
    if (n == 0 || (n == 1 && text[0] == ';')) return 0;

    int result = 0;
    bool names_source = false;
    size_t pos = 0;
    // Neither grows past the whole text, so neither leaves a copy behind.
    std::string key, value;
    key.reserve(n);
    value.reserve(n);
    wipe_on_exit wipe_key(key), wipe_value(value);
    while (pos < n) {
        const char* eq = static_cast<const char*>(std::memchr(text + pos, '=', n - pos));
        if (!eq) break;
        const size_t key_end = static_cast<size_t>(eq - text);
        // The key is everything up to the next "=", so spaces stay in it and " DSN" does not count
        // as DSN. Trailing text without any "=" is dropped by the break above.
        key.assign(text + pos, key_end - pos); // no trimming
        size_t v = key_end + 1;
        value.clear();
        if (v < n && text[v] == '{') {
            size_t i = v + 1;
            while (i < n) {
                if (text[i] == '}') {
                    // A doubled brace is data and a single one ends the value: "{a}}b;c}" yields
                    // "a}b;c". Without a closing brace the value runs to the end of the text.
                    if (i + 1 < n && text[i + 1] == '}') {
                        value += '}';
                        i += 2;
                        continue;
                    }
                    break;
                }
                value += text[i++];
            }
            pos = i < n ? i + 1 : n; // past the closing brace
        } else {
            const char* semi = static_cast<const char*>(std::memchr(text + v, ';', n - v));
            size_t end = semi ? static_cast<size_t>(semi - text) : n;
            value.assign(text + v, end - v);
            pos = end;
        }
        if (pos < n) ++pos; // the separator

        // A failed pair does not stop the parse; the rest is still read and -1 is returned at the
        // end. For a repeated key the last value wins: "UID=a;UID=b" leaves one UID holding "b".
        if (append_pair(list, key.c_str(), value.c_str(), mem) != 0) result = -1;
        names_source = names_source || key_is(key.c_str(), "DSN") || key_is(key.c_str(), "DRIVER") ||
                       key_is(key.c_str(), "FILEDSN");
    }
    if (!names_source && !(flags & TV_CONSTR_NO_DEFAULT_DSN) && append_pair(list, "DSN", "DEFAULT", mem) != 0)
        result = -1;
    return result;
}

// Null means the key is absent, while an empty string means it is there without a value. The
// pointer belongs to the list and is good only until that value is replaced or freed.
TV_API const char* get_attribute_value(con_str* list, const char* key) {
    if (list_is_empty(list)) return nullptr;
    ListElement* e = find_pair(list, key);
    if (!e) return nullptr;
    const char* value = pair_of(e)->value;
    return value ? value : "";
}

// Values from `source` win over those in `target`. After a failure the loop goes on, so -1 can
// come with a partly merged target.
TV_API int merge_connection_string(con_str* target, con_str* source, mem_handle* mem) {
    if (!target || !source) return -1;
    int result = 0;
    for (ListElement* s = ListFirst(source->pairs); s; s = ListNext(s)) {
        con_str_pair* from = pair_of(s);
        if (!from || !from->key) continue;
        const char* value = from->value ? from->value : "";
        if (!find_pair(target, from->key)) {
            if (append_pair(target, from->key, value, mem) < 0) result = -1;
            continue;
        }
        // Updates every pair with this key rather than the first alone, since
        // change_connection_string can leave duplicates.
        for (ListElement* t = ListFirst(target->pairs); t; t = ListNext(t)) {
            con_str_pair* to = pair_of(t);
            if (to && key_is(to->key, from->key) && set_value(to, value, mem) != 0) result = -1;
        }
    }
    return result;
}

TV_API int modify_connection_string(con_str* list, const char* key, const char* value, mem_handle* mem) {
    ListElement* e = find_pair(list, key);
    if (!e || !value) return 100;
    return set_value(pair_of(e), value, mem);
}

// Does not check whether new_key is already in the list, so the result may hold two pairs with one
// key.
TV_API int change_connection_string(con_str* list, const char* key, const char* new_key, mem_handle* mem) {
    ListElement* e = find_pair(list, key);
    if (!e || !new_key) return 100;
    return set_key(pair_of(e), new_key, mem);
}

// Unlike change_connection_string, renames the last match and refuses with 100 when new_key is
// already present. As keys compare without case, a rename that alters only the case is refused
// too.
TV_API int replace_connection_string(con_str* list, const char* key, const char* new_key, mem_handle* mem) {
    if (!list || !key || !*key || !new_key || !*new_key || find_pair(list, new_key)) return 100;
    ListElement* last = nullptr;
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e))
        if (pair_of(e) && key_is(pair_of(e)->key, key)) last = e;
    if (!last) return 100;
    return set_key(pair_of(last), new_key, mem);
}

TV_API int delete_connection_string(con_str* list, const char* key, mem_handle* mem) {
    if (!key || !*key) return 100;
    ListElement* e = find_pair(list, key);
    if (!e) return 100;
    con_str_pair* pair = pair_of(e);
    tv_mem_free(mem, pair->key);
    free_value(pair->value, mem);
    tv_mem_free(mem, pair);
    ListDelete(list->pairs, e, mem);
    return 0;
}

TV_API const char* generate_connection_string(con_str* list, char* out, int32_t size) {
    // With a DSN in the list, DRIVER is left out of the text; without one it is printed.
    const bool has_dsn = find_pair(list, "DSN") != nullptr;
    return print_pairs(list, out, size, [has_dsn](const con_str_pair* pair) {
        return key_is(pair->key, "Description") || (has_dsn && key_is(pair->key, "DRIVER"));
    });
}

TV_API const char* generate_connection_string_ex(con_str* list, char* out, int32_t size) {
    return print_pairs(list, out, size, [](const con_str_pair* pair) { return key_is(pair->key, "ODBCDM"); });
}

// Writes "key=value" entries each ended by a NUL, with one more NUL closing the list, hence the
// minimum size of 2. Values go out without braces because ";" separates nothing in this form.
TV_API char* generate_connection_string_config(con_str* list, char* buffer, int32_t size) {
    if (!buffer || size < 2) return nullptr;
    buffer[0] = buffer[1] = '\0';
    if (list_is_empty(list)) return buffer;
    size_t used = 0;
    std::string text;
    wipe_on_exit wipe(text);
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e)) {
        con_str_pair* pair = pair_of(e);
        if (!pair) continue;
        const char* key = pair->key ? pair->key : "";
        const char* value = pair->value ? pair->value : "";
        // The appends below rely on this leaving `text` empty as well as cleared.
        tv_wipe(text);
        text.reserve(std::strlen(key) + std::strlen(value) + 1);
        text += key;
        text += '=';
        text += value;
        // The text, its terminator and the list's final terminator.
        if (used + text.size() + 2 > static_cast<size_t>(size)) break;
        std::memcpy(buffer + used, text.c_str(), text.size() + 1);
        used += text.size() + 1;
        // Closes the list after each entry, so stopping early still leaves it well formed; the
        // next entry overwrites this byte.
        buffer[used] = '\0';
    }
    return buffer;
}
