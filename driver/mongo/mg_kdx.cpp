// The MongoDB back-end's connection: its handle, the keys it reads, the
// clients of the data and schema endpoints, the engine services it calls
// back, libmongoc's process-wide set-up and log handler, and driver_test,
// the connection test the setup library calls.
#include "mg_kdx.h"
#include "mg_owned.h"
#include "mg_stream.h"
#include "backend_common.h"
#include "md_schema.h"
#include "connection_settings.h"
#include "flags.h"
#include "wipe.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

const char kdx_log_source[] = "mg_kdx";

// libmongoc's log handler is one per process. Its messages go to the log of
// the most recently allocated handle; the handle and the moment its
// connection record goes away are guarded by this mutex, so the handler
// never writes through a record being freed.
std::mutex log_target_mutex;
KDXHandle* log_target = nullptr;

std::once_flag mongoc_once;
bool mongoc_ready = false;

// Connect and server-selection time-outs: a connection gives up after these
// unless the application set a login time-out; the connection test, which a
// user waits for in a dialog, is shorter still.
constexpr int32_t default_connect_timeout_ms = 10000;
constexpr int32_t default_selection_timeout_ms = 15000;
// A wait on the server outside a statement with a query time-out (and
// inside one with none): the connection time-out when the application set
// one, else this. The library's own default, five minutes, is far longer
// than an application waits on a server that went silent.
constexpr int32_t default_socket_timeout_ms = 30000;
constexpr int32_t test_timeout_ms = 5000;

void set_log_target(KDXHandle* handle) {
    std::lock_guard<std::mutex> lock(log_target_mutex);
    log_target = handle;
}

char* duplicate(const char* text) { return text ? strdup(text) : nullptr; }

// Frees a text that may hold a secret, clearing it first.
void free_secret(const char* text) {
    if (!text) return;
    char* owned = const_cast<char*>(text);
    explicit_bzero(owned, std::strlen(owned));
    std::free(owned);
}

// The keys of a connection: from the back-end's keyword list when present
// there, else from the data source's section of odbc.ini.
class key_reader {
public:
    key_reader(con_str* attributes, const char* dsn) : attributes_(attributes), dsn_(dsn ? dsn : "") {
        config_ = open_registry();
        if (config_) set_ini_function(config_, SQLGetPrivateProfileString);
    }
    ~key_reader() { close_registry(config_); }
    key_reader(const key_reader&) = delete;
    key_reader& operator=(const key_reader&) = delete;

    // The key's value, at most KDX_TEXT_SIZE - 1 characters, into out.
    const char* get(const char* key, char (&out)[KDX_TEXT_SIZE]) {
        out[0] = '\0';
        if (const char* value = get_attribute_value(attributes_, key)) {
            std::snprintf(out, sizeof out, "%s", value);
        } else if (*dsn_) {
            get_profile_string(config_, TV_WHERE_PROFILE, dsn_, key, "", out, KDX_TEXT_SIZE);
        }
        return out;
    }

private:
    con_str* attributes_;
    const char* dsn_;
    registry_handle* config_ = nullptr;
};

// Every key of the driver's, as KDXConnect reads it: the connection string's
// own keyword (UID, PWD) first, then the key. The secrets are cleared when
// it goes.
struct connection_keys {
    char text[DsnKeys::count][KDX_TEXT_SIZE] = {};

    connection_keys() = default;
    connection_keys(const connection_keys&) = delete;
    connection_keys& operator=(const connection_keys&) = delete;
    ~connection_keys() {
        for (int i = 0; i < DsnKeys::count; ++i)
            if (DsnKeys::table[i].secret) explicit_bzero(text[i], sizeof text[i]);
    }

    void read(key_reader& keys) {
        for (int i = 0; i < DsnKeys::count; ++i) {
            const DsnKeys::Key& key = DsnKeys::table[i];
            if (!(key.readers & DsnKeys::driver)) continue;
            if (key.alias && (key.alias_readers & DsnKeys::driver) && *keys.get(key.alias, text[i])) continue;
            keys.get(key.name, text[i]);
        }
    }

