// The supported-OS check run before every connect, and its listing helpers.
//
// The identifier tables list the systems each release of the driver was
// certified on. Their Windows rows are compared with a Windows host's
// version; a Linux host is the platform this driver is built for, so it is
// always supported and the check answers with the kernel release.
#include "os_platform.h"
#include "tvsupp.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decides whether the host system is on a list kept under a short identifier, and prints those
// lists. Two Windows tables and one table of other systems are fixed data; each identifier is a
// leading slice of all three, joined once on first use and only read afterwards. The check looks
// up the identifier, asks tv_os_query for the host, and compares Windows rows only when the host
// reports a nonzero platform_id. The version text and desktop test use the query alone, while the
// listing and the row count use the tables alone.
struct os_entry {
    char code[4];
    int32_t major;
    int32_t minor;
    int32_t platform_id;
    const char* name;
};

// The name holds at most seven characters plus the terminator; make_ident would cut a longer one,
// and find_ident compares whole names.
struct os_ident {
    char name[8];
    std::vector<os_entry> rows;
};

// Rows of other platforms, listed before the Windows rows; earlier
// identifiers carry a leading part of them.
const std::vector<os_entry>& other_rows() {
    // Built once, on the first call. Row order matters as much as content, because identifiers
    // take a prefix: inserting or moving a row changes what the existing ones contain.
    static const std::vector<os_entry> rows = [] {
        std::vector<os_entry> r;
        auto range = [&r](const char* code, int major, int from, int to) {
            // Both ends are included, so 6 to 11 gives six rows. The zero padding after the two
            // letters lets code be used as a C string.
            for (int m = from; m <= to; ++m) r.push_back({{code[0], code[1], 0, 0}, major, m, 0, nullptr});
        };
        auto majors = [&r](const char* code, std::initializer_list<int> list) {
            for (int m : list) r.push_back({{code[0], code[1], 0, 0}, m, 0, 0, nullptr});
        };
        range("SS", 5, 6, 11);
        range("SX", 5, 8, 11);
        majors("T6", {4, 5});
        majors("AR", {4, 5, 6, 7});
        majors("HP", {9, 10, 11});
        majors("HI", {11});
        majors("H3", {11});
        range("SM", 5, 43, 45);
        r.push_back({{'Q', 'X', 0, 0}, 4, 0, 0, nullptr});
        r.push_back({{'Q', 'X', 0, 0}, 6, 0, 0, "Neutrino"});
        majors("FX", {4, 5, 6, 7});
        majors("LX", {1, 2, 3, 4, 5});
        majors("LS", {2, 3});
        majors("LP", {2, 3, 4, 5});
        majors("LA", {2, 3, 4, 5});
        majors("LI", {2, 3, 4, 5});
        majors("L6", {2, 3, 4, 5});
        majors("IX", {3});
        majors("S2", {2, 7});
        majors("SU", {7});
        majors("SO", {3, 4, 5});
        const char* mac[] = {"Jaguar", "Panther", "Tiger", "Leopard", "Snow Leopard",
                             "Lion", "Mountain Lion", "Mavericks", "Yosemite"};
        // The nine names line up with minors 2 to 10, hence the index m - 2; widening the loop
        // needs a name for each added minor.
        for (int m = 2; m <= 10; ++m) r.push_back({{'M', 'X', 0, 0}, 10, m, 0, mac[m - 2]});
        majors("VM", {7, 8});
        majors("VI", {8});
        majors("IM", {6});
        return r;
    }();
    return rows;
}

// Identifiers take the first rows of this table too, so new rows belong at the end. The
// platform_id is needed to tell rows apart: 4.0 is Windows 95 with 1 and Windows NT 4 with 2.
const std::vector<os_entry> windows_workstation = {
    {"WX", 4, 0, 1, "Windows 95, Windowns 95 OSR2"},
    {"WX", 4, 10, 1, "Windows 98, Windows 98 SE"},
    {"WX", 4, 90, 1, "Windows Me"},
    {"WX", 3, 51, 2, "Windows NT 3.51"},
    {"WX", 4, 0, 2, "Windows NT 4"},
    {"WX", 5, 0, 2, "Windows 2000"},
    {"WX", 5, 1, 2, "Windows XP"},
    {"WX", 5, 2, 2, "Windows Server 2003"},
    {"WX", 6, 0, 2, "Windows Vista"},
    {"WX", 6, 1, 2, "Windows 7"},
    {"WX", 6, 2, 2, "Windows 8"},
    {"WX", 6, 3, 2, "Windows 2012 R2"},
    {"WX", 6, 4, 2, "Windows 10"},
    {"WX", 10, 0, 2, "Windows 10"},
};

