// The data-access layer's chief header: the per-connection data-access
// object and the multiplexor's entry points.
#pragma once

#include "odbc.h"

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
