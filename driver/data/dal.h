// The data-access layer's chief header: the per-connection data-access
// object and the multiplexor's entry points.
#pragma once

#include "odbc.h"

// Results of the back-end operations and of the multiplexor calls made over
// them.
enum {
    KDX_SUCCESS = 0,
    KDX_SUCCESS_WITH_INFO = 1,
    KDX_NO_DATA = 2,
    KDX_ERROR = 3, // the diagnostic is already posted
    KDX_TABLE_NOT_FOUND = 4,
};

// The connection's data-access object. It exists for the connection's whole
// life; its back-ends only between connect and disconnect.
struct DALHandle {
    Connection* connection;
    mem_handle* memory;
    int32_t backend_count;
    void* backends;
};

// Makes the data-access object in the connection's memory; 0, or -1 when
// memory runs out (nothing posted: the caller posts HY001).
int DALAllocate(Connection* connection, DALHandle** out);

// Transactions on every present back-end, for the connection state machine.
// `handle` is the engine handle a back-end posts its diagnostics on;
// completion 0 commits, 1 rolls back. A KDX_ result.
int DALStartTransaction(void* handle, DALHandle* dal);
int DALEndTransaction(void* handle, DALHandle* dal, int32_t completion);