    const char* operator[](DsnKeys::row_of key) const { return text[key.index]; }
};

void release_tls(mongoc_ssl_opt_t* tls) {
    std::free(const_cast<char*>(tls->pem_file));
    free_secret(tls->pem_pwd);
    std::free(const_cast<char*>(tls->ca_file));
    std::free(const_cast<char*>(tls->ca_dir));
    std::free(const_cast<char*>(tls->crl_file));
    *tls = mongoc_ssl_opt_t{};
}

void set_tls_text(const char** field, const char* value) {
    if (*value) *field = duplicate(value);
}

// Destroys whichever clients are open and marks both closed.
void close_clients(KDXConnection* c) {
    c->spare_collections.clear();
    c->kept_database.reset();
    c->client.reset();
    c->schema_client.reset();
    c->client_open = c->schema_open = 0;
}

// Destroys the clients and frees the record; the handle no longer names it.
void release_connection(KDXHandle* handle) {
    KDXConnection* c = handle->connection;
    if (!c) return;
    close_clients(c);
    {
        std::lock_guard<std::mutex> lock(log_target_mutex);
        handle->connection = nullptr;
    }
    release_tls(&c->tls);
    pthread_mutex_destroy(&c->log_lock);
    delete c;
}

// Checks that the data endpoint answers, so that a wrong password, a wrong
// certificate authority or an unreachable host fails the connect itself.
bool endpoint_answers(mongoc_client_t* client, bson_error_t* error) {
    bson_t command = BSON_INITIALIZER;
    owned_bson command_owner(&command);
    BSON_APPEND_INT32(&command, "ping", 1);
    bson_t reply;
    bool ok = mongoc_client_command_simple(client, "admin", &command, nullptr, &reply, error);
    owned_bson reply_owner(&reply);
    return ok;
}

bool is_authentication_failure(const bson_error_t& error) {
    constexpr uint32_t authentication_failed = 18;
    return (error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_AUTHENTICATE) ||
           (error.domain == MONGOC_ERROR_SERVER && error.code == authentication_failed);
}

void post(KDXHandle* handle, const DiagState& state, const std::string& message = {}) {
    kdx_post_error(handle, handle->engine_connection, state, 0, KDX_COMPONENT, message.c_str());
}

int fail(KDXHandle* handle, const std::string& message) {
    post(handle, diag_state::backend_general, message);
    return KDX_ERROR;
}

// The first TLS file or folder the settings name that this process cannot
// read, as a message that names it; empty when every one can be read. The
// library only fails at the first contact, with a message that does not say
// which file it was.
std::string unreadable_tls_path(const mongoc_ssl_opt_t& tls) {
    const struct {
        const char* what;
        const char* path;
        bool folder;
    } paths[] = {
        {"CA file", tls.ca_file, false},
        {"CA folder", tls.ca_dir, true},
        {"client certificate file", tls.pem_file, false},
        {"CRL file", tls.crl_file, false},
    };
    for (const auto& p : paths) {
        if (!p.path || !*p.path) continue;
        const int fd = open(p.path, (p.folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            continue;
        }
        return std::string("the ") + p.what + " '" + p.path + "' cannot be read: " + std::strerror(errno);
    }
    return {};
}

// Makes a client for a URI whose parts are known good; null with the reason
// in *error.
mongoc_client_t* make_client(mongoc_uri_t* uri, const mongoc_ssl_opt_t* tls, bool tls_on, const kdx_link_options* links,
                             bson_error_t* error) {
    // An operation the statement's cancel or time-out ended must stay
    // ended: the library's retry would send it again (a cancelled write
    // made after all), and its new link, failed by the same cancel, would
    // hold the server in the library's cool-down, refusing the
    // connection's next calls for seconds.
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYREADS, false);
    mongoc_uri_set_option_as_bool(uri, MONGOC_URI_RETRYWRITES, false);
    mongoc_client_t* client = mongoc_client_new_from_uri_with_error(uri, error);
    if (!client) return nullptr;
    mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
    if (tls_on) mongoc_client_set_ssl_opts(client, tls);
    kdx_bound_streams(client, links);
    return client;
}

