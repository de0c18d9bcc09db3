// Cursor names: each connection's list of the statements that carry one,
// and the names generated for statements that were given none. The list has
// no lock of its own: every caller holds its connection's lock (the driver's
// entry guard, or a statement's worker running a job).
#include "tvsupp.h"

#include <cstdio>
#include <cstring>

namespace {

tv_cursor_name* entry_of(ListElement* e) { return static_cast<tv_cursor_name*>(ListData(e)); }

ListElement* find_by_name(tv_cursor_list* cursors, const char* name) {
    if (!cursors || !name) return nullptr;
    for (ListElement* e = ListFirst(cursors->entries); e; e = ListNext(e)) {
        tv_cursor_name* entry = entry_of(e);
        if (entry && std::strcmp(entry->name, name) == 0) return e;
    }
    return nullptr;
}

void set_name(tv_cursor_name* cursor, const char* name) {
    std::snprintf(cursor->name, sizeof cursor->name, "%s", name ? name : "");
}

} // namespace

TV_API char* get_cursor_name(tv_cursor_name* cursor) { return cursor ? cursor->name : nullptr; }

TV_API void* get_stmt_by_cursor(tv_cursor_name* cursor, const char* name) {
    ListElement* e = cursor ? find_by_name(cursor->cursors, name) : nullptr;
    return e ? entry_of(e)->statement : nullptr;
}

TV_API int insert_cursor_name(tv_cursor_name* cursor, const char* name) {
    if (!cursor || !cursor->cursors) return -1;
    tv_cursor_list* cursors = cursor->cursors;

    // A statement holds one entry at most: one left behind would point at
    // the statement after it is freed.
    ListElement* free_entry = nullptr;
    for (ListElement* e = ListFirst(cursors->entries); e; e = ListNext(e)) {
        if (entry_of(e) == cursor) {
            set_name(cursor, name);
            return 0;
        }
        if (!free_entry && !entry_of(e)) free_entry = e;
    }
    if (free_entry) {
        ListRewrite(free_entry, cursor);
    } else {
        if (!cursors->mem) return -1;
        List* entries = ListAppend(cursor, cursors->entries, cursors->mem);
        if (!entries) return -1;
        cursors->entries = entries;
    }
    set_name(cursor, name);
    return 0;
}

TV_API int remove_cursor_name(tv_cursor_name* cursor, const char* name) {
    ListElement* e = cursor ? find_by_name(cursor->cursors, name) : nullptr;
    if (!e) return 100;
    entry_of(e)->name[0] = '\0';
    ListRewrite(e, nullptr);
    return 0;
}

TV_API int generate_cursor_name(tv_cursor_name* cursor) {
    if (!cursor || !cursor->cursors) return -1;
    tv_cursor_list* cursors = cursor->cursors;
    char name[TV_CURSOR_NAME_LIMIT + 1];
    do {
        const uint32_t number = static_cast<uint32_t>(cursors->counter);
        cursors->counter = static_cast<int32_t>(number + 1);
        std::snprintf(name, sizeof name, "SQL_CUR%08x", number);
    } while (find_by_name(cursors, name));
    return insert_cursor_name(cursor, name);
}
