// Connection strings through parsing, merging, editing and printing. The
// printed text of a list parses back to a list that prints the same; a
// printing cut short by the buffer is a prefix of the whole text.
//
// Input: a flag byte, then the connection string, a newline, the DSN's keys
// (merged under the first), a newline, and a key and a new key for the
// editing calls (split at the first '=').
#include "fuzz_check.h"

#include "tvsupp.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t nts = -3;

std::string printed(con_str* list, int32_t size) {
    std::vector<char> out(static_cast<size_t>(size) + 1, '#');
    const char* text = generate_connection_string(list, out.data(), size);
    const size_t n = std::strlen(text);
    FUZZ_CHECK(n < static_cast<size_t>(size) || (n == 0 && size == 0), "printed %zu bytes into %d", n, size);
    return text;
}

// The list printed, parsed again and printed again gives the same text.
// After merging and editing, the list holds what no parse gave it (a list
// without DSN, say), so its text is read back without the default DSN.
std::string round_trip(con_str* list, mem_handle* mem, int32_t flags) {
    const std::string whole = printed(list, 1 << 16);
    con_str again;
    init_con_str(&again);
    FUZZ_CHECK(parse_connection_string(&again, mem, whole.c_str(), nts, flags) == 0, "no memory");
    const std::string twice = printed(&again, 1 << 16);
    FUZZ_CHECK(whole == twice, "printed text prints differently\n  first:  %s\n  second: %s", whole.c_str(),
               twice.c_str());
    return whole;
}

std::string part(const std::string& text, size_t* from) {
    const size_t end = text.find('\n', *from);
    std::string out = text.substr(*from, end == std::string::npos ? std::string::npos : end - *from);
    *from = end == std::string::npos ? text.size() : end + 1;
    return out;
}

// The letters, digits and underscores of a text in upper case: a key as the
// driver names one (a parse gives keys in upper case).
std::string word(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t flags = data[0] & 1;
    const int32_t small = data[0] >> 1; // a buffer size for the cut printings
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t at = 0;
    const std::string text = part(input, &at);
    const std::string dsn_keys = part(input, &at);
    const std::string edit = part(input, &at);

    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    con_str list;
    init_con_str(&list);
    // Exactly its bytes, NULs and all, as an application may pass it.
    FUZZ_CHECK(parse_connection_string(&list, mem, text.data(), static_cast<int32_t>(text.size()), flags) == 0,
               "no memory");
    const std::string whole = round_trip(&list, mem, flags);
    const std::string cut = printed(&list, small);
    FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0, "cut printing is no prefix\n  whole: %s\n  cut:   %s",
               whole.c_str(), cut.c_str());

    std::vector<char> out(static_cast<size_t>(small) + 1);
    generate_connection_string_ex(&list, out.data(), small);
    generate_connection_string_config(&list, out.data(), small);
    std::vector<char> big(whole.size() * 2 + 64);
    generate_connection_string_config(&list, big.data(), static_cast<int32_t>(big.size()));
    mask_connection_string(text.data(), static_cast<int32_t>(text.size()), out.data(), small);
    mask_connection_string(text.c_str(), nts, big.data(), static_cast<int32_t>(big.size()));

    con_str source;
    init_con_str(&source);
    FUZZ_CHECK(parse_connection_string(&source, mem, dsn_keys.c_str(), nts, 1) == 0, "no memory");
    FUZZ_CHECK(merge_connection_string(&list, &source, mem) != -1, "no memory");
    round_trip(&list, mem, TV_CONSTR_NO_DEFAULT_DSN);

    // The driver edits with keys of its own, and values from anywhere (a
    // password typed into a prompt).
    const size_t equals = edit.find('=');
    const std::string key = word(edit.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : edit.substr(equals + 1);
    const std::string new_key = word(value);
    if (!key.empty()) {
        append_pair(&list, key.c_str(), value.c_str(), mem);
        get_attribute_value(&list, key.c_str());
        round_trip(&list, mem, TV_CONSTR_NO_DEFAULT_DSN);
        modify_connection_string(&list, key.c_str(), value.c_str(), mem);
        // change_ renames without looking for the new key (replace_ refuses
        // one that is there): a list with a key twice prints both pairs.
        if (!new_key.empty() && !get_attribute_value(&list, new_key.c_str()))
            change_connection_string(&list, key.c_str(), new_key.c_str(), mem);
        round_trip(&list, mem, TV_CONSTR_NO_DEFAULT_DSN);
        if (!new_key.empty()) replace_connection_string(&list, new_key.c_str(), key.c_str(), mem);
        delete_connection_string(&list, key.c_str(), mem);
        round_trip(&list, mem, TV_CONSTR_NO_DEFAULT_DSN);
    }

    tv_mem_release_handle(mem);
    return 0;
}
