// The field map of a scan: the columns' names as a tree of levels, and per
// document the position of each field found at each level.
#include "mg_kdx_fields.h"
#include "mg_kdx.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

using kdx_fields_detail::field_node;
using kdx_fields_detail::guess;

namespace {

// A level's fields need no prediction past this many positions: the
// guesses are kept from the first walk on, and never grow while scanning.
constexpr size_t most_guesses = 4096;

bool reads_element(const KDXSchemaColumn* column) {
    const int32_t type = column->mongo_type;
    return type == -1 || type == -2 || type == -3 || type == -4;
}

// Walks one level of the document once, keeping the first field of each
// name a column wants there; stops when every such name is found.
void walk(kdx_field_map* map, int32_t level, const bson_t* document) {
    field_node& parent = map->nodes[static_cast<size_t>(level)];
    parent.walked_in = map->pass;
    bson_iter_t it;
    if (level == 0) {
        if (!bson_iter_init(&it, document)) return;
    } else if (!(BSON_ITER_HOLDS_DOCUMENT(&parent.value) || BSON_ITER_HOLDS_ARRAY(&parent.value)) ||
               !bson_iter_recurse(&parent.value, &it)) {
        return;
    }
    int32_t left = parent.child_count;
    // Nothing below changes the vectors: their storage is read once.
    field_node* const nodes = map->nodes.data();
    guess* const order = parent.order.data();
    const size_t guesses = parent.order.size();
    const uint64_t pass = map->pass;
    for (size_t position = 0; left > 0 && bson_iter_next(&it); ++position) {
        // The key ends where the value starts, past its terminator.
        const char* key = bson_iter_key_unsafe(&it);
        const uint32_t key_length = it.d1 - it.key - 1;
        int32_t match = -1;
        guess* expected = position < guesses ? &order[position] : nullptr;
        if (expected && expected->node >= 0 && expected->length == key_length) {
            // Names are short: compared in place rather than by a call.
            const char* name = expected->name;
            uint32_t i = 0;
            while (i < key_length && name[i] == key[i]) ++i;
            if (i == key_length) match = expected->node;
        }
        if (match < 0) {
            const auto found = parent.by_name.find(std::string_view(key, key_length));
            if (found != parent.by_name.end()) match = found->second;
            if (expected) {
                expected->node = match;
                expected->length = match >= 0 ? key_length : 0;
                expected->name = match >= 0 ? nodes[match].name.data() : nullptr;
            }
        }
        if (match < 0) continue;
        field_node& child = nodes[match];
        if (child.found_in == pass) continue; // a later field of a name already found
        child.found_in = pass;
        child.value = it;
        --left;
    }
}

} // namespace

// Whether the node's field is in the document, walking each level on its
// way at most once per document.
bool kdx_field_map_resolve(kdx_field_map* map, int32_t node, const bson_t* document) {
    const field_node& n = map->nodes[static_cast<size_t>(node)];
    if (n.found_in == map->pass) return true;
    const int32_t parent = n.parent;
    if (parent > 0 && !kdx_field_map_resolve(map, parent, document)) return false;
    if (map->nodes[static_cast<size_t>(parent)].walked_in != map->pass) walk(map, parent, document);
    return n.found_in == map->pass;
}

namespace {

// The node of a name below `parent`, added when new.
int32_t child_of(kdx_field_map* map, std::map<std::pair<int32_t, std::string>, int32_t>& index, int32_t parent,
                 const char* name) {
    auto key = std::make_pair(parent, std::string(name));
    const auto found = index.find(key);
    if (found != index.end()) return found->second;
    const int32_t node = static_cast<int32_t>(map->nodes.size());
    map->nodes.emplace_back();
    map->nodes.back().name = name;
    map->nodes.back().parent = parent;
    map->nodes[static_cast<size_t>(parent)].child_count++;
    index.emplace(std::move(key), node);
    return node;
}

} // namespace

kdx_field_map* kdx_field_map_new(const KDXTableSchema* table) {
    try {
        auto* map = new kdx_field_map;
        try {
            map->table = table;
            map->nodes.emplace_back(); // the document
            std::map<std::pair<int32_t, std::string>, int32_t> index;
            const int32_t count = table ? table->column_count : 0;
            map->column_node.assign(static_cast<size_t>(count > 0 ? count : 0), -1);
            for (int32_t i = 0; i < count; ++i) {
                const KDXSchemaColumn* column = table->columns[i].get();
                if (!column || reads_element(column)) continue;
                int32_t node = 0;
                if (!column->path.empty()) {
                    for (const std::string& component : column->path)
                        node = child_of(map, index, node, component.c_str());
                } else if (column->mongo_name) {
                    node = child_of(map, index, 0, column->mongo_name);
                }
                if (node > 0) map->column_node[static_cast<size_t>(i)] = node;
            }
            // The names are viewed in place: the nodes do not move from here on.
            for (size_t i = 1; i < map->nodes.size(); ++i) {
                field_node& parent = map->nodes[static_cast<size_t>(map->nodes[i].parent)];
                parent.by_name.emplace(map->nodes[i].name, static_cast<int32_t>(i));
            }
            for (field_node& n : map->nodes)
                if (n.child_count > 0)
                    n.order.assign(std::min(most_guesses, static_cast<size_t>(n.child_count) * 2 + 8), guess{});
        } catch (...) {
            delete map;
            throw;
        }
        return map;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void kdx_field_map_free(kdx_field_map* map) { delete map; }

void kdx_field_map_deleter::operator()(kdx_field_map* map) const noexcept { kdx_field_map_free(map); }

const KDXTableSchema* kdx_field_map_table(const kdx_field_map* map) { return map ? map->table : nullptr; }

void kdx_field_map_forget(kdx_field_map* map) {
    if (map) ++map->pass;
}

bool kdx_field_map_holds(const kdx_field_map* map, int32_t index) {
    return map && index >= 0 && static_cast<size_t>(index) < map->column_node.size() &&
           map->column_node[static_cast<size_t>(index)] > 0;
}

bool kdx_field_map_find(kdx_field_map* map, const bson_t* document, int32_t index, bson_iter_t* out) {
    const bson_iter_t* found = kdx_field_map_at(map, document, index);
    if (!found) return false;
    *out = *found;
    return true;
}
