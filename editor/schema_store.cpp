// The schema store: connections, classification, creation, synchronisation
// and the catalog tree.
#include "schema_store.h"
#include "mg_uri.h"
#include "store_util.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

using namespace store_util;

namespace {

// A user waits for these in front of the editor: give up rather than hang.
constexpr int32_t connect_timeout_ms = 10000;
constexpr int32_t selection_timeout_ms = 15000;

// These lists are closed: validateCollection rejects a schema document with a key that is not
// listed for its collection. A field newly written to one of the three collections has to be added
// here too, or the schema is reported as SCHEMA_INVALID.
const char* const tables_keys[] = {"_id", "sql_catalog", "sql_schema", "sql_table", "mongo_name",
                                   "mongo_database", "type", "virtual_array", "virtual_parent"};
const char* const columns_keys[] = {"_id", "sql_catalog", "sql_schema", "sql_table", "index",
                                    "sql_name", "mongo_name", "mongo_type", "sql_type", "length",
                                    "precision", "scale", "visible", "virtual_array", "virtual_parent"};
const char* const index_keys[] = {"_id", "sql_catalog", "sql_schema", "sql_table", "sql_col_name",
                                  "index", "primary", "index_name", "native_id", "unique",
                                  "asc", "virtual_array", "virtual_parent"};

template <size_t N> bool key_allowed(const char* const (&keys)[N], const char* key) {
    for (const char* k : keys)
        if (!std::strcmp(k, key)) return true;
    return false;
}

// The kinds are the numbers collectionKind hands out. Kind 4 has no key list because
// validateCollection accepts it before reading documents.
bool allowed(int kind, const char* key) {
    switch (kind) {
    case 1: return key_allowed(tables_keys, key);
    case 2: return key_allowed(columns_keys, key);
    case 3: return key_allowed(index_keys, key);
    default: return false;
    }
}

// Tests for the prefix with its dot: "system.views" is a system collection, "systems" is not.
bool is_system(const std::string& name) { return name.rfind("system.", 0) == 0; }

// A server text reduced to what names the server: the host in lower case
// (the loopback names as one), the port as a number, and the SRV form.
std::string server_identity(const std::string& server, const std::string& port_key, bool srv) {
    std::string host, port_text;
    split_server(server.c_str(), &host, &port_text);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes outside ASCII can have where char is signed.
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "127.0.0.1" || host.empty()) host = "loopback";
    // An SRV name finds its ports through DNS, so the port is left out of the comparison.
    if (srv) return "srv:" + host;
    const long port = port_number(port_text.empty() ? port_key : port_text);
    return host + ":" + (port < 0 ? port_text : std::to_string(port));
}

// One step in building the schema database: it creates either a collection or a unique index on
// it. The code goes back to the caller and the line to standard output if the step fails.
struct creation_step {
    const char* collection;
    const char* index_name; // null: create the collection
    std::vector<const char*> keys;
    int code;
    const char* line;
};

// The steps run from top to bottom and stop at the first failure. Each collection stands before
// its indexes, so an index step finds its collection already made.
const creation_step creation_steps[] = {
    {"tables", nullptr, {}, SCHEMA_CREATE_TABLES, "\n\n- - - - -ERROR_TVMGSE_CREATE_TABLES"},
    {"tables", "tables_index_1", {"sql_catalog", "sql_schema", "sql_table"}, SCHEMA_INDEX_TABLES,
     "\n\n- - - - -ERROR_TVMGSE_CREATE_INDEX_TABLES"},
    {"columns", nullptr, {}, SCHEMA_CREATE_COLUMNS, "\n\n- - - - -ERROR_TVMGSE_CREATE_COLUMNS"},
    {"columns", "columns_index_1", {"sql_catalog", "sql_schema", "sql_table", "sql_name"}, SCHEMA_INDEX_COLUMNS_1,
     "\n\n- - - - -ERROR_TVMGSE_CREATE_COLUMNS_INDEX_1"},
    {"columns", "columns_index_2", {"sql_catalog", "sql_schema", "sql_table", "index"}, SCHEMA_INDEX_COLUMNS_2,
     "\n\n- - - - -ERROR_TVMGSE_CREATE_COLUMNS_INDEX_2"},
    {"index", nullptr, {}, SCHEMA_CREATE_INDEX, "\n\n- - - - -ERROR_TVMGSE_CREATE_INDEX"},
    {"index", "index_index_1", {"sql_catalog", "sql_schema", "sql_table", "sql_col_name", "index", "index_name"},
     SCHEMA_INDEX_INDEX, "\n\n- - - - -ERROR_TVMGSE_CREATE_INDEX_INDEX"},
};

