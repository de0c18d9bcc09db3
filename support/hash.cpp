// A small string-keyed hash table. Keys are stored by pointer: the caller
// keeps them alive for as long as their items are in the table.
#include "tvsupp.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each character shifts the hash left by two bits, so only the last 16 characters of a key affect
// its bucket; longer keys that differ only before those share a chain. With 53 buckets, "ab" gives
// 97 * 4 + 98 = 486, which falls in bucket 9.
int32_t bucket_of(const char* key, const hash_table* table) {
    uint32_t h = 0;
    // Going through signed char gives bytes above 127 the same value whether the platform's plain
    // char is signed or not.
    for (const char* p = key; *p; ++p) h = h * 4 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return static_cast<int32_t>((h & 0x7fffffffu) % static_cast<uint32_t>(table->bucket_count));
}

bool same_key(const char* a, const char* b) { return a[0] == b[0] && std::strcmp(a, b) == 0; }

} // namespace

TV_API hash_table* tv_make_hash_table(int32_t n) {
    if (n <= 0) n = 53;
    hash_table* table = static_cast<hash_table*>(std::calloc(1, sizeof(hash_table)));
    if (!table) return nullptr;
    table->buckets = static_cast<hash_item**>(std::calloc(static_cast<size_t>(n), sizeof(hash_item*)));
    if (!table->buckets) {
        std::free(table);
        return nullptr;
    }
    table->bucket_count = n;
    return table;
}

TV_API hash_item* tv_find_hash_item(const char* key, hash_table* table) {
    if (!table || !key) return nullptr;
    for (hash_item* item = table->buckets[bucket_of(key, table)]; item; item = item->next) {
        if (same_key(item->key, key)) {
            item->hits++;
            return item;
        }
    }
    return nullptr;
}

// A key already present returns its existing item with data and stored key pointer unchanged. A
// new item joins the end of its chain with null data, which the caller fills in.
TV_API hash_item* tv_add_hash_item(const char* key, hash_table* table) {
    if (!table || !key) return nullptr;
    hash_item** link = &table->buckets[bucket_of(key, table)];
    for (; *link; link = &(*link)->next) {
        if (same_key((*link)->key, key)) return *link;
    }
    hash_item* item = static_cast<hash_item*>(std::calloc(1, sizeof(hash_item)));
    if (!item) return nullptr;
    item->key = key;
    *link = item;
    table->item_count++;
    return item;
}

TV_API hash_item* tv_remove_hash_item(const char* key, hash_table* table) {
    if (!table || !key) return nullptr;
    // Walking by the address of each link lets the first item of a chain be unlinked like any
    // other.
    for (hash_item** link = &table->buckets[bucket_of(key, table)]; *link; link = &(*link)->next) {
        if (same_key((*link)->key, key)) {
            hash_item* item = *link;
            *link = item->next;
            item->next = nullptr;
            table->item_count--;
            // The unlinked item now belongs to the caller; neither it nor its key or data has been
            // freed.
            return item;
        }
    }
    return nullptr;
}

// With free_keys_and_data set, the keys must come from malloc, as must the data when free_data is
// null.
TV_API void tv_flush_hash_table(hash_table* table, hash_free_fn free_data, int free_keys_and_data) {
    if (!table) return;
    for (int32_t b = 0; b < table->bucket_count; ++b) {
        hash_item* item = table->buckets[b];
        while (item) {
            // Read before the item is freed, because the loop still needs it.
            hash_item* next = item->next;
            if (free_keys_and_data) {
                if (free_data) free_data(item->data);
                else std::free(item->data);
                std::free(const_cast<char*>(item->key));
            }
            std::free(item);
            item = next;
        }
        table->buckets[b] = nullptr;
    }
}

// Items still chained are not freed here, so flush the table first.
TV_API void tv_dispose_hash_table(hash_table* table) {
    if (!table) return;
    std::free(table->buckets);
    std::free(table);
}
