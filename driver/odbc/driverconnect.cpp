// SQLDriverConnect: the connection string merged with the data source's
// keys, completed through the setup library's prompt when the application
// allows it, the back-ends opened, and the completed string handed back.
#include "connect.h"
#include "dal.h"
#include "dsn_keys.h"
#include "entry.h"
#include "wide.h"
#include "statetransitions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Connects from a connection string. SQLDriverConnect and SQLDriverConnectW both reach
// driver_connect_internal, which runs connect_with_keywords and drops the keywords if that fails.
// The attributes on the connection are the shared state: the string is parsed into them, the data
// source's keys fill the gaps, the prompt may complete them, and then the back-ends, the driver
// options and the returned string are all served from them. The order matters, since each step
// reads what the earlier ones left there. Buffers that may hold a password are wiped after use.
const char source[] = "driverconnect";

// The rules differ on values such as "05": ADD_UNLESS_LEADING_0 drops it, ADD_UNLESS_0 keeps it.
// An empty value is dropped under each rule.
enum add_rule {
    ADD_WHEN_PRESENT,       // the key has a value
    ADD_UNLESS_LEADING_0,   // a value whose first character is not 0
    ADD_UNLESS_0,           // a value other than exactly "0"
};

// Pairs the connection string's name for a setting with the section's name for it. They differ for
// the user (UID, User) and the password (PWD, Password).
struct dsn_key {
    const char* attribute;
    const char* key;
    add_rule rule;
};

// Keys of the data source's section that the attributes take over when the
// connection string does not give them. Only keys the section really holds
// are added: a data source without a user or password gets none.
const dsn_key dsn_keys[] = {
    {DsnKeys::Description, DsnKeys::Description, ADD_WHEN_PRESENT},
    {DsnKeys::UID, DsnKeys::User, ADD_WHEN_PRESENT},
    {DsnKeys::PWD, DsnKeys::Password, ADD_WHEN_PRESENT},
    {DsnKeys::relational_opt, DsnKeys::relational_opt, ADD_UNLESS_LEADING_0},
    {DsnKeys::in_expansion, DsnKeys::in_expansion, ADD_UNLESS_LEADING_0},
    {DsnKeys::work_dir_path, DsnKeys::work_dir_path, ADD_WHEN_PRESENT},
    {DsnKeys::work_mem_size, DsnKeys::work_mem_size, ADD_WHEN_PRESENT},
    {DsnKeys::work_dir_size, DsnKeys::work_dir_size, ADD_WHEN_PRESENT},
    {DsnKeys::catalog_schema_check, DsnKeys::catalog_schema_check, ADD_UNLESS_0},
    {DsnKeys::case_sensitive, DsnKeys::case_sensitive, ADD_UNLESS_LEADING_0},
    {DsnKeys::Database, DsnKeys::Database, ADD_UNLESS_LEADING_0},
};

bool wanted(const char* value, add_rule rule) {
    // add_dsn_keys reads with an empty default, so a key the section lacks arrives here as empty
    // text.
    if (!*value) return false;
    switch (rule) {
    case ADD_WHEN_PRESENT: return true;
    case ADD_UNLESS_LEADING_0: return value[0] != '0';
    case ADD_UNLESS_0: return std::strcmp(value, "0") != 0;
    }
    return false;
}

// Adds the data source's keys; the database key, when it is added, is also
// the catalog the connection starts in.
int add_dsn_keys(Connection* dbc, const char* dsn, std::string* catalog) {
    con_str* attributes = dbc->attributes;
    for (const dsn_key& k : dsn_keys) {
        // What the connection string gives wins, even over a different value in the section. A
        // Database given there is skipped here too, so it does not reach catalog.
        if (get_attribute_value(attributes, k.attribute)) continue;
        char value[1024];
        get_profile_string(dbc->environment->config, TV_WHERE_PROFILE, dsn, k.key, "", value, sizeof value);
        if (!wanted(value, k.rule)) continue;
        const int added = append_pair(attributes, k.attribute, value, dbc->memory);
        // Compares pointers, not text, which works because the table holds the very same
        // constants. The wipe stands before the check of added so that a failed append does not
        // leave the password on the stack.
        if (k.attribute == DsnKeys::PWD) explicit_bzero(value, sizeof value);
        if (added < 0) return -1;
        if (k.attribute == DsnKeys::Database) *catalog = value;
    }
    return 0;
}