__attribute__((destructor)) void kdx_process_cleanup() {
    if (mongoc_ready) mongoc_cleanup();
}

} // namespace

void kdx_mongoc_init() {
    std::call_once(mongoc_once, [] {
        mongoc_init();
        mongoc_log_set_handler(kdx_mongoc_log_handler, nullptr);
        mongoc_ready = true;
    });
}

void kdx_mongoc_log_handler(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    std::lock_guard<std::mutex> lock(log_target_mutex);
    if (!log_target || !log_target->connection || !log_target->connection->log_mask) return;
    kdx_log_write(log_target->connection, kdx_log_source, __LINE__, KDX_LOG_DETAIL, "MONGOC LOG: %d, [%s][%s]",
                  static_cast<int32_t>(level), domain, message);
}

int KDXAllocHandle(void* engine_connection, KDXHandle** out, DALServiceFn service, DALPostFn post, const char* dsn) {
    if (!out) return KDX_ERROR;
    *out = nullptr;
    KDXHandle* handle = new (std::nothrow) KDXHandle();
    if (!handle) return KDX_ERROR;
    if (dsn) handle->dsn = dsn;
    handle->engine_connection = engine_connection;
    handle->service = service;
    handle->post = post;
    kdx_mongoc_init();
    set_log_target(handle);
    *out = handle;
    return KDX_SUCCESS;
}

int KDXFreeHandle(KDXHandle* handle) {
    if (!handle) return KDX_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(log_target_mutex);
        if (log_target == handle) log_target = nullptr;
    }
    {
        // Whoever still used the handle has left once the lock is ours;
        // freeing it while another thread used it would be the caller's
        // fault, which no lock here could mend.
        kdx_server_guard guard(handle);
        // A connect that failed leaves its record attached; nothing else frees it.
        release_connection(handle);
        handle->schema_cache_current.clear();
        handle->schema_cache.clear();
        kdx_free_row_identities(handle);
    }
    delete handle;
    return KDX_SUCCESS;
}

