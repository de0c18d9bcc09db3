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

// Where a field stands in its level, as an iterator on it holds it (type
// at `off`, key just past it, value at `d1`).
struct place {
    uint32_t off;
    uint32_t d1;
    uint32_t d2;
    uint32_t d3;
    uint32_t d4;
    uint32_t next;
};

// A level's fields need no prediction past this many positions: the
// guesses grow with the widest stretch of a level a walk has gone through,
// up to here. Past it, or once a level's keys fill `most_spelled` bytes, a
// field's name is looked up by its hash, as it would be without a guess.
constexpr size_t most_guesses = 4096;
constexpr size_t most_spelled = 64 * 1024;

bool reads_element(const KDXSchemaColumn* column) {
    const int32_t type = column->mongo_type;
    return type == -1 || type == -2 || type == -3 || type == -4;
}

// A level's step by the library itself, from `*position`: where the field
// stands, as bson_iter_next leaves an iterator on it. False where the
// library's iteration ends (the level's end, or a field it refuses).
[[gnu::noinline]] bool library_step(const uint8_t* data, uint32_t len, uint32_t* position, place* at) {
    bson_iter_t it{};
    it.raw = data;
    it.len = len;
    it.next_off = *position;
    if (!bson_iter_next(&it)) return false;
    *at = place{it.off, it.d1, it.d2, it.d3, it.d4, it.next_off};
    *position = it.next_off;
    return true;
}

// Whether the key at `o` is the one `expected` holds, whose bytes stand in
// `spelled` (read only for a key not compared as a word).
inline bool named_as(const uint8_t* data, uint32_t len, uint32_t o, const guess& expected, const std::string& spelled) {
    const uint32_t length = expected.length;
    if (expected.mask && len - o >= sizeof(uint64_t)) {
        // A short key and its terminator, compared as one word.
        uint64_t word;
        std::memcpy(&word, data + o, sizeof word);
        return (word & expected.mask) == expected.word;
    }
    if (length < len - o && data[o + length] == 0) {
        const char* name = spelled.data() + expected.spelled_at;
        uint32_t i = 0;
        while (i < length && static_cast<char>(data[o + i]) == name[i]) ++i;
        return i == length;
    }
    return false;
}

// Where a value of the types rows mostly hold, at `o`, ends (0: the type
// is another, or the value one the library might refuse), and where a
// text's bytes start.
inline uint32_t value_end(const uint8_t* data, uint32_t len, uint8_t type, uint32_t o, uint32_t* text) {
    uint32_t next = 0;
    switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_DATE_TIME:
    case BSON_TYPE_INT64: next = o + 8; break;
    case BSON_TYPE_INT32: next = o + 4; break;
    // An _id's usual type and a NULL: fixed sizes, read (if at all) at d1.
    case BSON_TYPE_OID: next = o + 12; break;
    case BSON_TYPE_NULL: next = o; break;
    case BSON_TYPE_BOOL:
        if (o >= len || data[o] > 1) return 0;
        next = o + 1;
        break;
    case BSON_TYPE_UTF8: {
        if (len - o <= 4) return 0;
        uint32_t size;
        std::memcpy(&size, data + o, sizeof size);
        size = BSON_UINT32_FROM_LE(size);
        if (size == 0 || size > len - o - 4 || data[o + 4 + size - 1] != 0) return 0;
        *text = o + 4;
        next = o + 4 + size;
        break;
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
        if (len - o <= 4) return 0;
        uint32_t size;
        std::memcpy(&size, data + o, sizeof size);
        size = BSON_UINT32_FROM_LE(size);
        if (size < 5 || size > len - o) return 0;
        next = o + size;
        break;
    }
    default: return 0;
    }
    return next < len ? next : 0;
}

// bson_iter_next's step, taken here for the types value_end knows: the
// library's call costs more than all the rest of a walk. It leaves `*at`
// as the library's step leaves an iterator's fields (the accessors read
// them), and hands every other type, and every element the library might
// refuse, to the library itself, still standing where it stood. `*named`
// tells whether the key is the one `expected` holds (null: none), which
// the key's own reading finds out at no further cost.
inline bool step(const uint8_t* data, uint32_t len, uint32_t* position, place* at, const guess* expected,
                 const std::string& spelled, bool* named) {
    *named = false;
    const uint32_t start = *position;
    if (start >= len) return library_step(data, len, position, at);
    uint32_t o = start + 1;
    if (expected) *named = named_as(data, len, o, *expected, spelled);
    if (*named) {
        o += expected->length;
    } else {
        while (o < len && data[o]) ++o;
        if (o >= len) return library_step(data, len, position, at);
    }
    ++o; // past the key's terminator: the value
    uint32_t text = 0;
    const uint32_t next = value_end(data, len, data[start], o, &text);
    if (!next) return library_step(data, len, position, at);
    *at = place{start, o, text, 0, 0, next};
    *position = next;
    return true;
}