// 0 when the attribute is absent or exactly "0", else 1.
int32_t switch_option(con_str* attributes, const char* key) {
    const char* value = get_attribute_value(attributes, key);
    return value && std::strcmp(value, "0") != 0 ? 1 : 0;
}

// Reads the merged attributes, so a switch may come from the connection string, the data source or
// the prompt. It must run after all three.
void set_driver_options(Connection* dbc) {
    con_str* attributes = dbc->attributes;
    dbc->relational_opt = switch_option(attributes, DsnKeys::relational_opt);
    dbc->in_expansion = switch_option(attributes, DsnKeys::in_expansion);
    dbc->catalog_schema_check = switch_option(attributes, DsnKeys::catalog_schema_check);
    // Unlike the switches this keeps the number: "2" gives 2, while an absent value, "0" or text
    // without leading digits gives 0.
    const char* case_sensitive = get_attribute_value(attributes, DsnKeys::case_sensitive);
    dbc->case_sensitive =
        case_sensitive && std::strcmp(case_sensitive, "0") != 0 ? static_cast<int32_t>(std::strtol(case_sensitive, nullptr, 10)) : 0;
}

// Replaces the catalog of an earlier connect. An empty name leaves null and counts as success;
// false means only that the copy could not be allocated.
bool set_current_catalog(Connection* dbc, const std::string& catalog) {
    if (dbc->current_catalog) tv_mem_free(dbc->memory, dbc->current_catalog);
    dbc->current_catalog = nullptr;
    if (catalog.empty()) return true;
    dbc->current_catalog = string_duplicate(catalog.c_str(), dbc->memory);
    return dbc->current_catalog != nullptr;
}

} // namespace

// Stops at the first ill-formed text and posts the state that suits the keyword: IM002 for the
// data source name, 28000 for the user name or password, 08001 for the rest. A connection without
// pairs passes.
SQLRETURN refuse_ill_formed_keywords(Connection* dbc, con_str* attributes) {
    for (ListElement* e = attributes->pairs ? ListFirst(attributes->pairs) : nullptr; e; e = ListNext(e)) {
        const con_str_pair* pair = static_cast<const con_str_pair*>(ListData(e));
        // The key is checked first because the last branch below puts it into a message, which
        // must itself be well formed.
        if (refuse_ill_formed(dbc->diag, diag_state::ill_formed_connection, "a keyword", pair->key,
                              std::strlen(pair->key)))
            return SQL_ERROR;
        // A keyword without a value is treated as empty text, which is well formed.
        const char* value = pair->value ? pair->value : "";
        const size_t n = std::strlen(value);
        if (!strcasecmp(pair->key, DsnKeys::DSN)) {
            if (refuse_ill_formed(dbc->diag, diag_state::ill_formed_data_source, "the data source name", value, n))
                return SQL_ERROR;
        } else if (!strcasecmp(pair->key, DsnKeys::UID) || !strcasecmp(pair->key, DsnKeys::PWD)) {
            // The diagnostic names which text is wrong and never quotes it, so a password does not
            // end up in a message.
            const char* what = !strcasecmp(pair->key, DsnKeys::UID) ? "the user name" : "the password";
            if (refuse_ill_formed(dbc->diag, diag_state::ill_formed_authorization, what, value, n)) return SQL_ERROR;
        } else if (refuse_ill_formed(dbc->diag, diag_state::ill_formed_connection,
                                     ("the value of " + std::string(pair->key)).c_str(), value, n)) {
            return SQL_ERROR;
        }
    }
    return SQL_SUCCESS;
}