int KDXConnect(KDXHandle* handle, con_str* attributes, void*, char*, int32_t) {
    KDXConnection* c = new (std::nothrow) KDXConnection{};
    if (!c) {
        post(handle, diag_state::backend_connect_memory);
        return KDX_ERROR;
    }
    pthread_mutex_init(&c->log_lock, nullptr);
    c->port = c->schema_port = KDX_DEFAULT_PORT;

    connection_keys k;
    {
        key_reader keys(attributes, handle->dsn.c_str());
        k.read(keys);
    }
    // The log settings are complete before the record is attached: from
    // then on libmongoc's handler may write through it from any thread.
    const bool log_name_fits = std::strlen(k[DsnKeys::Logfile]) < sizeof c->log_file;
    if (log_name_fits) {
        c->log_mask = kdx_log_mask_from_text(k[DsnKeys::Logging]);
        std::snprintf(c->log_file, sizeof c->log_file, "%s", k[DsnKeys::Logfile]);
    }
    {
        std::lock_guard<std::mutex> lock(log_target_mutex);
        handle->connection = c;
    }
    int result = KDX_SUCCESS;
    if (!log_name_fits) {
        // Writing to a cut name would put the log somewhere the user did not ask for.
        post(handle, diag_state::backend_warning,
             "The log file name is longer than 511 characters; the back-end log is off");
        result = KDX_SUCCESS_WITH_INFO;
    } else if (const std::string why = kdx_log_refusal(c); !why.empty()) {
        // Otherwise every line would be dropped without a word.
        post(handle, diag_state::backend_warning,
             "The log file cannot be written (" + why + "); the back-end log is off");
        result = KDX_SUCCESS_WITH_INFO;
    }
    KDX_LOG(c, KDX_LOG_ENTRY, "KDXConnect (%p)", static_cast<void*>(handle));

    if (!*k[DsnKeys::Server]) return fail(handle, "Unable to connect without a server");
    if (!*k[DsnKeys::Database]) return fail(handle, "Unable to connect without a database");

    std::string host, port_text;
    split_server(k[DsnKeys::Server], &host, &port_text);
    const long port = port_number(port_text.empty() ? k[DsnKeys::port] : port_text);
    if (port < 0) return fail(handle, "Unable to connect: the port must be a number from 1 to 65535");
    c->server = host;
    c->database = k[DsnKeys::Database];
    c->port = static_cast<uint16_t>(port);
    c->charlen = static_cast<int32_t>(std::strtol(k[DsnKeys::charlen], nullptr, 10));
    // An ObjectId's text is 24 characters; a charlen the data source sets
    // widens its columns too, never below that.
    c->object_id_width = c->charlen > KDX_OBJECT_ID_TEXT ? c->charlen : KDX_OBJECT_ID_TEXT;
    if (c->charlen < 1) c->charlen = 255;
    c->preview = static_cast<int32_t>(std::strtol(k[DsnKeys::Preview], nullptr, 10));
    if (c->preview == 0) c->preview = 100;
    c->defaultw = tv_flag_value(k[DsnKeys::DefaultW], 0);
    c->create_on_existing = tv_flag_value(k[DsnKeys::create_on_existing]);
    const bool ignore_auth = tv_flag_value(k[DsnKeys::IgnoreAuth]) != 0;
    const bool sasl = tv_flag_value(k[DsnKeys::SASL]) != 0;
    const bool srv = tv_flag_is_yes(k[DsnKeys::SRV_DNS]);
    c->scheme = srv ? "mongodb+srv" : "mongodb";
    const bool tls = tv_flag_is_yes(k[DsnKeys::SSL]) || !std::strcmp(k[DsnKeys::SSL], "1");
    if (tls) {
        set_tls_text(&c->tls.pem_file, k[DsnKeys::pem_file]);
        set_tls_text(&c->tls.pem_pwd, k[DsnKeys::pem_pwd]);
        set_tls_text(&c->tls.ca_file, k[DsnKeys::ca_file]);
        set_tls_text(&c->tls.ca_dir, k[DsnKeys::ca_dir]);
        set_tls_text(&c->tls.crl_file, k[DsnKeys::crl_file]);
        c->tls.weak_cert_validation = tv_flag_value(k[DsnKeys::weak_cert_validation]) != 0;
    }
    if (tls) {
        const std::string unreadable = unreadable_tls_path(c->tls);
        if (!unreadable.empty()) {
            post(handle, diag_state::backend_connect, "Unable to connect to MongoDB: " + unreadable);
            return KDX_ERROR;
        }
    }

    std::string md_host;
    bool md_srv = false;
    if (*k[DsnKeys::MD_Server]) {
        std::string md_port_text;
        split_server(k[DsnKeys::MD_Server], &md_host, &md_port_text);
        const long md_port = port_number(md_port_text.empty() ? k[DsnKeys::md_port] : md_port_text);
        if (md_port < 0)
            return fail(handle, "Unable to connect to schema endpoint: the port must be a number from 1 to 65535");
        c->schema_server = md_host;
        c->schema_port = static_cast<uint16_t>(md_port);
        if (!*k[DsnKeys::MD_Database]) return fail(handle, "Unable to connect to schema endpoint without a database");
        c->schema_database = k[DsnKeys::MD_Database];
        md_srv = tv_flag_is_yes(k[DsnKeys::MD_SRV_DNS]);
        c->schema_scheme = md_srv ? "mongodb+srv" : "mongodb";
    }

    // The application's login time-out, when it set one, bounds both waits.
    int32_t connect_ms = default_connect_timeout_ms, selection_ms = default_selection_timeout_ms;
    if (Connection* engine = as_dbc(handle->engine_connection);
        engine && engine->login_timeout > 0 && engine->login_timeout <= INT32_MAX / 1000)
        connect_ms = selection_ms = engine->login_timeout * 1000;
    int32_t socket_ms = default_socket_timeout_ms;
    if (Connection* engine = as_dbc(handle->engine_connection);
        engine && engine->connection_timeout > 0 && engine->connection_timeout <= INT32_MAX / 1000) {
        socket_ms = engine->connection_timeout * 1000;
        // Each wait of a new link (its TCP connect, its TLS handshake, the
        // library's check of the server) is a request on the connection
        // too: a link lost later is made again within the same limit.
        connect_ms = std::min(connect_ms, socket_ms);
    }

    kdx_uri_parts data{};
    data.srv = srv;
    data.host = c->server.c_str();
    data.port = c->port;
    data.database = c->database.c_str();
    data.credentials = kdx_uses_credentials(ignore_auth, *k[DsnKeys::User] || *k[DsnKeys::Password], sasl);
    data.user = k[DsnKeys::User];
    data.password = k[DsnKeys::Password];
    data.tls = tls;
    data.sasl = sasl;
    data.auth_source = k[DsnKeys::AUTH_SOURCE];
    data.connect_timeout_ms = connect_ms;
    data.server_selection_timeout_ms = selection_ms;
    data.socket_timeout_ms = socket_ms;

    bson_error_t error{};
    owned_uri uri(kdx_build_uri(data, &error, &c->uri));
    if (!uri) return fail(handle, std::string("Unable to parse URI: ") + error.message);
    KDX_LOG(c, KDX_LOG_DETAIL, "mongo_client_new( '%s' )", c->uri.c_str());
    kdx_link_options_init(&c->links, tls ? &c->tls : nullptr);
    c->client.reset(make_client(uri.get(), &c->tls, tls, &c->links, &error));
    uri.reset();
    KDX_LOG(c, KDX_LOG_DETAIL, "mongo_client_new( '%s' ): returns %p", c->uri.c_str(),
            static_cast<void*>(c->client.get()));
    if (!c->client) return fail(handle, std::string("Unable to create the MongoDB client: ") + error.message);
    c->client_open = 1;
    KDX_LOG(c, KDX_LOG_DETAIL, "connected");

    const bool plain_in_clear = sasl && !tls;
    auto warn_plain_in_clear = [handle] {
        post(handle, diag_state::backend_warning,
             "SASL PLAIN authentication sends the password unencrypted because SSL is off");
    };
    if (!endpoint_answers(c->client.get(), &error)) {
        KDX_LOG(c, KDX_LOG_ERROR, "server check failed [%d,%d]: %s", static_cast<int32_t>(error.code),
                static_cast<int32_t>(error.domain), error.message);
        const bool refused = is_authentication_failure(error);
        post(handle, refused ? diag_state::backend_authorization : diag_state::backend_connect,
             std::string("Unable to connect to MongoDB: ") + error.message);
        // PLAIN's first message carries the password: a server that then
        // refused it (or the mechanism) has had it in the clear all the same,
        // as has one whose connect fails later on.
        if (refused && plain_in_clear) warn_plain_in_clear();
        return KDX_ERROR;
    }

    if (c->schema_server) {
        kdx_uri_parts schema = data;
        schema.srv = md_srv;
        schema.host = c->schema_server->c_str();
        schema.port = c->schema_port;
        schema.database = c->schema_database.c_str();
        schema.credentials = kdx_uses_credentials(ignore_auth, *k[DsnKeys::MD_User] || *k[DsnKeys::MD_Password], sasl);
        schema.user = k[DsnKeys::MD_User];
        schema.password = k[DsnKeys::MD_Password];
        schema.auth_source = nullptr;
        uri.reset(kdx_build_uri(schema, &error, &c->schema_uri));
        mongoc_client_t* client = uri ? make_client(uri.get(), &c->tls, tls, &c->links, &error) : nullptr;
        uri.reset();
        KDX_LOG(c, KDX_LOG_DETAIL, "(schema) mongo_client_new( '%s' ): returns %p", c->schema_uri.c_str(),
                static_cast<void*>(client));
        if (!client) {
            close_clients(c);
            c->uri.clear();
            fail(handle, std::string("Unable to parse URI for schema: ") + error.message);
            if (plain_in_clear) warn_plain_in_clear();
            return KDX_ERROR;
        }
        c->schema_client.reset(client);
        c->schema_open = 1;
        const int checked = check_schema_database(handle);
        if (checked == KDX_ERROR) {
            KDX_LOG(c, KDX_LOG_EXIT, "failed to read the schema database");
            if (plain_in_clear) warn_plain_in_clear();
            return KDX_ERROR;
        }
        if (checked == KDX_SUCCESS_WITH_INFO) result = KDX_SUCCESS_WITH_INFO;
    }

    if (plain_in_clear) {
        warn_plain_in_clear();
        result = KDX_SUCCESS_WITH_INFO;
    }
    KDX_LOG(c, KDX_LOG_EXIT, "connected!!!");
    return result;
}