bool run_creation_step(mongoc_database_t* database, const creation_step& step) {
    bson_error_t error;
    if (!step.index_name) {
        const owned_collection made(mongoc_database_create_collection(database, step.collection, nullptr, &error));
        // A collection that already exists counts as made, so the step can be repeated.
        return made || is_server_error(error, SERVER_NAMESPACE_EXISTS);
    }
    // Builds {createIndexes: "tables", indexes: [{key: {sql_catalog: 1, ...}, name:
    // "tables_index_1", unique: true}]}. The three nested documents write into their parent's
    // buffer, so each must be closed before its parent is appended to again.
    bson_t command = BSON_INITIALIZER, indexes, entry, key;
    const owned_bson command_owner(&command);
    BSON_APPEND_UTF8(&command, "createIndexes", step.collection);
    BSON_APPEND_ARRAY_BEGIN(&command, "indexes", &indexes);
    BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &entry);
    BSON_APPEND_DOCUMENT_BEGIN(&entry, "key", &key);
    // The order of the keys is the field order of the compound index, so it decides which leading
    // fields a query can use.
    for (const char* field : step.keys) BSON_APPEND_INT32(&key, field, 1);
    bson_append_document_end(&entry, &key);
    BSON_APPEND_UTF8(&entry, "name", step.index_name);
    BSON_APPEND_BOOL(&entry, "unique", true);
    bson_append_document_end(&indexes, &entry);
    bson_append_array_end(&command, &indexes);
    const owned_collection collection(mongoc_database_get_collection(database, step.collection));
    bson_t reply;
    const bool ok = mongoc_collection_command_simple(collection.get(), &command, nullptr, &reply, &error);
    // The driver initialises the reply on failure too, so it gets its owner right after the call
    // whatever the result.
    const owned_bson reply_owner(&reply);
    return ok;
}

// A null collection gives false without filling in the error.
bool delete_many(mongoc_collection_t* collection, const bson_t* filter, bson_error_t* error) {
    return collection && mongoc_collection_delete_many(collection, filter, nullptr, nullptr, error);
}

} // namespace

bool SchemaStore::initDriver() {
    // The driver must be initialised once per process before other driver calls. call_once lets
    // concurrent callers wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] { mongoc_init(); });
    return true;
}

// Builds the URI for the data or the schema endpoint from the matching half of the settings. The
// caller owns the result; on null the reason is in *error.
mongoc_uri_t* SchemaStore::buildConnectionUri(int endpoint, const DBINFO& info, std::string* error) {
    const bool schema = endpoint == ENDPOINT_SCHEMA;
    const std::string& server = schema ? info.schema_server : info.server;
    const std::string& user = schema ? info.schema_user : info.user;
    const std::string& password = schema ? info.schema_password : info.password;
    std::string host, port_text;
    split_server(server.c_str(), &host, &port_text);
    const long port = port_number(port_text.empty() ? (schema ? info.schema_port : info.port) : port_text);
    const bool srv = (schema ? info.schema_srv : info.srv) == tri::yes;
    // A bad port matters only without SRV, since an SRV host takes its ports from DNS. With SRV it
    // is passed on as 0 below.
    if (!srv && port < 0) {
        *error = "the port must be a number from 1 to 65535";
        return nullptr;
    }
    const bool sasl = info.sasl == tri::yes;
    // The parts hold bare pointers into the local host text and the settings, so those strings
    // must stay unchanged until kdx_build_uri returns.
    kdx_uri_parts parts{};
    parts.srv = srv;
    parts.host = host.c_str();
    parts.port = static_cast<uint16_t>(port < 0 ? 0 : port);
    parts.database = schema ? info.schema_database.c_str() : info.database.c_str();
    parts.credentials = kdx_uses_credentials(info.ignore_auth == tri::yes, !user.empty() || !password.empty(), sasl);
    parts.user = user.c_str();
    parts.password = password.c_str();
    parts.tls = info.ssl == tri::yes;
    parts.sasl = sasl;
    // As the driver does: the auth source is the data endpoint's.
    parts.auth_source = schema ? nullptr : info.auth_source.c_str();
    parts.connect_timeout_ms = connect_timeout_ms;
    parts.server_selection_timeout_ms = selection_timeout_ms;
    bson_error_t e;
    mongoc_uri_t* uri = kdx_build_uri(parts, &e, nullptr);
    if (!uri) *error = e.message;
    return uri;
}

