// Where the fields a scan's columns read sit in the current document. A
// column's value is found once per document, in a single pass over each
// level of the document that some column reads from (recording every
// field of that level the columns want), not by a search from the
// document's start per column: a row's cost stays linear in its width.
#pragma once

#include <bson/bson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct KDXTableSchema;

namespace kdx_fields_detail {

// The key a level's walk expects at one position, from the last walk of
// that level that met a field there, and the node of its name: 0 for a
// key no column reads, -1 for no guess. Documents of one collection mostly
// share their field order, so the guess spares the hash of nearly every
// key, the keys no column wants (most of a wide document's) as much as the
// others: such a field is stepped over on a compare.
struct guess {
    int32_t node = -1;
    uint32_t length = 0;
    // The key's bytes in the level's `spelled`: the guess's own room there,
    // reused by any key no longer than the longest it has held.
    uint32_t spelled_at = 0;
    uint32_t room = 0;
    // A key shorter than a word: its bytes and terminator as a word is read
    // from a key, and the bytes they fill (0: longer keys).
    uint64_t word = 0;
    uint64_t mask = 0;
};

// One field name at one level; node 0 stands for the document itself.
struct field_node {
    std::string name;
    int32_t parent = -1;
    int32_t child_count = 0;
    // The level's fields by name, for a field not where the last document
    // of this shape had it.
    std::unordered_map<std::string_view, int32_t> by_name;
    std::vector<guess> order;
    std::string spelled;    // the guesses' keys
    uint64_t found_in = 0;  // the document (pass) in which `value` was found
    uint64_t walked_in = 0; // the pass that walked this level
    bson_iter_t value;
};

} // namespace kdx_fields_detail

struct kdx_field_map {
    const KDXTableSchema* table = nullptr;
    std::vector<kdx_fields_detail::field_node> nodes;
    std::vector<int32_t> column_node; // per column; -1: not in the map
    uint64_t pass = 1;
};

// The map of the table's columns that read the document's own fields (a
// virtual table's array index and element columns read the element and
// are not in it). Null when memory ran out.
kdx_field_map* kdx_field_map_new(const KDXTableSchema* table);
void kdx_field_map_free(kdx_field_map* map);

// The document changed: what was found in the last one is forgotten.
// Inline: every fetch of a scan calls it.
inline void kdx_field_map_forget(kdx_field_map* map) {
    if (map) ++map->pass;
}

// The value column `index` (from 0) reads in the document, found as a
// search by name from the start of each level finds it: the first field of
// that name, descending only into a document or an array. False when the
// field is absent or the column is not in the map. The document must be
// the one the map has seen since the last kdx_field_map_forget.
bool kdx_field_map_find(kdx_field_map* map, const bson_t* document, int32_t index, bson_iter_t* out);
// kdx_field_map_find's value where the map keeps it (valid until the map
// walks another document), or null. A value already found in this
// document costs a look at its node.
bool kdx_field_map_resolve(kdx_field_map* map, int32_t node, const bson_t* document);
inline const bson_iter_t* kdx_field_map_at(kdx_field_map* map, const bson_t* document, int32_t index) {
    if (!map || !document || index < 0 || static_cast<size_t>(index) >= map->column_node.size()) return nullptr;
    const int32_t node = map->column_node[static_cast<size_t>(index)];
    if (node <= 0) return nullptr;
    kdx_fields_detail::field_node& n = map->nodes[static_cast<size_t>(node)];
    if (n.found_in == map->pass || kdx_field_map_resolve(map, node, document)) return &n.value;
    return nullptr;
}

// The table the map was made for.
const KDXTableSchema* kdx_field_map_table(const kdx_field_map* map);

// Whether the map holds the column (it may still be absent in a document).
bool kdx_field_map_holds(const kdx_field_map* map, int32_t index);
