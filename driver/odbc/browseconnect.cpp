// SQLBrowseConnect: a dialogue in which each call adds keywords until the
// data source, the user, the password and the KDX target are known, each
// answer naming what is still missing.
#include "connect.h"
#include "dsn_keys.h"
#include "dal.h"
#include "entry.h"
#include "statetransitions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// Collects connection keywords over several calls in the connection's own attribute list, and
// opens the connection once nothing is missing. Each call goes from the export through
// browse_connect to browse_step, which parses the call's text into a temporary list, merges new
// keywords into the kept one, and either answers with requests for the missing ones or calls
// DALOpen. The connection's state tells whether a dialogue is under way, and so whether the kept
// keywords still count.
const char source[] = "browseconnect";

// The KDX targets the driver's configuration offers, as the answer lists them.
std::string kdx_request(Connection* dbc) {
    registry_handle* config = dbc->environment->config;
    char count_text[128];
    get_profile_string(config, TV_WHERE_SYSTEM, "kdx", "count", "0", count_text, sizeof count_text);
    // Text that is not a number converts to 0 and is treated like a missing count: the answer then
    // asks for a target without offering a list.
    const long count = std::strtol(count_text, nullptr, 10);
    if (count < 1) return "KDX:KDXTarget=?;";
    std::string request = "KDX:KDXtarget={";
    bool first = true;
    // The configuration keys are numbered from 1. A count of 2 with kdx1 set to a and kdx2 set to
    // b gives "KDX:KDXtarget={a,b};".
    for (long i = 1; i <= count; ++i) {
        char key[32], entry[128];
        std::snprintf(key, sizeof key, "kdx%ld", i);
        get_profile_string(config, TV_WHERE_SYSTEM, "kdx", key, "", entry, sizeof entry);
        if (!first) request += ",";
        first = false;
        request += entry;
    }
    return request + "};";
}