// Compares normalised settings without contacting a server. Two different host names for one
// machine count as two servers, apart from the loopback names.
bool SchemaStore::sameServer(const DBINFO& info) {
    return server_identity(info.server, info.port, info.srv == tri::yes) ==
           server_identity(info.schema_server, info.schema_port, info.schema_srv == tri::yes);
}

// Tries both endpoints even if the first fails, so that the report can carry an error for each.
// The result is true only when both answered the ping.
bool SchemaStore::connectDatabases(DBINFO& info, connect_report* report) {
    *report = connect_report{};
    mongoc_ssl_opt_t tls{};
    // An unset option becomes null, while an option set to empty text stays an empty string. The
    // pointers lead into info.tls, which must not change while tls is in use.
    auto c_text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
    tls.pem_file = c_text(info.tls.pem_file);
    tls.pem_pwd = c_text(info.tls.pem_pwd);
    tls.ca_file = c_text(info.tls.ca_file);
    tls.ca_dir = c_text(info.tls.ca_dir);
    tls.crl_file = c_text(info.tls.crl_file);
    tls.weak_cert_validation = info.tls.weak_cert_validation;

    for (const int endpoint : {ENDPOINT_DATA, ENDPOINT_SCHEMA}) {
        const bool schema = endpoint == ENDPOINT_SCHEMA;
        owned_client& client = schema ? info.schema_client : info.data_client;
        owned_database& database = schema ? info.schema_db : info.data_db;
        const std::string& name = schema ? info.schema_database : info.database;
        std::string& error_text = schema ? report->schema_error : report->data_error;
        bool& connected = schema ? report->schema_connected : report->data_connected;
        // The database handle refers to its client, so it has to be released first. Clearing both
        // here also means that an endpoint skipped or failing below keeps no handle from an
        // earlier connection.
        database.reset();
        client.reset();
        // An endpoint without a database name is passed over: it gets no error text and stays
        // unconnected, so the function returns false.
        if (name.empty()) continue;
        const owned_uri uri(buildConnectionUri(endpoint, info, &error_text));
        if (!uri) continue;
        bson_error_t error;
        client.reset(mongoc_client_new_from_uri_with_error(uri.get(), &error));
        if (!client) {
            error_text = error.message;
            continue;
        }
        // With version 2 the driver reports server errors in a domain of their own with the
        // server's code, which keeps them apart from the driver's own errors.
        mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
        mongoc_client_set_appname(client.get(), "tvmgse");
        // The TLS options must be in place before the first command, because that is when the
        // client connects.
        if (info.ssl == tri::yes) mongoc_client_set_ssl_opts(client.get(), &tls);
        database.reset(mongoc_client_get_database(client.get(), name.c_str()));
        bson_t ping = BSON_INITIALIZER, reply;
        const owned_bson ping_owner(&ping);
        BSON_APPEND_INT32(&ping, "ping", 1);
        // Creating a client opens no connection, so this ping is the first proof that the server
        // can be reached and accepts the settings. After a failed ping both handles stay set: a
        // non-null client does not mean connected.
        connected = mongoc_database_command_simple(database.get(), &ping, nullptr, &reply, &error);
        const owned_bson reply_owner(&reply);
        if (!connected) error_text = error.message;
    }
    return report->data_connected && report->schema_connected;
}

