// Where the fields a scan's columns read sit in the current document. A
// column's value is found once per document, in a single pass over each
// level of the document that some column reads from (recording every
// field of that level the columns want), not by a search from the
// document's start per column: a row's cost stays linear in its width.
#pragma once

#include <bson/bson.h>

#include <cstdint>

struct KDXTableSchema;
struct kdx_field_map;

// The map of the table's columns that read the document's own fields (a
// virtual table's array index and element columns read the element and
// are not in it). Null when memory ran out.
kdx_field_map* kdx_field_map_new(const KDXTableSchema* table);
void kdx_field_map_free(kdx_field_map* map);

// The document changed: what was found in the last one is forgotten.
void kdx_field_map_forget(kdx_field_map* map);

// The value column `index` (from 0) reads in the document, found as a
// search by name from the start of each level finds it: the first field of
// that name, descending only into a document or an array. False when the
// field is absent or the column is not in the map. The document must be
// the one the map has seen since the last kdx_field_map_forget.
bool kdx_field_map_find(kdx_field_map* map, const bson_t* document, int32_t index, bson_iter_t* out);

// The table the map was made for.
const KDXTableSchema* kdx_field_map_table(const kdx_field_map* map);

// Whether the map holds the column (it may still be absent in a document).
bool kdx_field_map_holds(const kdx_field_map* map, int32_t index);