SQLRETURN browse_step(Connection* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_size,
                      SQLSMALLINT* out_length) {
    if (dbc_state_transition(STATE_CHECK, dbc, SQL_API_SQLBROWSECONNECT, BROWSE_NEED_DATA) < 0) return SQL_ERROR;
    if (check_supported_os(dbc) != SQL_SUCCESS) return SQL_ERROR;
    if ((in_length < 0 && in_length != SQL_NTS) || out_size < 0)
        return post_error(dbc->diag, diag_state::buffer_length);

    con_str* attributes = dbc->attributes;
    // A dialogue that is not under way starts from nothing: keywords of an
    // earlier connection must not answer for this one.
    if (dbc->state != DBC_NEED_DATA && parse_connection_string(attributes, dbc->memory, nullptr, SQL_NTS, 0) != 0)
        return post_error(dbc->diag, diag_state::memory);

    // The call's keywords get a memory handle of their own, so they can be dropped as a whole
    // while the merged ones live on in the connection's memory.
    mem_handle* memory = tv_mem_alloc_handle(dbc->memory);
    if (!memory) return post_error(dbc->diag, diag_state::memory);
    con_str call;
    init_con_str(&call);
    // The call's keywords may hold the password: cleared before they go.
    auto release_call = [&] {
        parse_connection_string(&call, memory, nullptr, SQL_NTS, 0);
        tv_mem_release_handle(memory);
    };
    // For exits while the temporary list exists. The argument, and with it the posted diagnostic,
    // is evaluated before the list is released.
    auto fail = [&](SQLRETURN rc) {
        release_call();
        return rc;
    };
    if (parse_connection_string(&call, memory, reinterpret_cast<const char*>(in), in_length,
                                TV_CONSTR_NO_DEFAULT_DSN) != 0)
        return fail(post_error(dbc->diag, diag_state::memory));
    if (refuse_ill_formed_keywords(dbc, &call) != SQL_SUCCESS) return fail(SQL_ERROR);

    // Negative once an append has failed; it is looked at only after the temporary list is gone.
    int added = 0;
    // The data source is settled once per dialogue: DSN wins over DRIVER when a call names both,
    // and later calls cannot change the choice. A dialogue that has neither ends here.
    if (!get_attribute_value(attributes, DsnKeys::DSN) && !get_attribute_value(attributes, "DRIVER")) {
        if (const char* dsn = get_attribute_value(&call, DsnKeys::DSN)) {
            added = append_pair(attributes, DsnKeys::DSN, dsn, dbc->memory);
        } else if (const char* driver = get_attribute_value(&call, "DRIVER")) {
            added = append_pair(attributes, "DRIVER", driver, dbc->memory);
        } else {
            dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLBROWSECONNECT, BROWSE_FAILED);
            return fail(post_error(dbc->diag, diag_state::data_source_not_found));
        }
    }
    // The first value given for a keyword stays: a UID sent again in a later call is ignored.
    // After a failed append the remaining keywords are skipped.
    for (const char* key : {"KDX", "PWD", "UID"}) {
        const char* value = get_attribute_value(&call, key);
        if (added >= 0 && value && !get_attribute_value(attributes, key))
            added = append_pair(attributes, key, value, dbc->memory);
    }
    // Released before the test below, so that the failure path gives the memory back too.
    release_call();
    if (added < 0) return post_error(dbc->diag, diag_state::memory);

    char* text = reinterpret_cast<char*>(out);
    int32_t position = 0;
    if (text && out_size > 0) text[0] = '\0';
    bool missing = false;
    auto request = [&](const std::string& piece) {
        cat_str_buffer(text, out_size, &position, piece.c_str());
        missing = true;
    };
    // Requests are appended in a fixed order. If only DSN and UID are known, the answer holds the
    // password request followed by the KDX one.
    if (!get_attribute_value(attributes, DsnKeys::PWD)) request("PWD:Password=?;");
    if (!get_attribute_value(attributes, DsnKeys::UID)) request("UID:UserID=?;");
    if (!get_attribute_value(attributes, "KDX")) request(kdx_request(dbc));
    // A length the 16-bit out-parameter cannot hold is reported as its
    // largest value, never as a negative one.
    if (out_length) *out_length = static_cast<SQLSMALLINT>(std::min<int32_t>(position, SHRT_MAX));
    if (missing) {
        // This state makes the next call keep the collected keywords instead of starting from an
        // empty list.
        dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLBROWSECONNECT, BROWSE_NEED_DATA);
        return SQL_NEED_DATA;
    }

    const int opened = DALOpen(dbc->dal, attributes, nullptr);
    if (opened != KDX_SUCCESS && opened != KDX_SUCCESS_WITH_INFO) {
        dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLBROWSECONNECT, BROWSE_FAILED);
        return SQL_ERROR;
    }
    dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLBROWSECONNECT, BROWSE_CONNECTED);
    return opened == KDX_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// A step that ends the dialogue without a connection keeps no keywords.
SQLRETURN browse_connect(Connection* dbc, const SQLCHAR* in, SQLSMALLINT in_length, SQLCHAR* out, SQLSMALLINT out_size,
                         SQLSMALLINT* out_length) {
    const SQLRETURN rc = browse_step(dbc, in, in_length, out, out_size, out_length);
    // SQL_NEED_DATA is not a success code, so it is excluded by name. An error that leaves the
    // state at DBC_NEED_DATA, such as a bad length in a later call, keeps the keywords and the
    // application can repeat that step.
    if (rc != SQL_NEED_DATA && !SQL_SUCCEEDED(rc) && dbc->state < DBC_NEED_DATA) forget_connection_keywords(dbc);
    return rc;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC ConnectionHandle, SQLCHAR* InConnectionString, SQLSMALLINT StringLength1,
                                   SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                                   SQLSMALLINT* StringLength2Ptr) {
    // The call record gets this masked copy instead of the caller's text; it stays empty when no
    // string was passed.
    char masked[4096] = "";
    if (InConnectionString)
        mask_connection_string(reinterpret_cast<const char*>(InConnectionString), StringLength1, masked, sizeof masked);
    return dbc_entry(ODBC_CALL("SQLBrowseConnect", SQL_API_SQLBROWSECONNECT, "( %h, %s, %i, %p, %i, %p )",
                               ConnectionHandle, masked, static_cast<int>(StringLength1),
                               static_cast<void*>(OutConnectionString), static_cast<int>(BufferLength),
                               static_cast<void*>(StringLength2Ptr)),
                     ConnectionHandle, [&](Connection* dbc) {
                         return browse_connect(dbc, InConnectionString, StringLength1, OutConnectionString,
                                               BufferLength, StringLength2Ptr);
                     });
}