// Fills names with all collections of one database, by cursor or, on servers that lack the
// command, by the older call. On failure names is empty and the error is set.
bool SchemaStore::listCollectionNames(DBINFO& info, mongoc_database_t* database, std::vector<std::string>* names,
                                      bson_error_t* error) {
    names->clear();
    // The flag describes the latest listing only; a call for the other database overwrites it.
    info.legacy_listing = false;
    if (!database) {
        bson_set_error(error, MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_NOT_READY, "not connected");
        return false;
    }
    // The cursor, not the first batch alone: a database with many
    // collections answers in several batches.
    const owned_cursor cursor(mongoc_database_find_collections_with_opts(database, nullptr));
    const bson_t* document;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        const std::string name = text_field(document, "name");
        if (!name.empty()) names->push_back(name);
    }
    if (!mongoc_cursor_error(cursor.get(), error)) return true;
    // Names gathered before the error are dropped, or the fallback could add them a second time.
    names->clear();
    // Only an unknown command leads to the fallback. Other errors, such as missing rights, go back
    // to the caller unchanged.
    if (!is_server_error(*error, SERVER_COMMAND_NOT_FOUND)) return false;
    char** legacy = mongoc_database_get_collection_names_with_opts(database, nullptr, error);
    if (!legacy) return false;
    // The array ends with a null pointer. Each name is copied into the vector before bson_strfreev
    // releases the strings together with the array.
    for (char** n = legacy; *n; ++n) names->push_back(*n);
    bson_strfreev(legacy);
    info.legacy_listing = true;
    return true;
}

// Gives a schema collection its number: 1 to 3 select the key lists above and 4 is system.indexes.
// Another name sets the kind to 0 and returns false, which validateSchema takes as a foreign
// collection.
bool SchemaStore::collectionKind(const std::string& name, int* kind) {
    *kind = name == "tables" ? 1 : name == "columns" ? 2 : name == "index" ? 3 : name == "system.indexes" ? 4 : 0;
    return *kind != 0;
}

// Checks that a collection's documents contain nothing but the keys known for its kind. Missing
// keys are accepted; a single unknown one rejects the collection.
bool SchemaStore::validateCollection(DBINFO& info, const std::string& name, int kind) {
    if (!info.schema_client) return false;
    if (kind == 4) return true;
    if (kind < 1 || kind > 3) return false;
    const owned_collection collection(mongoc_database_get_collection(info.schema_db.get(), name.c_str()));
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    // "columns" and "index" are judged by their first document, "tables" by all.
    if (kind != 1) BSON_APPEND_INT64(&opts, "limit", 1);
    const owned_cursor cursor(mongoc_collection_find_with_opts(collection.get(), &filter, &opts, nullptr));
    const bson_t* document;
    bool any = false;
    while (mongoc_cursor_next(cursor.get(), &document)) {
        any = true;
        bson_iter_t it;
        if (!bson_iter_init(&it, document)) return false;
        while (bson_iter_next(&it))
            if (!allowed(kind, bson_iter_key(&it))) return false;
    }
    bson_error_t error;
    // The loop also ends on a read error, so documents that passed do not suffice until the cursor
    // reports none.
    if (mongoc_cursor_error(cursor.get(), &error)) return false;
    // An empty "index" is valid, since tables may have no index entries, but an empty "tables" or
    // "columns" is not.
    return any || kind == 3;
}

// Turns the probe's answer into the mode. Without an "index" collection nothing was learnt, so the
// mode stays; a refusal or another error leads to read-only.
int32_t SchemaStore::modeAfterProbe(int32_t mode, probe_answer answer) {
    switch (answer) {
    case probe_answer::writable: return MODE_EDIT;
    case probe_answer::no_collection: return mode;
    case probe_answer::denied:
    case probe_answer::other_error: break;
    }
    return MODE_READ_ONLY;
}

