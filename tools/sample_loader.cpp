// Loads the demo's sample data: a few collections with nested documents and
// arrays. Usage: tvmg_sample_loader URI DATABASE. The database is dropped
// first, so the loader can run again at any time.
#include <mongoc/mongoc.h>

#include <cstdio>

namespace {

// Fills a MongoDB database from a table that pairs a collection name with one document as JSON
// text. main connects, drops the target database, then parses and inserts the entries in table
// order. A single status variable carries the outcome: the first failure prints its reason, stops
// further inserts and becomes exit code 1, while wrong usage exits with 2 before the driver is
// started.
struct sample {
    const char* collection;
    const char* json;
};

// Orders refer to the other entries by value: customer_id to a customer's _id, sku to a product's.
// Totals are written out by hand, so keep them in step with the items: 2 x 24.5 + 1 x 9.99 =
// 58.99. {"$date": ...} is extended JSON and is stored as a date, not as a nested document.
const sample samples[] = {
    {"customers", R"json({"_id": 1, "name": "Ada Lovelace", "address": {"street": "12 St James's Square", "city": "London", "zip": "SW1Y 4JH"}, "tags": ["vip", "newsletter"], "since": {"$date": "2019-03-01T09:00:00Z"}})json"},
    {"customers", R"json({"_id": 2, "name": "Alan Turing", "address": {"street": "Sherborne Road", "city": "Wilmslow", "zip": "SK9 1AA"}, "tags": ["newsletter"], "since": {"$date": "2020-06-23T12:30:00Z"}})json"},
    {"customers", R"json({"_id": 3, "name": "Grace Hopper", "address": {"street": "Broad Street", "city": "Arlington", "zip": "22201"}, "tags": [], "since": {"$date": "2021-12-09T08:15:00Z"}})json"},
    {"products", R"json({"_id": "P-100", "name": "Slide rule", "price": 24.5, "dimensions": {"w": 30, "h": 4, "d": 1}, "categories": ["tools", "vintage"]})json"},
    {"products", R"json({"_id": "P-200", "name": "Punched cards (box)", "price": 9.99, "dimensions": {"w": 19, "h": 9, "d": 10}, "categories": ["supplies"]})json"},
    {"products", R"json({"_id": "P-300", "name": "Difference engine kit", "price": 1200.0, "dimensions": {"w": 200, "h": 150, "d": 80}, "categories": ["tools", "kits"]})json"},
    {"orders", R"json({"_id": 1001, "customer_id": 1, "placed": {"$date": "2024-01-15T10:00:00Z"}, "status": "shipped", "items": [{"sku": "P-100", "qty": 2, "price": 24.5}, {"sku": "P-200", "qty": 1, "price": 9.99}], "total": 58.99})json"},
    {"orders", R"json({"_id": 1002, "customer_id": 2, "placed": {"$date": "2024-02-02T16:45:00Z"}, "status": "open", "items": [{"sku": "P-300", "qty": 1, "price": 1200.0}], "total": 1200.0})json"},
    {"orders", R"json({"_id": 1003, "customer_id": 1, "placed": {"$date": "2024-03-20T08:05:00.250Z"}, "status": "open", "items": [{"sku": "P-200", "qty": 5, "price": 9.99}], "total": 49.95, "note": {"gift": true, "message": "Happy birthday"}})json"},
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URI DATABASE\n", argv[0]);
        return 2;
    }
    // Has to come before any other driver call and is paired with mongoc_cleanup at the end, which
    // every path from here reaches.
    mongoc_init();
    // The test server's missing session commands would only add noise.
    mongoc_log_set_handler(nullptr, nullptr);
    int status = 0;
    bson_error_t error;
    mongoc_uri_t* uri = mongoc_uri_new_with_error(argv[1], &error);
    // With a bad URI no client is tried, so error still holds the URI's own message and one check
    // of client covers both failures.
    mongoc_client_t* client = uri ? mongoc_client_new_from_uri_with_error(uri, &error) : nullptr;
    if (!client) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.message);
        status = 1;
    } else {
        mongoc_database_t* database = mongoc_client_get_database(client, argv[2]);
        // A drop refused with code 26 does not stop the load; any other failure sets status, and
        // the loop below then inserts nothing.
        if (!mongoc_database_drop_with_opts(database, nullptr, &error) && error.code != 26) {
            std::fprintf(stderr, "%s: dropping %s: %s\n", argv[0], argv[2], error.message);
            status = 1;
        }
        for (const sample& s : samples) {
            if (status) break;
            // The length -1 tells the parser that the text ends at its NUL.
            bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(s.json), -1, &error);
            mongoc_collection_t* collection = mongoc_database_get_collection(database, s.collection);
            // If parsing failed, the insert is skipped and error holds the parser's message;
            // otherwise it holds the insert's.
            if (!document || !mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error)) {
                std::fprintf(stderr, "%s: %s: %s\n", argv[0], s.collection, error.message);
                status = 1;
            }
            mongoc_collection_destroy(collection);
            if (document) bson_destroy(document);
        }
        // With status still 0 the loop went through the whole table, so its size, 9, is the number
        // inserted.
        if (!status) std::printf("loaded %zu documents into %s\n", sizeof samples / sizeof samples[0], argv[2]);
        // The collections and the database handle come from the client, so they are released
        // before it.
        mongoc_database_destroy(database);
        mongoc_client_destroy(client);
    }
    // Outside the else branch because a valid URI can exist even when no client could be made from
    // it.
    if (uri) mongoc_uri_destroy(uri);
    mongoc_cleanup();
    return status;
}