int KDXDisconnect(KDXHandle* handle) {
    if (!handle || !handle->connection) return KDX_SUCCESS;
    KDX_LOG(handle->connection, KDX_LOG_ENTRY, "KDXDisconnect");
    release_connection(handle);
    return KDX_SUCCESS;
}

int KDXGetInfo(KDXHandle*, KDXSupport* out) {
    if (!out) return KDX_SUCCESS;
    // The scan hands the server comparisons, and a LIKE's literal prefix as
    // the engine gives it: a LIKE or IS NULL itself would go unsent, and
    // the engine then applies its own prefix range only when told that
    // LIKE is not taken.
    out->restriction_kinds = KDX_TAKES_LIKE_PREFIX;
    out->row_estimate = 1.0;
    // Exact numerics come as SQL_C_NUMERIC at their own scale (a Decimal128
    // keeps every digit); texts and doubles as their text.
    out->native_numeric = 1;
    out->values_on_demand = 1;
    out->reserved_flag = 1;
    out->single_query_or = 0;
    // leading_part_only stays as the engine set it: index ranks are the engine's own.
    return KDX_SUCCESS;
}

int KDXSetAttr(KDXHandle* handle, int32_t attribute, intptr_t value) {
    if (!handle) return KDX_SUCCESS;
    if (attribute == KDX_ATTR_ODBC_VERSION) handle->odbc_version = static_cast<int32_t>(value);
    return KDX_SUCCESS;
}