void SchemaStore::probeReadOnly(DBINFO& info) {
    // View-only mode is never changed by the probe, and without a schema database there is nothing
    // to test.
    if (info.mode == MODE_VIEW_ONLY || !info.schema_db) return;
    // Whether this user may write the schema: an update of a document that
    // cannot exist (a fresh ObjectId) is checked for the right to update
    // like any other and changes nothing. It is tried only on an existing
    // "index" collection, so that it cannot create one either.
    bson_t filter = BSON_INITIALIZER, opts = BSON_INITIALIZER, inner;
    const owned_bson filter_owner(&filter), opts_owner(&opts);
    BSON_APPEND_DOCUMENT_BEGIN(&filter, "filter", &inner);
    BSON_APPEND_UTF8(&inner, "name", "index");
    bson_append_document_end(&filter, &inner);
    const owned_cursor listing(mongoc_database_find_collections_with_opts(info.schema_db.get(), &filter));
    const bson_t* document;
    bool exists = false;
    while (mongoc_cursor_next(listing.get(), &document)) exists = true;
    bson_error_t error;
    // Being refused the listing already counts as denied. After another listing error the code
    // goes on with what the cursor returned, which without a result means no collection.
    if (mongoc_cursor_error(listing.get(), &error) && is_server_error(error, SERVER_UNAUTHORIZED)) {
        info.mode = modeAfterProbe(info.mode, probe_answer::denied);
        return;
    }
    if (!exists) {
        info.mode = modeAfterProbe(info.mode, probe_answer::no_collection);
        return;
    }
    const owned_collection index(mongoc_database_get_collection(info.schema_db.get(), "index"));
    bson_oid_t never;
    bson_oid_init(&never, nullptr);
    bson_t match = BSON_INITIALIZER, update = BSON_INITIALIZER, set, reply;
    const owned_bson match_owner(&match), update_owner(&update);
    BSON_APPEND_OID(&match, "_id", &never);
    BSON_APPEND_DOCUMENT_BEGIN(&update, "$set", &set);
    BSON_APPEND_BOOL(&set, "visible", true);
    bson_append_document_end(&update, &set);
    // The options are empty, so there is no upsert and an update that matches nothing inserts
    // nothing. It still succeeds when the user has the right to update, so ok means writable and
    // not that a document changed.
    const bool ok = mongoc_collection_update_one(index.get(), &match, &update, &opts, &reply, &error);
    const owned_bson reply_owner(&reply);
    const probe_answer answer = ok                                                   ? probe_answer::writable
                                : is_server_error(error, SERVER_UNAUTHORIZED)        ? probe_answer::denied
                                : is_server_error(error, SERVER_NAMESPACE_NOT_FOUND) ? probe_answer::no_collection
                                                                                     : probe_answer::other_error;
    info.mode = modeAfterProbe(info.mode, answer);
}

// Judges the schema database in stages: a database of its own, known collection names, valid
// documents, and finally tables that agree with the data collections. The code names the problem
// found and the result is true only for SCHEMA_OK. The two lists in info are filled only if the
// earlier stages pass, and synchronizeSchema works from them.
bool SchemaStore::validateSchema(DBINFO& info, int* code) {
    info.data_collections.clear();
    info.schema_tables.clear();
    *code = SCHEMA_OK;
    // createSchema drops the schema database, so it must not be the one that holds the data. This
    // case returns before the lists are read and the mode is probed.
    if (info.database == info.schema_database && sameServer(info)) {
        *code = SCHEMA_SAME_DATABASE;
        return false;
    }
    std::vector<std::string> names;
    bson_error_t error;
    if (!listCollectionNames(info, info.schema_db.get(), &names, &error)) {
        *code = SCHEMA_UNLISTABLE;
    } else {
        // The first foreign or invalid collection decides the code and ends the loop.
        for (const std::string& name : names) {
            int kind = 0;
            if (!collectionKind(name, &kind)) {
                *code = SCHEMA_FOREIGN;
                break;
            }
            if (!validateCollection(info, name, kind)) {
                *code = SCHEMA_INVALID;
                break;
            }
        }
        // An empty list passes the loop untouched, so it needs a code of its own.
        if (names.empty()) *code = SCHEMA_NO_COLLECTIONS;
        if (*code == SCHEMA_OK) {
            listDataCollections(info);
            listSchemaTables(info);
            *code = compareCollections(info.data_collections, info.schema_tables);
        }
    }
    // The probe also runs after a failed check, so the mode is set even for a schema that is
    // missing or invalid.
    probeReadOnly(info);
    return *code == SCHEMA_OK;
}

bool SchemaStore::createSchemaCollections(DBINFO& info, int* code) {
    *code = SCHEMA_OK;
    // There is no rollback: collections and indexes made before a failing step remain.
    for (const creation_step& step : creation_steps) {
        if (!run_creation_step(info.schema_db.get(), step)) {
            std::fputs(step.line, stdout);
            std::fflush(stdout);
            *code = step.code;
            return false;
        }
    }
    return true;
}