namespace {

SQLRETURN connect_with_keywords(Connection* dbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out,
                                SQLSMALLINT out_size, SQLSMALLINT* out_length, SQLUSMALLINT completion) {
    // Only checks here; the transition is applied at the end, so a connect that fails on the way
    // leaves the state as it was.
    if (dbc_state_transition(STATE_CHECK, dbc, SQL_API_SQLDRIVERCONNECT, 0) < 0) return SQL_ERROR;
    if (check_supported_os(dbc) != SQL_SUCCESS) return SQL_ERROR;
    // SQL_NTS is the one negative input length with a meaning. A negative output size is refused
    // even when no output buffer is given.
    if ((in_length < 0 && in_length != SQL_NTS) || out_size < 0)
        return post_error(dbc->diag, diag_state::buffer_length);
    if (completion != SQL_DRIVER_NOPROMPT && completion != SQL_DRIVER_COMPLETE && completion != SQL_DRIVER_PROMPT &&
        completion != SQL_DRIVER_COMPLETE_REQUIRED)
        return post_error(dbc->diag, diag_state::driver_completion);

    con_str* attributes = dbc->attributes;
    if (parse_connection_string(attributes, dbc->memory, reinterpret_cast<const char*>(in), in_length, 0) != 0)
        return post_error(dbc->diag, diag_state::memory);
    if (refuse_ill_formed_keywords(dbc, attributes) != SQL_SUCCESS) return SQL_ERROR;
    // SAVEFILE needs DRIVER or FILEDSN beside it. The state is 01S09, of the warning class, but it
    // is posted as an error and ends the connect.
    if (get_attribute_value(attributes, "SAVEFILE") && !get_attribute_value(attributes, "DRIVER") &&
        !get_attribute_value(attributes, "FILEDSN"))
        return post_error(dbc->diag, diag_state::invalid_keyword);

    std::string catalog;
    if (const char* dsn = get_attribute_value(attributes, DsnKeys::DSN)) {
        if (add_dsn_keys(dbc, dsn, &catalog) != 0) return post_error(dbc->diag, diag_state::memory);
    }
    // Without a window nothing is prompted, whatever completion asks for, and the connect goes on
    // with the keywords it has.
    if (completion != SQL_DRIVER_NOPROMPT && window) {
        const int prompted = prompt_for_settings(attributes, completion, window, dbc);
        if (prompted < 0) return SQL_ERROR;
        // 100 is SQL_NO_DATA. It is no success for SQL_SUCCEEDED, so the caller drops the keywords
        // as after an error.
        if (prompted == 100) return SQL_NO_DATA;
    }
    // Looked up again rather than reused from above, since the prompt was given the attributes and
    // may have changed them.
    if (const char* dsn = get_attribute_value(attributes, DsnKeys::DSN)) set_dsn(dbc->environment->config, dsn);

    const int opened = DALOpen(dbc->dal, attributes, window);
    if (opened != KDX_SUCCESS && opened != KDX_SUCCESS_WITH_INFO) return SQL_ERROR;
    SQLRETURN rc = opened == KDX_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    set_driver_options(dbc);
    // The back-ends are open by now, so this failure has to close them before it returns.
    if (!set_current_catalog(dbc, catalog)) {
        DALClose(dbc->dal);
        return post_error(dbc->diag, diag_state::memory);
    }

    // A caller may ask for the length alone, so the string is built when either pointer is given.
    if (out || out_length) {
        char text[4096];
        generate_connection_string(attributes, text, sizeof text);
        // Truncation leaves the connection open and only turns the result into
        // SQL_SUCCESS_WITH_INFO.
        if (copy_str_buffer(reinterpret_cast<char*>(out), out_size, out_length, text) == 1)
            rc = post_warning(dbc->diag, diag_state::truncated);
        explicit_bzero(text, sizeof text);
    }
    // Reached only with the back-ends open, so the state never claims a connection that failed.
    dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLDRIVERCONNECT, 0);
    return rc;
}

} // namespace