const DiagState& kdx_error_state(const bson_error_t& error) {
    const bool lost = error.domain == MONGOC_ERROR_STREAM || error.domain == MONGOC_ERROR_SERVER_SELECTION;
    if (lost) {
        // A wait the statement's own time-out or cancel ended. A cancel may
        // surface as a failed server selection: the library's retry found
        // the link it had dropped gone.
        const DiagState* stopped = kdx_stream_stop_state();
        // So may the statement's time-out: it ended the check of a new link.
        if (stopped && (error.domain == MONGOC_ERROR_STREAM || stopped == &diag_state::backend_cancelled ||
                        stopped == &diag_state::backend_timeout))
            return *stopped;
        return diag_state::backend_link_lost;
    }
    // The server's duplicate key codes (a unique index refused the write);
    // the library's own codes are all far below these.
    if (error.code == 11000 || error.code == 11001) return diag_state::backend_integrity;
    return diag_state::backend_general;
}

namespace {

int32_t case_mode(KDXHandle* handle) {
    const Connection* engine = handle ? as_dbc(handle->engine_connection) : nullptr;
    return engine ? engine->case_sensitive : 0;
}

} // namespace

bool kdx_name_any_case(KDXHandle* handle, int32_t quoted) {
    if (quoted) return false;
    const int32_t mode = case_mode(handle);
    return mode != 1 && mode != 2 && mode != 3;
}