// Rebuilds the schema from nothing. It drops the schema database, creates the collections with
// their indexes, and then samples each data collection that is not a system one. Edits saved in
// the old schema are lost.
bool SchemaStore::createSchema(DBINFO& info, int* code) {
    *code = SCHEMA_OK;
    if (!info.schema_db) return false;
    bson_error_t error;
    // A database that does not exist counts as dropped. After another drop error the result is
    // false while the code is still SCHEMA_OK, so callers must look at both.
    if (!mongoc_database_drop_with_opts(info.schema_db.get(), nullptr, &error) &&
        !is_server_error(error, SERVER_NAMESPACE_NOT_FOUND))
        return false;
    if (!createSchemaCollections(info, code)) return false;
    std::vector<std::string> names;
    if (listCollectionNames(info, info.data_db.get(), &names, &error)) {
        for (const std::string& name : names) {
            if (is_system(name)) continue;
            db_column_list_t sample;
            // A collection that cannot be sampled is left out, and the others are still entered.
            if (!sampleCollection(info, name, &sample)) continue;
            insertTable(info, sample, name);
            syncIndexes(info, sample.columns, name);
        }
    }
    listDataCollections(info);
    listSchemaTables(info);
    return true;
}

void SchemaStore::listDataCollections(DBINFO& info) {
    info.data_collections.clear();
    std::vector<std::string> names;
    bson_error_t error;
    if (!listCollectionNames(info, info.data_db.get(), &names, &error)) return;
    for (const std::string& name : names) {
        if (is_system(name)) continue;
        // The key must have the same form as in listSchemaTables, or compareCollections finds no
        // matches. Collection "orders" in database "shop" has the key shop.dbo.orders.
        info.data_collections.push_back({info.database + ".dbo." + name, name, name, false, false});
    }
}

void SchemaStore::listSchemaTables(DBINFO& info) {
    info.schema_tables.clear();
    for_each_document(info, "tables", [&info](const bson_t* d) {
        const std::string mongo_name = text_field(d, "mongo_name");
        // The key uses the Mongo name and not the SQL table name, so a table renamed on the SQL
        // side still matches its collection.
        info.schema_tables.push_back({text_field(d, "sql_catalog") + "." + text_field(d, "sql_schema") + "." + mongo_name,
                                      mongo_name, text_field(d, "sql_table"), false, bool_field(d, "virtual_array")});
    });
}

// Pairs entries by key and marks both sides as matched. With a and b in the data and b and c in
// the schema, b is paired, the unmatched c gives SCHEMA_MISSING_COLLECTIONS, and the unmatched a
// raises that to SCHEMA_BOTH_DIFFER.
int SchemaStore::compareCollections(std::vector<db_table_entry_t>& data, std::vector<db_table_entry_t>& schema) {
    for (db_table_entry_t& d : data) {
        if (d.matched) continue;
        for (db_table_entry_t& s : schema) {
            // A schema entry is used for one data entry at most. Marks from an earlier run would
            // be kept, so both lists must be freshly read.
            if (!s.matched && s.key == d.key) {
                s.matched = d.matched = true;
                break;
            }
        }
    }
    int code = SCHEMA_OK;
    for (const db_table_entry_t& s : schema)
        if (!s.matched && !s.is_virtual) code = SCHEMA_MISSING_COLLECTIONS;
    for (const db_table_entry_t& d : data)
        if (!d.matched) return code == SCHEMA_OK ? SCHEMA_UNMAPPED_COLLECTIONS : SCHEMA_BOTH_DIFFER;
    return code;
}