// Keeps `length` bytes of `key` as the guess's key, in its own room in
// the level's `spelled` when they fit there. False when the level's keys
// have no more room, or memory ran out: the guess is then left unset.
bool spell(field_node& parent, guess& expected, const char* key, uint32_t length) {
    if (length > expected.room) {
        const size_t at = parent.spelled.size();
        if (length > most_spelled - at) return false;
        try {
            parent.spelled.append(key, length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        expected.spelled_at = static_cast<uint32_t>(at);
        expected.room = length;
    } else if (length > 0) {
        std::memcpy(&parent.spelled[expected.spelled_at], key, length);
    }
    expected.length = length;
    return true;
}

// The node of the field standing at `at` in `data`, by its name (-1: no
// column's), its key kept as the guess of its position when there is one.
// Out of the walk's loop, whose every other field costs less than this
// call: the loop keeps its state in registers.
[[gnu::noinline]] int32_t learn(field_node& parent, guess* expected, const uint8_t* data, const place& at) {
    // The key follows the type byte and ends where the value starts, past
    // its terminator.
    const char* key = reinterpret_cast<const char*>(data + at.off + 1);
    const uint32_t key_length = at.d1 - at.off - 2;
    int32_t match = -1;
    const auto found = parent.by_name.find(std::string_view(key, key_length));
    if (found != parent.by_name.end()) match = found->second;
    if (expected) {
        expected->node = -1;
        expected->word = expected->mask = 0;
        if (spell(parent, *expected, key, key_length)) {
            expected->node = match >= 0 ? match : 0;
            if (key_length < sizeof(uint64_t)) {
                // The key with its terminator, and which bytes of a word
                // read at a key they fill.
                const uint8_t ones[sizeof(uint64_t)] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
                std::memcpy(&expected->word, key, key_length + 1);
                std::memcpy(&expected->mask, ones, key_length + 1);
            }
        }
    }
    return match;
}

// Keeps the field of `child`'s name standing at `at` in the level `raw`,
// unless an earlier field of the name did in this pass: 1 when kept. The
// iterator is written field by field as bson_iter_next leaves it (rather
// than copied whole from one of the walk's own).
inline int32_t keep(field_node& child, const uint8_t* raw, uint32_t len, const place& at, uint64_t pass) {
    if (child.found_in == pass) return 0;
    child.found_in = pass;
    bson_iter_t& it = child.value;
    it.raw = raw;
    it.len = len;
    it.off = it.type = at.off;
    it.key = at.off + 1;
    it.d1 = at.d1;
    it.d2 = at.d2;
    it.d3 = at.d3;
    it.d4 = at.d4;
    it.next_off = at.next;
    it.err_off = 0;
    return 1;
}

// A step of a level's walk: where the next field starts (0: the level ends
// here) and whether a field was kept.
struct stepped {
    uint32_t next;
    int32_t kept;
};

// The walk's step for a field not where the guess put it, or of a type
// the walk's own step leaves to the library (the guessed field among
// them: inline, it costs no call).
inline stepped general_step(field_node& parent, field_node* nodes, guess* expected, const uint8_t* raw, uint32_t size,
                            uint32_t position, uint64_t pass) {
    const bool guessed = expected && expected->node >= 0;
    bool named = false;
    place at;
    if (!step(raw, size, &position, &at, guessed ? expected : nullptr, parent.spelled, &named)) return {0, 0};
    const int32_t match = named ? expected->node : learn(parent, expected, raw, at);
    if (match <= 0) return {position, 0};
    return {position, keep(nodes[match], raw, size, at, pass)};
}

// The level's guesses grown past position `k`, where they end: false when
// they may not grow (a field past them goes unguessed).
[[gnu::noinline]] bool grow_guesses(field_node& parent, size_t k) {
    if (k != parent.order.size() || k >= most_guesses) return false;
    try {
        parent.order.resize(std::min(most_guesses, k * 2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Walks one level of the document once, keeping the first field of each
// name a column wants there; stops when every such name is found.
void walk(kdx_field_map* map, int32_t level, const bson_t* document) {
    // Nothing below changes the nodes: their storage is read once. The
    // level's guesses move only when they grow, where they end.
    field_node* const nodes = map->nodes.data();
    field_node& parent = nodes[level];
    parent.walked_in = map->pass;
    // The level's bytes, as bson_iter_init or bson_iter_recurse would
    // take them: a document's length is its own, and a level's value
    // stands on a field the walk above has checked.
    const uint8_t* raw;
    uint32_t size;
    if (level == 0) {
        if (!document || document->len < 5) return;
        raw = bson_get_data(document);
        size = document->len;
    } else {
        const bson_iter_t& value = parent.value;
        const bson_type_t type = bson_iter_type_unsafe(&value);
        if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return;
        raw = value.raw + value.d1;
        std::memcpy(&size, raw, sizeof size);
        size = BSON_UINT32_FROM_LE(size);
    }
    uint32_t position = 4;
    int32_t left = parent.child_count;
    guess* order = parent.order.data();
    size_t guesses = parent.order.size();
    const uint64_t pass = map->pass;
    for (size_t k = 0; left > 0; ++k) {
        // A level's last byte holds no field: the library's step would end
        // there, and a document without some of the names wanted ends so
        // at every row.
        if (position + 1 >= size) break;
        guess* expected = nullptr;
        if (k < guesses) {
            expected = &order[k];
        } else if (grow_guesses(parent, k)) {
            order = parent.order.data();
            guesses = parent.order.size();
            expected = &order[k];
        }
        // The field the last walk met here, stepped over in place (kept
        // when a column wants it); anything else takes the general step.
        if (expected && expected->node >= 0 && named_as(raw, size, position + 1, *expected, parent.spelled)) {
            const uint32_t value = position + 1 + expected->length + 1;
            uint32_t text = 0;
            const uint32_t next = value_end(raw, size, raw[position], value, &text);
            if (next) {
                if (expected->node > 0)
                    left -= keep(nodes[expected->node], raw, size, place{position, value, text, 0, 0, next}, pass);
                position = next;
                continue;
            }
        }
        const stepped s = general_step(parent, nodes, expected, raw, size, position, pass);
        if (!s.next) break;
        position = s.next;
        left -= s.kept;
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
