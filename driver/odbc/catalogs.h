// What the catalog functions share: each export packs its arguments and
// hands them to one core, which makes the statement's result the catalog
// result of the function's fixed layout and runs it, on the statement's
// worker when the statement is asynchronous.
#pragma once

#include "catalog.h"
#include "entry.h"
#include "wide.h"

#include <initializer_list>

// An application's text argument as the catalog calls take it.
inline CatalogText catalog_text(const SQLCHAR* text, SQLSMALLINT length) {
    return {reinterpret_cast<const char*>(text), static_cast<int32_t>(length)};
}

// The core of every catalog function: `function` is its SQL_API identifier.
SQLRETURN catalog_internal(Statement* statement, int32_t function, const CatalogArgs& args);

// The outcome of a catalog call whose job has ended (the guard's `finish`).
SQLRETURN catalog_finish(Statement* statement, SQLRETURN result);

// The texts of a wide export as UTF-8 copies, each in the argument it is
// given for, for as long as the object lives; see utf8_inputs.
class wide_catalog_texts {
public:
    struct wide_text {
        CatalogText* into;
        const SQLWCHAR* text;
        SQLSMALLINT length;
    };
    explicit wide_catalog_texts(std::initializer_list<wide_text> texts);
    // False when a text holds a surrogate without its partner.
    bool ok() const { return ok_; }

private:
    utf8_inputs copies_;
    bool ok_ = true;
};

// Sets the connection's current catalog, while it has none, to the first
// catalog SQLTables lists ("CATALOG" when it lists none). Never fails.
void discover_current_catalog(Connection* connection);

// The catalog functions run on a statement their caller has made ready (the
// DriverServices slots 23 to 28).
int service_tables(Statement* statement, CatalogArgs* args);
int service_column_privileges(Statement* statement, CatalogArgs* args);
int service_columns(Statement* statement, CatalogArgs* args);
int service_statistics(Statement* statement, CatalogArgs* args);
int service_table_privileges(Statement* statement, CatalogArgs* args);
int service_views(Statement* statement, CatalogArgs* args);
