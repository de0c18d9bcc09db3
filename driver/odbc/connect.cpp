// SQLConnect: a data source name, a user and a password turned into a
// connection string for the driver-connect core, and the supported-OS check
// all three connect calls run first.
#include "connect.h"
#include "dsn_keys.h"
#include "entry.h"
#include "wide.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Connects by data source name: the name, user and password are printed as a connection string and
// given to driver_connect_internal, so this route shares its core with SQLDriverConnect. Both
// exports meet in connect_internal, the wide one after converting its texts to UTF-8. The system
// check comes first, then the arguments are read, and an empty data source name ends the call
// before a string is built. The password string, the pair values and the printed string are each
// overwritten after use.
const char source[] = "connect";

// A text argument by its length: positive counts bytes, SQL_NTS runs to the
// terminator, anything else is empty.
std::string text_argument(const SQLCHAR* text, SQLSMALLINT length) {
    const char* chars = reinterpret_cast<const char*>(text);
    if (!chars) return {};
    if (length == SQL_NTS) return chars;
    // The length is an upper bound, as a terminator inside it ends the text early: "abc", a zero
    // byte and "xyz" with length 7 give "abc".
    if (length > 0) return std::string(chars, strnlen(chars, static_cast<size_t>(length)));
    return {};
}

// "DSN=...;UID=...;PWD=...;" printed by the connection-string writer, so
// that a value holding ';' or braces is quoted and cannot add keywords.
bool build_connection_string(Connection* dbc, const std::string& dsn, const std::string& user,
                             const std::string& password, std::vector<char>* out) {
    // The keyword list gets a memory handle of its own, which is released at the end of this
    // function whether or not the appends worked.
    mem_handle* memory = tv_mem_alloc_handle(dbc->memory);
    if (!memory) return false;
    con_str list;
    init_con_str(&list);
    // The first failed append stops the later ones through ok, yet the clean-up below still runs.
    // An empty user or password adds no keyword at all.
    bool ok = append_pair(&list, DsnKeys::DSN, dsn.c_str(), memory) == 0;
    if (ok && !user.empty()) ok = append_pair(&list, DsnKeys::UID, user.c_str(), memory) == 0;
    if (ok && !password.empty()) ok = append_pair(&list, DsnKeys::PWD, password.c_str(), memory) == 0;
    if (ok) {
        // Every character may be doubled by quoting, plus keys and separators.
        out->assign(2 * (dsn.size() + user.size() + password.size()) + 64, '\0');
        // A 5-byte name, a 4-byte user and a 6-byte password give a buffer of 2 * 15 + 64 = 94
        // bytes, and that size is the writer's limit.
        generate_connection_string(&list, out->data(), static_cast<int32_t>(out->size()));
    }
    // Runs after a failed append too, since earlier values are already in the list. It must come
    // before the release, after which the pairs may no longer be touched.
    for (ListElement* e = ListFirst(list.pairs); e; e = ListNext(e)) {
        con_str_pair* pair = static_cast<con_str_pair*>(ListData(e));
        if (pair && pair->value) explicit_bzero(pair->value, std::strlen(pair->value));
    }
    tv_mem_release_handle(memory);
    return ok;
}

} // namespace

// Works by parsing a null string into the existing keyword list; a connection without a list is
// left alone.
void forget_connection_keywords(Connection* dbc) {
    if (dbc->attributes) parse_connection_string(dbc->attributes, dbc->memory, nullptr, SQL_NTS, 0);
}

SQLRETURN check_supported_os(Connection* dbc) {
    char text[300];
    // Only a result above 0 passes; 0 and negative results both refuse the connection, with the
    // check's text in the message.
    if (tv_os_check("AAAI", text, sizeof text, 0) > 0) return SQL_SUCCESS;
    const std::string why = std::string("the operating-system version does not match a supported system (") +
                            text + "); please report this text to Tervale support at support@tervale.invalid";
    return post_error(dbc->diag, diag_state::general, why.c_str());
}

SQLRETURN connect_internal(Connection* dbc, const SQLCHAR* server_name, SQLSMALLINT name_length,
                           const SQLCHAR* user_name, SQLSMALLINT user_length, const SQLCHAR* authentication,
                           SQLSMALLINT authentication_length) {
    if (check_supported_os(dbc) != SQL_SUCCESS) return SQL_ERROR;
    const std::string dsn = text_argument(server_name, name_length);
    const std::string user = text_argument(user_name, user_length);
    // Not const like the other two, because its bytes are overwritten below.
    std::string password = text_argument(authentication, authentication_length);
    // A null pointer, a zero length and an empty string all arrive here as an empty name.
    if (dsn.empty())
        return post_error(dbc->diag, diag_state::data_source_not_found);
    std::vector<char> text;
    const bool built = build_connection_string(dbc, dsn, user, password, &text);
    // Done before the outcome is looked at, so the password is cleared whether or not the string
    // was built.
    explicit_bzero(password.data(), password.size());
    if (!built) return post_error(dbc->diag, diag_state::memory);
    // The buffer was filled with zeros, so SQL_NTS finds the end of the text. No window and no
    // output buffer are given, and no dialog may ask for missing settings.
    SQLRETURN rc = driver_connect_internal(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr,
                                           0, nullptr, SQL_DRIVER_NOPROMPT);
    // The printed string holds the password in plain text, so it is cleared whatever the connect
    // returned.
    explicit_bzero(text.data(), text.size());
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                             SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                             SQLSMALLINT NameLength3) {
    auto core = [&](Connection* dbc) -> SQLRETURN {
        return connect_internal(dbc, ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
    };
    // The asterisks are part of the format itself; the password pointer is not handed to the
    // trace.
    return dbc_entry(ODBC_CALL("SQLConnect", SQL_API_SQLCONNECT, "( %h, %S, %S, \"********\" )", ConnectionHandle,
                               ServerName, static_cast<int>(NameLength1), UserName, static_cast<int>(NameLength2)),
                     ConnectionHandle, core);
}

// The trace shows where the texts are, never the password.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName, SQLSMALLINT NameLength1,
                              SQLWCHAR* UserName, SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                              SQLSMALLINT NameLength3) {
    auto core = [&](Connection* dbc) -> SQLRETURN {
        // Owns the converted texts, so it must outlive the core call below. The indexes 0 to 2
        // follow the order in which the texts are added.
        utf8_inputs in;
        in.add_checked_by_core(ServerName, NameLength1);
        in.add_checked_by_core(UserName, NameLength2);
        in.add_checked_by_core(Authentication, NameLength3);
        return connect_internal(dbc, in[0].chars, in[0].length_as<SQLSMALLINT>(), in[1].chars,
                                in[1].length_as<SQLSMALLINT>(), in[2].chars, in[2].length_as<SQLSMALLINT>());
    };
    return dbc_entry(ODBC_CALL("SQLConnectW", SQL_API_SQLCONNECT, "( %h, %p, %i, %p, %i, \"********\" )",
                               ConnectionHandle, static_cast<void*>(ServerName), static_cast<int>(NameLength1),
                               static_cast<void*>(UserName), static_cast<int>(NameLength2)),
                     ConnectionHandle, core);
}
