// The data-access layer's chief header: the per-connection data-access
// object, the back-end result codes, the table description a back-end fills,
// the engine's service callback, and the multiplexor's entry points.
#pragma once

#include "odbc.h"

// Back-end results. KDX_ERROR means the diagnostic has been posted already.
enum {
    KDX_SUCCESS = 0,
    KDX_SUCCESS_WITH_INFO = 1,
    KDX_NO_DATA = 2,
    KDX_ERROR = 3,
    KDX_TABLE_NOT_FOUND = 4,
};

enum { KDX_NAME_SIZE = 128 };

// A table as a back-end knows it. The back-end fills the names and counts,
// the multiplexor the owner fields.
struct KDXTableInfo {
    char catalog[KDX_NAME_SIZE];
    char schema[KDX_NAME_SIZE];
    char table[KDX_NAME_SIZE];
    int32_t column_count;
    int32_t key_count;
    int32_t driver;
    int32_t pass_through;
    char link[KDX_NAME_SIZE];
};

// The services the engine offers every back-end through one callback.
enum DALServiceKind : int32_t {
    DAL_SVC_POST_ERROR = 1,
    DAL_SVC_ALLOC = 2,
    DAL_SVC_LONG_LENGTH = 3,
    DAL_SVC_LONG_READ = 4,
    DAL_SVC_LIKE_COMPILE = 5,
    DAL_SVC_EVAL_CONDITION = 6,
    DAL_SVC_TYPE_INFO = 7,
    DAL_SVC_LONG_REWIND = 8,
    DAL_SVC_ATTR_COUNT = 9,
    DAL_SVC_CREDENTIALS = 10,
    DAL_SVC_EVAL_VALUE = 11,
};

struct DALPostErrorRequest {
    void* engine_handle; // an Environment, Connection or Statement
    const char* origin;
    int32_t native_error;
    const char* sqlstate; // a warning when it starts with "01"
    const char* message;  // posted as an argument, never as a format
};

struct DALLongLengthRequest {
    Value* value;
    int32_t total_length; // out
};

struct DALServiceRequest {
    union {
        DALPostErrorRequest post_error;
        DALLongLengthRequest long_length;
    };
};

typedef void (*DALServiceCallback)(int32_t kind, DALServiceRequest* request);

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
// Opens the back-ends for the connection's keywords. KDX_SUCCESS,
// KDX_SUCCESS_WITH_INFO, or KDX_ERROR with the diagnostic posted on the
// connection; after a failure nothing stays open.
int DALOpen(DALHandle* dal, con_str* attributes, void* window);
// Disconnects and frees every back-end; 0.
int DALClose(DALHandle* dal);
// Commits (0) or rolls back (1) on every back-end; a KDX result code.
int DALEndTransaction(void* engine_handle, DALHandle* dal, int32_t completion);

// The engine's service callback handed to every back-end.
void dal_service_callback(int32_t kind, DALServiceRequest* request);