// A connect that fails keeps no keywords (a connection's or a browse
// dialogue's are left as they were).
SQLRETURN driver_connect_internal(Connection* dbc, SQLHWND window, const SQLCHAR* in, SQLSMALLINT in_length,
                                  SQLCHAR* out, SQLSMALLINT out_size, SQLSMALLINT* out_length,
                                  SQLUSMALLINT completion) {
    const SQLRETURN rc = connect_with_keywords(dbc, window, in, in_length, out, out_size, out_length, completion);
    // The state tells whose keywords these are: below DBC_NEED_DATA they came from this call
    // alone. From there on they belong to a browse or an open connection, which a refused call
    // must not disturb.
    if (!SQL_SUCCEEDED(rc) && dbc->state < DBC_NEED_DATA) forget_connection_keywords(dbc);
    return rc;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLCHAR* InConnectionString,
                                   SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    // The call's arguments show this masked copy in place of the string, which may carry a
    // password. It stays empty for a null input.
    char masked[4096] = "";
    if (InConnectionString)
        mask_connection_string(reinterpret_cast<const char*>(InConnectionString), StringLength1, masked, sizeof masked);
    return dbc_entry(ODBC_CALL("SQLDriverConnect", SQL_API_SQLDRIVERCONNECT, "( %h, %p, %s, %i, %p, %i, %p, %u )",
                               ConnectionHandle, static_cast<void*>(WindowHandle), masked,
                               static_cast<int>(StringLength1), static_cast<void*>(OutConnectionString),
                               static_cast<int>(BufferLength), static_cast<void*>(StringLength2Ptr),
                               static_cast<unsigned>(DriverCompletion)),
                     ConnectionHandle, [&](Connection* dbc) {
                         return driver_connect_internal(dbc, WindowHandle, InConnectionString, StringLength1,
                                                        OutConnectionString, BufferLength, StringLength2Ptr,
                                                        DriverCompletion);
                     });
}

// The completed connection string comes back as UTF-16, its buffer length
// and length in characters. The core writes it into a private buffer that
// holds the longest it makes; that buffer holds a password and is wiped.
extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLWCHAR* InConnectionString,
                                    SQLSMALLINT StringLength1, SQLWCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                    SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
    auto core = [&](Connection* dbc) -> SQLRETURN {
        utf8_inputs in;
        // A lone surrogate is not refused here; refuse_ill_formed_keywords finds it after parsing
        // and can name the keyword at fault.
        in.add_checked_by_core(InConnectionString, StringLength1);
        const bool wants_out = OutConnectionString || StringLength2Ptr;
        char text[4096] = "";
        SQLSMALLINT text_length = 0;
        // A negative BufferLength goes through unchanged so that the core refuses it with HY090.
        // Otherwise the core gets the full size of text: it must not truncate by the application's
        // length, which counts UTF-16 characters and not bytes.
        SQLRETURN rc = driver_connect_internal(
            dbc, WindowHandle, in[0].chars, in[0].length_as<SQLSMALLINT>(),
            wants_out ? reinterpret_cast<SQLCHAR*>(text) : nullptr, BufferLength < 0 ? BufferLength : sizeof text,
            wants_out ? &text_length : nullptr, DriverCompletion);
        if (SQL_SUCCEEDED(rc) && wants_out) {
            int64_t units = 0;
            const size_t n = strnlen(text, sizeof text);
            // The application's buffer is measured here, in characters. Units receives the length
            // to report, and a result of 1 means the text was cut.
            if (put_utf16_text(text, n, OutConnectionString, BufferLength, &units, 1) == 1)
                rc = post_warning(dbc->diag, diag_state::truncated);
            if (StringLength2Ptr) *StringLength2Ptr = static_cast<SQLSMALLINT>(std::min<int64_t>(units, INT16_MAX));
        }
        // Runs on failure as well, because the core may have written the string before the call
        // ended.
        explicit_bzero(text, sizeof text);
        return rc;
    };
    // Shows the input string as a pointer, so no masked copy is needed as in the narrow call.
    return dbc_entry(ODBC_CALL("SQLDriverConnectW", SQL_API_SQLDRIVERCONNECT, "( %h, %p, %p, %i, %p, %i, %p, %u )",
                               ConnectionHandle, static_cast<void*>(WindowHandle),
                               static_cast<void*>(InConnectionString), static_cast<int>(StringLength1),
                               static_cast<void*>(OutConnectionString), static_cast<int>(BufferLength),
                               static_cast<void*>(StringLength2Ptr), static_cast<unsigned>(DriverCompletion)),
                     ConnectionHandle, core);
}