// Majors here are the system's own plus 128, as tv_os_check computes them for a host that is not a
// workstation: 5 becomes 133, 6 becomes 134 and 10 becomes 138.
const std::vector<os_entry> windows_server = {
    {"WS", 133, 2, 2, "Windows Server 2003"},
    {"WS", 134, 0, 2, "Windows Vista (Server)"},
    {"WS", 134, 1, 2, "Windows 7 (Server)"},
    {"WS", 134, 2, 2, "Windows 8 (Server)"},
    {"WS", 134, 3, 2, "Windows 2012 R2 (Server)"},
    {"WS", 134, 4, 2, "Windows 10 (Server)"},
    {"WS", 138, 0, 2, "Windows 10 (Server)"},
};

// total counts the rows of all three tables, so it must be at least workstation plus server, and
// no share may exceed its table.
os_ident make_ident(const char* name, size_t total, size_t workstation, size_t server) {
    os_ident ident{};
    std::snprintf(ident.name, sizeof ident.name, "%s", name);
    // The remainder comes from other_rows(): AAAA takes 38 - 7 - 0 = 31, and AAAI takes 94 - 14 -
    // 7 = 73, which is that whole table. Raising a total without adding rows there would read past
    // its end.
    size_t others = total - workstation - server;
    ident.rows.assign(other_rows().begin(), other_rows().begin() + static_cast<long>(others));
    ident.rows.insert(ident.rows.end(), windows_workstation.begin(), windows_workstation.begin() + static_cast<long>(workstation));
    ident.rows.insert(ident.rows.end(), windows_server.begin(), windows_server.begin() + static_cast<long>(server));
    return ident;
}

// Copies rows out of the two Windows tables on the first call, so those must already be
// constructed by then; a call from another file's static initialiser could come too early.
const std::vector<os_ident>& identifiers() {
    static const std::vector<os_ident> list = {
        make_ident("AAAA", 38, 7, 0),  make_ident("AAAB", 41, 8, 0), make_ident("AAAC", 42, 8, 0),
        make_ident("AAAD", 44, 8, 0),  make_ident("AAAE", 50, 8, 0), make_ident("AAAF", 55, 9, 0),
        make_ident("AAAG", 61, 10, 0), make_ident("AAAH", 76, 11, 4), make_ident("AAAI", 94, 14, 7),
    };
    return list;
}

// The name must not be null, since it goes straight to strcmp. The match is exact and
// case-sensitive, and the returned pointer stays good because the list does not change once built.
const os_ident* find_ident(const char* name) {
    for (const os_ident& ident : identifiers())
        if (std::strcmp(ident.name, name) == 0) return &ident;
    return nullptr;
}

// The check's own trace goes through the ordinary trace (off unless raised).
#define CHECK_TRACE(...) log_message("os_check", __LINE__, TV_TRACE_ENTRY, __VA_ARGS__)

} // namespace

