// The data-access multiplexor: the per-connection data-access object, the
// opening and closing of the MongoDB back-end, transactions, and the engine
// services the back-ends call.
#include "dal.h"
#include "mg_kdx.h"

#include <cstring>

namespace {

// The keys the MongoDB back-end receives from the connection's keywords;
// whatever is not among them it reads from the data source itself.
const char* const mongodb_keys[] = {
    "server",      "srv_dns",     "pwd",      "uid",      "user",        "password",
    "database",    "port",        "md_server", "md_srv_dns", "md_user",   "md_password",
    "md_database", "md_port",     "logging",  "logfile",  "charlen",     "preview",
    "defaultw",    "ignoreauth",  "create_on_existing", "ssl", "pem_file", "weak_cert_validation",
    "pem_pwd",     "ca_file",     "ca_dir",   "crl_file", "sasl",        "auth_source",
};

KDXHandle* mongodb_backend(DALHandle* dal) { return static_cast<KDXHandle*>(dal->backends); }

int general_error(Connection* connection, const char* text) {
    SetReturnCode(connection->diag, -1);
    PostError(connection->diag, 2, 0, nullptr, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return KDX_ERROR;
}

ErrorHeader* diag_of(void* handle) {
    if (Connection* c = as_dbc(handle)) return c->diag;
    if (Statement* s = as_stmt(handle)) return s->diag;
    if (Environment* e = as_env(handle)) return e->diag;
    return nullptr;
}

} // namespace

int DALAllocate(Connection* connection, DALHandle** out) {
    DALHandle* dal = static_cast<DALHandle*>(tv_mem_alloc(connection->memory, sizeof(DALHandle)));
    if (!dal) return -1;
    dal->connection = connection;
    dal->memory = connection->memory;
    dal->backend_count = 0;
    dal->backends = nullptr;
    *out = dal;
    return 0;
}

int DALOpen(DALHandle* dal, con_str* attributes, void* window) {
    Connection* connection = dal->connection;
    mem_handle* list_memory = tv_mem_alloc_handle(connection->memory);
    if (!list_memory) return general_error(connection, "DALOpen parse");
    con_str keys;
    init_con_str(&keys);
    if (parse_connection_string(&keys, list_memory, "KDXTarget1=Dummy;", -3, TV_CONSTR_NO_DEFAULT_DSN) != 0) {
        tv_mem_release_handle(list_memory);
        return general_error(connection, "DALOpen parse");
    }
    for (const char* key : mongodb_keys) {
        const char* value = get_attribute_value(attributes, key);
        if (value && !get_attribute_value(&keys, key) && append_pair(&keys, key, value, list_memory) < 0) {
            tv_mem_release_handle(list_memory);
            return general_error(connection, "DALOpen parse");
        }
    }

    KDXHandle* handle = nullptr;
    int result = KDXAllocHandle(connection, &handle, dal_service_callback, get_attribute_value(attributes, "DSN"));
    if (result != KDX_SUCCESS && result != KDX_SUCCESS_WITH_INFO) {
        tv_mem_release_handle(list_memory);
        return general_error(connection, "DALOpen failed");
    }
    KDXSetAttr(handle, KDX_ATTR_ODBC_VERSION, connection->environment->odbc_version);
    KDXSetAttr(handle, KDX_ATTR_LOGIN_TIMEOUT, connection->login_timeout);
    char text[4096] = "";
    const int connected = KDXConnect(handle, &keys, window, text, sizeof text - 1);
    tv_mem_release_handle(list_memory);
    if (connected != KDX_SUCCESS && connected != KDX_SUCCESS_WITH_INFO) {
        KDXFreeHandle(handle);
        return connected;
    }
    dal->backends = handle;
    dal->backend_count = 1;
    return result == KDX_SUCCESS_WITH_INFO || connected == KDX_SUCCESS_WITH_INFO ? KDX_SUCCESS_WITH_INFO : KDX_SUCCESS;
}

int DALClose(DALHandle* dal) {
    if (KDXHandle* handle = mongodb_backend(dal)) {
        KDXDisconnect(handle);
        KDXFreeHandle(handle);
    }
    dal->backends = nullptr;
    dal->backend_count = 0;
    return 0;
}

// No statement opens a transaction on the back-ends yet, so there is none
// to end.
int DALEndTransaction(void*, DALHandle*, int32_t) { return KDX_SUCCESS; }

void dal_service_callback(int32_t kind, DALServiceRequest* request) {
    if (!request) return;
    switch (kind) {
    case DAL_SVC_POST_ERROR: {
        const DALPostErrorRequest& r = request->post_error;
        PostDalError(r.engine_handle, r.origin, r.native_error, r.sqlstate, r.message);
        // A warning leaves the call's outcome at success with information.
        if (r.sqlstate && !std::strncmp(r.sqlstate, "01", 2))
            if (ErrorHeader* diag = diag_of(r.engine_handle)) SetReturnCode(diag, SQL_SUCCESS_WITH_INFO);
        break;
    }
    case DAL_SVC_LONG_LENGTH:
        request->long_length.total_length =
            request->long_length.value && request->long_length.value->long_buffer
                ? request->long_length.value->long_buffer->total_length
                : 0;
        break;
    default: break;
    }
}
