// Owned libmongoc and libbson objects: each released by its own destroy
// function when the owner leaves scope, so no exit path can leak one or
// release it twice. Used by the functions that make and finish with an
// object and by the records that keep one past a call (the iterator).
#ifndef MG_OWNED_H
#define MG_OWNED_H

#include <mongoc/mongoc.h>

#include <memory>

struct mg_bson_deleter {
    void operator()(bson_t* object) const noexcept { bson_destroy(object); }
};
struct mg_cursor_deleter {
    void operator()(mongoc_cursor_t* object) const noexcept { mongoc_cursor_destroy(object); }
};
struct mg_collection_deleter {
    void operator()(mongoc_collection_t* object) const noexcept { mongoc_collection_destroy(object); }
};
struct mg_database_deleter {
    void operator()(mongoc_database_t* object) const noexcept { mongoc_database_destroy(object); }
};
struct mg_client_deleter {
    void operator()(mongoc_client_t* object) const noexcept { mongoc_client_destroy(object); }
};
struct mg_uri_deleter {
    void operator()(mongoc_uri_t* object) const noexcept { mongoc_uri_destroy(object); }
};
struct mg_read_prefs_deleter {
    void operator()(mongoc_read_prefs_t* object) const noexcept { mongoc_read_prefs_destroy(object); }
};
struct mg_bulk_deleter {
    void operator()(mongoc_bulk_operation_t* object) const noexcept { mongoc_bulk_operation_destroy(object); }
};

// A document from bson_new()/bson_copy(), or one on the stack that was
// initialised (BSON_INITIALIZER, bson_init, or a command reply, which
// libmongoc initialises on success and failure alike): bson_destroy frees
// only what the document itself allocated.
// The alignment attribute bson_t carries means nothing to a pointer owner.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
using owned_bson = std::unique_ptr<bson_t, mg_bson_deleter>;
#pragma GCC diagnostic pop
using owned_cursor = std::unique_ptr<mongoc_cursor_t, mg_cursor_deleter>;
using owned_collection = std::unique_ptr<mongoc_collection_t, mg_collection_deleter>;
using owned_database = std::unique_ptr<mongoc_database_t, mg_database_deleter>;
using owned_client = std::unique_ptr<mongoc_client_t, mg_client_deleter>;
using owned_uri = std::unique_ptr<mongoc_uri_t, mg_uri_deleter>;
using owned_read_prefs = std::unique_ptr<mongoc_read_prefs_t, mg_read_prefs_deleter>;
using owned_bulk = std::unique_ptr<mongoc_bulk_operation_t, mg_bulk_deleter>;

#endif
