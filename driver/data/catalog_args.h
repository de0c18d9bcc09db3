// The arguments of a catalog function as the ODBC layer takes them from the
// application and the back-ends receive them: a record of the data-access
// layer, so that everything above it can pass it down.
#pragma once

#include <cstdint>

// One text argument of a catalog function: none allowed, and the length as
// the application gave it (SQL_NTS stays SQL_NTS).
struct CatalogText {
    const char* text;
    int32_t length;
};

// The arguments of a catalog function. Texts are in the function's ODBC
// order (SQLForeignKeys: the primary-key table's three, then the foreign-key
// table's three); the numbers are those the function has.
struct CatalogArgs {
    CatalogText texts[6];
    int32_t identifier_type; // SQLSpecialColumns
    int32_t option;          // SQLStatistics: unique; SQLSpecialColumns: scope
    int32_t option2;         // SQLStatistics: reserved; SQLSpecialColumns: nullable
    int32_t data_type;       // SQLGetTypeInfo
};
