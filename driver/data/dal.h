// The data-access layer's chief header: the multiplexor that routes every
// request over a connection's back-ends, and the engine's diagnostic post
// and service callback the back-ends receive.
#pragma once

#include "kdx_interface.h"

#include <atomic>
#include <cstdint>

void DALPostDiagnostic(void* engine_handle, const DiagState& state, int32_t native_error, const char* component,
                       const char* message);

// The one engine function every back-end receives in KDXAllocHandle. The
// credentials of kind 10 go to the caller only, never to a log.
void DALServiceCallback(int32_t kind, DALServiceRequest* request);

// The connection's data-access object; its back-ends exist between connect
// and disconnect.
struct DALHandle {
    Connection* connection;
    int32_t count; // DAL_BACKEND_COUNT once opened
    KDXDriver** drivers; // an entry may be empty
    int32_t in_transaction;
    // Set when a back-end reported the link to its server lost (08S01),
    // from whichever thread ran the call; cleared when the back-ends close.
    std::atomic<int32_t> link_lost;
};

// 1 once a back-end of the connection has lost its server (SQL_CD_TRUE).
int32_t dal_link_lost(const DALHandle* dal);

// Catalog kinds of a DALIterator's rows.
enum DALCatalogKind : int32_t {
    DAL_KIND_NONE = 0,
    DAL_KIND_TABLES = 1,
    DAL_KIND_COLUMNS = 2,
    DAL_KIND_STATISTICS = 3,
    DAL_KIND_SPECIAL_COLUMNS = 4,
    DAL_KIND_PRIMARY_KEYS = 5,
    DAL_KIND_PRIVILEGES = 6,
    DAL_KIND_FOREIGN_KEYS = 7,
};

// One result multiplexed over the back-ends (C heap); a back-end's own
// iterator is opened only when first needed.
struct DALIterator {
    DALHandle* dal;
    void* statement; // the engine handle; diagnostics go there
    KDXBackendIterator* iterators[DAL_BACKEND_COUNT];
    int32_t pending[DAL_BACKEND_COUNT];
    // Per back-end: 0 active; anything else, this iterator's multi-back-end
    // fetches skip it. The iterator's own: the statements of a connection
    // share its back-ends, and one statement's catalog call must not hide
    // a back-end from another's open result.
    int32_t status[DAL_BACKEND_COUNT];
    int32_t current;
    int32_t single;
    int32_t kind;
    int32_t timeout;
    int32_t end_of_data;
};

// Connection life.
int32_t DALAllocate(Connection* connection, DALHandle** out);
int32_t DALOpen(DALHandle* dal, con_str* attributes, void* window);
int32_t DALClose(DALHandle* dal);
void DALFreeDrivers(DALHandle* dal);
// The keyword list DALOpen gives the MongoDB back-end, in the connection's
// memory: the seed pair and the attributes' values of the back-end's keys.
// 0, or -1 when it cannot be made.
int32_t dal_backend_keywords(Connection* connection, con_str* attributes, con_str** out);

// Table and column descriptions.
int32_t DALGetTableInfo(void* engine, DALHandle* dal, const char* link, const KDXQualifiedName& name,
                        KDXTableInfo* out);
int32_t DALGetColumnInfo(void* engine, DALHandle* dal, const KDXQualifiedName& name, int32_t column_count,
                         KDXColumnInfo* out, KDXTableInfo* table_info);
int32_t DALGetPKInfo(void* engine, DALHandle* dal, const KDXQualifiedName& name, int32_t flag,
                     KDXKeyDescription* out_key, KDXTableInfo* table_info, KDXColumnInfo* columns);
// What the table's back-end supports: 0 with its answer in *out, or
// KDX_NO_DATA (the back-end has no KDXGetInfo) and any other failure with
// *out holding the defaults, which are then the answer to go by.
int32_t DALGetInfo(DALIterator* it, KDXTableInfo* table, KDXSupport* out);

// Iterators.
DALIterator* DALOpenIterator(void* engine, DALHandle* dal);
void DALSetTimeout(DALIterator* it, int32_t seconds);
void DALResetIterator(DALIterator* it);
void DALCloseIterator(DALIterator* it);
int32_t DALFetch(DALIterator* it);
int32_t DALGetData(DALIterator* it, int32_t column, int32_t c_type, void* buffer, int64_t buffer_length,
                   int64_t* length_or_indicator);
// The back-end of the iterator's current table held for a run of DALGetData
// calls on the current row (KDXHoldIterator); DALReleaseRow gives it back.
// A back-end without the operation holds nothing, and DALGetData works as
// well outside a hold as in one.
struct DALRowHold {
    KDXDriver* driver = nullptr;
    KDXBackendIterator* iterator = nullptr;
};
DALRowHold DALHoldRow(DALIterator* it);
void DALReleaseRow(DALRowHold* hold);
// Cells of the iterator's current row read straight into their buffers
// (KDXGetCells); the cells not done are left for DALGetData. Within a hold
// or outside one.
int32_t DALGetCells(DALIterator* it, KDXCell* cells, int32_t count);
int32_t DALStartQuery(DALIterator* it, KDXTableInfo* table, KDXColumnInfo* columns, void* executor_word,
                      int32_t restriction_count, ScanRestriction** restrictions);