// Repairs what compareCollections reported and needs its code, the two lists and their matched
// marks unchanged. Tables without a collection are removed first; then new collections are sampled
// and added.
int SchemaStore::synchronizeSchema(DBINFO& info, int code) {
    if (code == SCHEMA_MISSING_COLLECTIONS || code == SCHEMA_BOTH_DIFFER) {
        for (const db_table_entry_t& s : info.schema_tables) {
            // The test is by key and not by the matched mark, because the mark goes to just one of
            // several entries with the same key. The others would otherwise be removed although
            // their collection exists.
            const bool exists = std::any_of(info.data_collections.begin(), info.data_collections.end(),
                                            [&s](const db_table_entry_t& d) { return d.key == s.key; });
            if (!exists) removeTable(info, s.table_name);
        }
    }
    if (code == SCHEMA_UNMAPPED_COLLECTIONS || code == SCHEMA_BOTH_DIFFER) {
        for (const db_table_entry_t& d : info.data_collections) {
            if (d.matched) {
                // The index entries name the table's columns as saved: a
                // column renamed in the editor keeps its index.
                std::printf("- - - - - Updating INDEX for %s\n", d.collection_name.c_str());
                syncIndexes(info, loadColumns(info, info.database, "dbo", d.collection_name, nullptr),
                            d.collection_name);
                continue;
            }
            db_column_list_t sample;
            if (!sampleCollection(info, d.collection_name, &sample)) continue;
            insertTable(info, sample, d.collection_name);
            syncIndexes(info, sample.columns, d.collection_name);
        }
        std::fflush(stdout);
    }
    // Reading both lists again shows the changes and clears the matched marks, so a new comparison
    // can start from them.
    listDataCollections(info);
    listSchemaTables(info);
    return SCHEMA_OK;
}

// Writes one row to "tables" and one row per sampled column to "columns". The database name serves
// as catalog, "dbo" as schema, and the collection name as both SQL and Mongo name.
bool SchemaStore::insertTable(DBINFO& info, const db_column_list_t& sample, const std::string& collection) {
    const owned_collection tables(schema_collection(info, "tables"));
    const owned_collection columns(schema_collection(info, "columns"));
    if (!tables || !columns) return true;
    bson_t table = BSON_INITIALIZER;
    const owned_bson table_owner(&table);
    append_table_key(&table, info.database, "dbo", collection);
    BSON_APPEND_UTF8(&table, "mongo_name", collection.c_str());
    BSON_APPEND_UTF8(&table, "mongo_database", info.database.c_str());
    BSON_APPEND_UTF8(&table, "type", "TABLE");
    mongoc_collection_insert_one(tables.get(), &table, nullptr, nullptr, nullptr);
    int32_t index = 0;
    for (const db_column_t& c : sample.columns) {
        bson_t d = BSON_INITIALIZER;
        const owned_bson d_owner(&d);
        append_table_key(&d, info.database, "dbo", collection);
        // Positions start at 1 and follow the order in which sampling found the columns. They must
        // differ within a table, because columns_index_2 is unique over the table and the
        // position.
        append_column_fields(&d, c, ++index);
        BSON_APPEND_BOOL(&d, "visible", true);
        mongoc_collection_insert_one(columns.get(), &d, nullptr, nullptr, nullptr);
    }
    return true;
}

// Deletes what the schema holds for one SQL table; the data collection itself is not touched.
bool SchemaStore::removeTable(DBINFO& info, const std::string& table) {
    if (!info.schema_client) return false;
    bson_t filter = BSON_INITIALIZER;
    const owned_bson filter_owner(&filter);
    append_table_key(&filter, info.database, "dbo", table);
    bool ok = true;
    // The row in "tables" goes last. If an earlier deletion fails, the table is still listed and
    // the removal can be tried again.
    for (const char* name : {"index", "columns", "tables"}) {
        const owned_collection collection(schema_collection(info, name));
        bson_error_t error;
        // The assignment is intended: it keeps the result for the return and ends the loop at the
        // first failure.
        if (!(ok = delete_many(collection.get(), &filter, &error))) break;
    }
    return ok;
}

void SchemaStore::loadCatalog(DBINFO& info) {
    info.catalog.clear();
    for_each_document(info, "tables", [&info](const bson_t* d) {
        // Virtual tables are left out, so the tree is filled with ordinary tables only.
        if (!bool_field(d, "virtual_array"))
            info.catalog.add(text_field(d, "sql_catalog"), text_field(d, "sql_schema"), text_field(d, "sql_table"));
    });
}

// Fills the tree from the data database itself, without reading the schema. The result is true and
// the code SCHEMA_OK even if the listing fails; the tree is then empty.
bool SchemaStore::loadViewOnlyCatalog(DBINFO& info, int* code) {
    *code = SCHEMA_OK;
    info.catalog.clear();
    std::vector<std::string> names;
    bson_error_t error;
    if (!listCollectionNames(info, info.data_db.get(), &names, &error)) return true;
    for (const std::string& name : names)
        if (!is_system(name)) info.catalog.add(info.database, "dbo", name);
    return true;
}