// Returns 1 when the host is accepted, 0 when Windows rows exist but none matches, and -1 on a bad
// buffer, a failed query or an unknown identifier. Apart from the bad buffer, text receives the
// explanation, cut to text_length.
TV_API int tv_os_check(const char* identifier, char* text, int32_t text_length, uint32_t flags) {
    CHECK_TRACE("tv_os_check(%s,%p,%I,%U)", identifier, static_cast<void*>(text), text_length, flags);
    if (!text || text_length <= 0) {
        CHECK_TRACE("NULL ret_string");
        return -1;
    }
    size_t room = static_cast<size_t>(text_length);
    std::snprintf(text, room, "No Error");

    tv_os_info os{};
    if (int err = tv_os_query(&os)) {
        std::snprintf(text, room, "GetVersionEx() failed with error %d", err);
        return -1;
    }
    // Looked up before the platform test, so an unknown or null identifier fails even on a host
    // that needs no row.
    const os_ident* ident = identifier ? find_ident(identifier) : nullptr;
    if (!ident) {
        std::snprintf(text, room, "Ident %s not found", identifier ? identifier : "");
        return -1;
    }
    // A platform_id of 0 means the host is not Windows, and no row is compared; the answer is the
    // system name and release.
    if (os.platform_id == 0) {
        std::snprintf(text, room, "%s %s", os.system, os.release);
        CHECK_TRACE("Found %s", text);
        return 1;
    }

    // The offset keeps servers from matching workstation rows: a 6.1 server looks for 134.1, a 6.1
    // workstation for 6.1.
    long major = os.workstation ? os.major : os.major + 128;
    bool windows_rows = false;
    for (const os_entry& row : ident->rows) {
        bool wx = std::strcmp(row.code, "WX") == 0, ws = std::strcmp(row.code, "WS") == 0;
        if (!wx && !ws) continue;
        windows_rows = true;
        if (row.major == major && row.minor == os.minor && row.platform_id == os.platform_id) {
            std::snprintf(text, room, "%s", row.name ? row.name : "Windows");
            return 1;
        }
    }
    if (windows_rows) {
        std::snprintf(text, room, "%s, { %s, %s }, %ld, %ld, %ld", identifier, "WX", "WS", major, os.minor,
                      os.platform_id);
        return 0;
    }
    std::snprintf(text, room, "OS identifier { %s, %s } not found in identifier %s", "WX", "WS", identifier);
    return -1;
}

// A failed query counts as not a desktop, so the caller cannot tell the two apart.
TV_API int tv_os_is_desktop(void) {
    tv_os_info os{};
    return (tv_os_query(&os) == 0 && os.workstation) ? 1 : 0;
}

TV_API int tv_os_version_string(char* out, int32_t length) {
    if (!out || length <= 0) return -1;
    tv_os_info os{};
    // The appends below measure and extend out, so it must start as an empty string.
    out[0] = '\0';
    if (int err = tv_os_query(&os)) {
        std::snprintf(out, static_cast<size_t>(length), "GetVersionEx() failed with error %d", err);
        return -1;
    }
    char part[128];
    auto add = [&](int n) {
        // A part goes in whole or not at all, and the strict comparison leaves room for the
        // terminator. A part that does not fit is skipped while later, shorter ones may still go
        // in: with length 22, "Major=6,Minor=1," takes 16, "Build=0," would need 24 and is
        // dropped, and "Id=0," brings it to 21.
        if (n > 0 && std::strlen(out) + static_cast<size_t>(n) < static_cast<size_t>(length)) std::strcat(out, part);
    };
    add(std::snprintf(part, sizeof part, "Major=%ld,", os.major));
    add(std::snprintf(part, sizeof part, "Minor=%ld,", os.minor));
    add(std::snprintf(part, sizeof part, "Build=%ld,", os.build));
    add(std::snprintf(part, sizeof part, "Id=%ld,", os.platform_id));
    add(std::snprintf(part, sizeof part, "CSDVersion=%s,", os.release));
    add(std::snprintf(part, sizeof part, "SPMajor=%d,", 0));
    add(std::snprintf(part, sizeof part, "SPMinor=%d,", 0));
    return 0;
}

// A null stream means stdout and a null identifier lists the names alone. An unknown identifier is
// reported in the output only; the result is still 0.
TV_API int tv_os_list(const char* identifier, FILE* stream) {
    if (!stream) stream = stdout;
    if (!identifier) {
        std::fprintf(stream, "List All Idents\n");
        for (const os_ident& ident : identifiers()) std::fprintf(stream, "%s\n", ident.name);
        return 0;
    }
    std::fprintf(stream, "List Ident %s\n", identifier);
    const os_ident* ident = find_ident(identifier);
    if (!ident) {
        std::fprintf(stream, "Not Found\n");
        return 0;
    }
    for (const os_entry& row : ident->rows)
        std::fprintf(stream, "%s, %ld, %ld, %ld, %s\n", row.code, static_cast<long>(row.major),
                     static_cast<long>(row.minor), static_cast<long>(row.platform_id), row.name ? row.name : "");
    return 0;
}

// Gives 94 for AAAI, the total passed to make_ident, and 0 for an unknown name.
size_t tv_os_ident_rows(const char* identifier) {
    const os_ident* ident = find_ident(identifier);
    return ident ? ident->rows.size() : 0;
}
