// The editor's MongoDB layer: the two connections, the classification of
// the schema database, its creation and synchronisation with the data
// collections, the catalog tree, sampling of a collection, and the column,
// index and virtual-table documents of a table. It keeps no state of its
// own: everything lives in the DBINFO it is given. It reports by result
// codes and error texts and shows nothing; the start-up and the window ask
// the user.
#pragma once

#include "dbinfo.h"

#include <bson/bson.h>

#include <optional>
#include <string>
#include <vector>

// One column of the data sample, as the grid describes it.
struct db_sample_column_t {
    std::string mongo_name; // dotted path
    int32_t sql_type = 0;
    int32_t mongo_type = 0;
    int32_t length = 0;
    int32_t precision = 0;
    int32_t scale = 0;
};

// Result codes of the schema operations; 1 is success.
enum schema_code : int {
    SCHEMA_OK = 1,
    SCHEMA_NO_COLLECTIONS = -1,
    SCHEMA_INVALID = -2,
    SCHEMA_FOREIGN = -3,
    SCHEMA_UNLISTABLE = -4,
    SCHEMA_CREATE_TABLES = -6,
    SCHEMA_CREATE_COLUMNS = -7,
    SCHEMA_CREATE_INDEX = -8,
    SCHEMA_INDEX_TABLES = -9,
    SCHEMA_INDEX_COLUMNS_1 = -10,
    SCHEMA_INDEX_COLUMNS_2 = -11,
    SCHEMA_INDEX_INDEX = -12,
    SCHEMA_SAME_DATABASE = -18,
    SCHEMA_UNMAPPED_COLLECTIONS = -30,
    SCHEMA_MISSING_COLLECTIONS = -31,
    SCHEMA_BOTH_DIFFER = -32,
};

// Server error codes told apart.
enum : uint32_t {
    SERVER_UNAUTHORIZED = 13,
    SERVER_NAMESPACE_NOT_FOUND = 26,
    SERVER_NAMESPACE_EXISTS = 48,
    SERVER_COMMAND_NOT_FOUND = 59,
};

enum endpoint_kind { ENDPOINT_DATA = 0, ENDPOINT_SCHEMA = 1 };

// What connecting found on each side.
struct connect_report {
    bool data_connected = false, schema_connected = false;
    std::string data_error, schema_error;
};

// How the read-only probe's answer sets the mode.
enum class probe_answer { writable, denied, no_collection, other_error };

class SchemaStore {
public:
    // libmongoc's one-time start; idempotent.
    static bool initDriver();

    // The endpoint's URI made with libmongoc's setters; null with the reason.
    static mongoc_uri_t* buildConnectionUri(int endpoint, const DBINFO& info, std::string* error);
    // Whether two server texts (with their port keys) name the same server.
    static bool sameServer(const DBINFO& info);

    static bool connectDatabases(DBINFO& info, connect_report* report);

    static bool validateSchema(DBINFO& info, int* code);
    static bool collectionKind(const std::string& name, int* kind);
    static bool validateCollection(DBINFO& info, const std::string& name, int kind);
    static void probeReadOnly(DBINFO& info);
    static int32_t modeAfterProbe(int32_t mode, probe_answer answer);

    static bool createSchema(DBINFO& info, int* code);
    static bool createSchemaCollections(DBINFO& info, int* code);

    // The database's collection names; false with the error when they
    // cannot be listed. Sets the legacy-listing flag when the server does
    // not know listCollections.
    static bool listCollectionNames(DBINFO& info, mongoc_database_t* database, std::vector<std::string>* names,
                                    bson_error_t* error);
    static void listDataCollections(DBINFO& info);
    static void listSchemaTables(DBINFO& info);
    static int compareCollections(std::vector<db_table_entry_t>& data, std::vector<db_table_entry_t>& schema);
    static int synchronizeSchema(DBINFO& info, int code);
    static bool insertTable(DBINFO& info, const db_column_list_t& columns, const std::string& collection);
    static bool removeTable(DBINFO& info, const std::string& table);

    static void loadCatalog(DBINFO& info);
    static bool loadViewOnlyCatalog(DBINFO& info, int* code);

    // Sampling.
    static bool sampleCollection(DBINFO& info, const std::string& collection, db_column_list_t* out);
    static void sampleDocument(db_column_list_t& list, const bson_t* document);
    static void addDiscoveredField(db_column_list_t& list, const bson_iter_t* element, const db_path_t* parent);
    static int32_t bsonTypeToSqlType(int bson_type, bool default_wide);
    static int32_t mergeSqlType(int32_t sql_type, int bson_type, bool default_wide);
    static std::string joinPath(const db_path_t& path, char separator);

    // Persistence of one table, named by the current catalog, schema and
    // table of DBINFO.
    static std::vector<db_column_t> loadColumns(DBINFO& info, const std::string& catalog, const std::string& schema,
                                                const std::string& table, std::vector<std::string>* virtual_names);
    static std::vector<db_index_t> loadColumnIndexes(DBINFO& info, const std::string& column);
    static void saveColumns(DBINFO& info, const std::vector<db_column_t>& columns);
    static bool syncIndexes(DBINFO& info, const std::vector<db_column_t>& columns, const std::string& table);
    // The index descriptions of a collection as documents; false when they
    // cannot be listed.
    static bool listIndexes(DBINFO& info, const std::string& collection, std::vector<owned_bson>* out,
                            bson_error_t* error);
    static bool mapIndexKeys(std::vector<db_index_t>& keys, const std::vector<db_column_t>& columns);
    // The key entries of one index description; empty when it has no keys.
    static std::vector<db_index_t> indexKeys(const bson_t* description);
    // These three leave a message for each failure in DBINFO's messages.
    static bool removeIndexes(DBINFO& info, const std::string& table);
    static bool addVirtualTable(DBINFO& info, const std::string& table, const db_column_t& column);
    static bool removeVirtualTables(DBINFO& info);

    // The data sample (value_text.cpp). A view-only table's columns come
    // from a sample of its collection.
    static std::vector<db_column_t> discoverColumns(DBINFO& info, const std::string& table);
    // The text of one value; nullopt for an array, whose text is built into
    // `accumulator` (`position` is its place inside an enclosing array).
    static std::optional<std::string> bsonValueToText(std::string* accumulator, const bson_iter_t* value,
                                                      int position);
    // The value text as the column's SQL type presents it.
    static std::string convertValue(const std::optional<std::string>& text, const bson_iter_t* value,
                                    const db_sample_column_t& column);
    static std::string bytesToHex(const uint8_t* bytes, size_t count, const char* prefix);
    // The collection of an SQL table; empty when the schema does not know it.
    static std::string resolveCollectionName(const DBINFO& info, const std::string& database,
                                             const std::string& table);
    // The sample rows of a table: one text per sample column, at most the
    // preview size of rows, each text cut to the display width.
    static std::vector<std::vector<std::string>> tableSample(DBINFO& info, const std::vector<db_sample_column_t>& columns,
                                                             const std::string& catalog, const std::string& table);
    // The sample rows of the current virtual table: id, position, element.
    static std::vector<std::vector<std::string>> virtualTableSample(DBINFO& info, const std::string& id_field,
                                                                    const std::string& array_field);
};