// Catalog functions; rows are read with DALFetch and DALGetData.
int32_t DALTables(DALIterator* it, const CatalogArgs& args);
int32_t DALColumns(DALIterator* it, const CatalogArgs& args);
int32_t DALColumnPrivileges(DALIterator* it, const CatalogArgs& args);
int32_t DALPrimaryKeys(DALIterator* it, const CatalogArgs& args);
int32_t DALTablePrivileges(DALIterator* it, const CatalogArgs& args);
int32_t DALSpecialColumns(DALIterator* it, const CatalogArgs& args);
// backend -1 asks every back-end; another index asks that back-end alone.
int32_t DALStatistics(DALIterator* it, const CatalogArgs& args, int32_t backend);
int32_t DALForeignKeys(DALIterator* it, const CatalogArgs& args);
int32_t DALProcedures(DALIterator* it, const CatalogArgs& args);
int32_t DALProcedureColumns(DALIterator* it, const CatalogArgs& args);
int32_t DALGetTypeInfo(DALIterator* it, int32_t sql_type);

// Row operations on the table's own back-end. The executor words the
// back-ends do not read are accepted and not passed on.
int32_t DALFetchRow(DALIterator* it, KDXTableInfo* table, KDXColumnInfo* columns, int32_t key_count,
                    KDXColumnValue* keys, intptr_t executor_word1, void* executor_word2);
int32_t DALInsert(DALIterator* it, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                  int32_t* row_count, intptr_t executor_word);
// Whether the table's back-end queues inserts (KDXQueueInsert); 1 or 0.
int32_t DALQueuesInserts(DALIterator* it, KDXTableInfo* table);
int32_t DALQueueInsert(DALIterator* it, KDXTableInfo* table, int32_t value_count, KDXColumnValue* values,
                       int32_t* full);
int32_t DALSendInserts(DALIterator* it, KDXTableInfo* table, int32_t* written, int32_t* refused);
int32_t DALDeleteRow(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                     int32_t* row_count);
int32_t DALUpdateRow(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                     int32_t value_count, KDXColumnValue* values, int32_t* row_count, intptr_t executor_word);
// KDXQueueChange and KDXSendChanges on the table's back-end; where it has
// none, nothing is queued (*queued 0) and a send changes nothing.
int32_t DALQueueChange(DALIterator* it, KDXTableInfo* table, int32_t key_count, KDXColumnValue* keys,
                       int32_t value_count, KDXColumnValue* values, int32_t* queued, int32_t* full);
int32_t DALSendChanges(DALIterator* it, KDXTableInfo* table, int32_t* changed, int32_t* retry, int32_t* retry_count,
                       int32_t* unsure);
// KDXChangeMany on the table's back-end; KDX_NO_DATA where it has none.
int32_t DALChangeMany(DALIterator* it, KDXTableInfo* table, int32_t restriction_count,
                      ScanRestriction** restrictions, int32_t value_count, KDXColumnValue* values,
                      int32_t* row_count);
// KDXCountRows on the table's back-end; KDX_NO_DATA where it has none.
int32_t DALCountRows(DALIterator* it, KDXTableInfo* table, int32_t restriction_count,
                     ScanRestriction** restrictions, int64_t* count);
int32_t DALGrant(DALIterator* it, KDXTableInfo* table, void* privilege);
int32_t DALRevoke(DALIterator* it, KDXTableInfo* table, void* privilege);
int32_t DALAddColumn(DALIterator* it, KDXTableInfo* table, int32_t definition_count, ColumnDefinition* definitions);
int32_t DALDropColumn(DALIterator* it, KDXTableInfo* table, const char* column_name, int32_t column_number);

// Table definitions and users, routed by LINK.
int32_t DALCreateTable(DALIterator* it, KDXTableInfo* table, int32_t definition_count, ColumnDefinition* definitions,
                       int32_t key_count, ColumnDefinition* keys, int32_t constraint_count,
                       TableConstraint* constraints);
int32_t DALDropTable(DALIterator* it, KDXTableInfo* table);
int32_t DALCreateIndex(DALIterator* it, KDXTableInfo* table, KDXTableInfo* index, int32_t non_unique,
                       int32_t column_count, IndexColumn* columns);
int32_t DALDropIndex(DALIterator* it, KDXTableInfo* index, KDXTableInfo* table);
int32_t DALCreateUser(DALIterator* it, void* word1, void* word2, const char* link);
int32_t DALDropUser(DALIterator* it, void* word1, void* word2, const char* link);
int32_t DALAddPrimaryKey(DALIterator* it, KDXTableInfo* table, int32_t key_count, ColumnDefinition* keys,
                         intptr_t word1, intptr_t word2);

// Tells every back-end that a statement begins (KDXNewStatement): a table
// description a back-end read for an earlier statement is read again.
void DALNewStatement(void* engine, DALHandle* dal);

// Transactions over every back-end.
int32_t DALStartTransaction(void* engine, DALHandle* dal);
int32_t DALEndTransaction(void* engine, DALHandle* dal, int32_t completion);

int32_t DALPassThrough(DALIterator* it, void* word1, void* word2, int32_t backend, void* word3);

// Long columns: the whole value of the buffer's column of the iterator's
// current row, moved into the buffer's file in blocks of 1024 bytes.
int dal_load_long_column(long_buffer* buffer, DALIterator* it);
int dal_attach_long_column(long_buffer* buffer, DALIterator* it);
int32_t dal_long_buffer_length(long_buffer* buffer);