int32_t kdx_pick_any_case(const std::vector<std::string>& names, const std::string& wanted, std::string* found) {
    auto same = [&](const std::string& name) {
        return name.size() == wanted.size() && std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    int32_t count = 0;
    for (const std::string& name : names) {
        if (!same(name)) continue;
        if (count++ == 0) *found = name;
    }
    return count;
}

std::string kdx_fold_name(KDXHandle* handle, const char* name, int32_t quoted) {
    std::string folded = name ? name : "";
    if (quoted) return folded;
    const int32_t mode = case_mode(handle);
    for (char& ch : folded) {
        if (mode == 1) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        else if (mode == 2) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return folded;
}

void kdx_post_error(KDXHandle* handle, void* engine_handle, DiagState state, int32_t native_error,
                    const char* component, ...) {
    if (!handle) return;
    va_list args;
    va_start(args, component);
    std::string message = kdx_vformat(state, args);
    va_end(args);
    kdx_post_text(handle, engine_handle, state, native_error, component, message.c_str());
}

void kdx_post_text(KDXHandle* handle, void* engine_handle, const DiagState& state, int32_t native_error,
                   const char* component, const char* message) {
    if (!handle || !handle->post) return;
    // A lost link while libmongoc waits to try the server again: the
    // library's own text does not say why every call fails at once.
    if (!std::strcmp(state.sqlstate, diag_state::backend_link_lost.sqlstate) && handle->connection) {
        const std::string note = kdx_unreachable_note(&handle->connection->links);
        if (!note.empty()) {
            const std::string text = std::string(message ? message : "") + note;
            handle->post(engine_handle, state, native_error, component, text.c_str());
            return;
        }
    }
    handle->post(engine_handle, state, native_error, component, message);
}

int32_t kdx_long_length(KDXHandle* handle, Value* value) {
    if (!handle || !handle->service) return 0;
    DALServiceRequest request{};
    request.long_length.value = value;
    handle->service(DAL_SVC_LONG_LENGTH, &request);
    return request.long_length.total_length;
}

namespace {

// One endpoint of the connection test: 0 with "Connected to MongoDB" (or
// the schema's text), else 1 with the reason.
int test_endpoint(const kdx_uri_parts& parts, const mongoc_ssl_opt_t& tls, bool schema, std::string* message) {
    bson_error_t error{};
    owned_uri uri(kdx_build_uri(parts, &error, nullptr));
    if (!uri) {
        *message = std::string(schema ? "Unable to parse Schema URI: " : "Unable to parse URI: ") + error.message;
        return 1;
    }
    kdx_link_options links;
    kdx_link_options_init(&links, parts.tls ? &tls : nullptr);
    owned_client client(make_client(uri.get(), &tls, parts.tls, &links, &error));
    uri.reset();
    if (!client) {
        *message = std::string("Unable to create the MongoDB client: ") + error.message;
        return 1;
    }
    int result = 1;
    owned_database database(mongoc_client_get_database(client.get(), parts.database));
    if (!database) {
        *message = std::string("Get Database: failed on '") + parts.database + "'";
    } else if (char** names = mongoc_database_get_collection_names_with_opts(database.get(), nullptr, &error)) {
        bson_strfreev(names);
        *message = schema ? "Schema connected to MongoDB" : "Connected to MongoDB";
        result = 0;
    } else {
        char text[1024];
        std::snprintf(text, sizeof text, "%s [%d,%d]: %s",
                      schema ? "Schema error getting collection names" : "Error getting collection names",
                      static_cast<int>(error.code), static_cast<int>(error.domain), error.message);
        *message = text;
    }
    return result;
}

int run_driver_test(const ConnectionSettings& s, std::string* message) {
    if (!s.server[0]) {
        *message = "Unable to connect without a server";
        return 1;
    }
    if (!s.database[0]) {
        *message = "Unable to connect without a database";
        return 1;
    }
    const bool tls = s.ssl != 0;
    mongoc_ssl_opt_t tls_opts{};
    if (tls) {
        tls_opts.pem_file = s.pem_file[0] ? s.pem_file : nullptr;
        tls_opts.pem_pwd = s.pem_pwd[0] ? s.pem_pwd : nullptr;
        tls_opts.ca_file = s.ca_file[0] ? s.ca_file : nullptr;
        tls_opts.ca_dir = s.ca_dir[0] ? s.ca_dir : nullptr;
        tls_opts.crl_file = s.crl_file[0] ? s.crl_file : nullptr;
        tls_opts.weak_cert_validation = s.weak_cert_validation != 0;
    }

    // The settings come from a dialog and need not be terminated.
    auto text = [](const char(&field)[CONNECTION_SETTINGS_TEXT]) {
        return std::string(field, strnlen(field, sizeof field));
    };
    std::string host, port_text;
    split_server(text(s.server).c_str(), &host, &port_text);
    const long port = port_number(port_text);
    const std::string user = text(s.user), database = text(s.database);
    std::string password = text(s.password);
    wipe_on_exit wipe_password(password);
    const std::string auth_source = text(s.auth_source);

    if (tls) {
        const std::string unreadable = unreadable_tls_path(tls_opts);
        if (!unreadable.empty()) {
            *message = "Unable to connect to MongoDB: " + unreadable;
            return 1;
        }
    }

    kdx_uri_parts data{};
    data.srv = s.srv_dns != 0;
    data.host = host.c_str();
    data.port = port > 0 ? static_cast<uint16_t>(port) : 0;
    data.database = database.c_str();
    data.credentials = kdx_uses_credentials(s.ignore_auth != 0, !user.empty() || !password.empty(), s.sasl != 0);
    data.user = user.c_str();
    data.password = password.c_str();
    data.tls = tls;
    data.sasl = s.sasl != 0;
    data.auth_source = auth_source.c_str();
    data.connect_timeout_ms = data.server_selection_timeout_ms = test_timeout_ms;
    if (test_endpoint(data, tls_opts, false, message) != 0) return 1;
    if (!s.md_server[0]) return 0;

    if (!s.md_database[0]) {
        *message = "Unable to connect to schema without a database";
        return 1;
    }
    std::string md_host, md_port_text;
    split_server(text(s.md_server).c_str(), &md_host, &md_port_text);
    const long md_port = port_number(md_port_text);
    const std::string md_user = text(s.md_user);
    std::string md_password = text(s.md_password);
    wipe_on_exit wipe_md_password(md_password);
    const std::string md_database = text(s.md_database);
    kdx_uri_parts schema = data;
    schema.srv = s.md_srv_dns != 0;
    schema.host = md_host.c_str();
    schema.port = md_port > 0 && md_port <= 65535 ? static_cast<uint16_t>(md_port) : 0;
    schema.database = md_database.c_str();
    schema.credentials =
        kdx_uses_credentials(s.ignore_auth != 0, !md_user.empty() || !md_password.empty(), s.sasl != 0);
    schema.user = md_user.c_str();
    schema.password = md_password.c_str();
    schema.auth_source = nullptr;
    std::string schema_message;
    const int result = test_endpoint(schema, tls_opts, true, &schema_message);
    *message = result == 0 ? *message + "\n" + schema_message : schema_message;
    return result;
}

} // namespace

int driver_test(ConnectionSettings* settings, char* message, int32_t message_size) {
    kdx_mongoc_init();
    set_log_target(nullptr);
    std::string text;
    const int result = settings ? run_driver_test(*settings, &text) : (text = "No connection settings given", 1);
    if (message && message_size > 0) copy_str_bufferi(message, message_size, nullptr, text.c_str());
    return result;
}
