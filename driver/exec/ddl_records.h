// The records the definition executors build and the data-access layer hands
// unchanged to a back-end's CREATE TABLE, ALTER TABLE ADD, ADD PRIMARY KEY,
// CREATE INDEX, GRANT and REVOKE operations. Each is zero-filled before it
// is set. A back-end reads what it can keep and leaves the rest: the words
// marked "as the compiler gives it" are only copied here.
#pragma once

#include "dal.h"

#include <cstdint>

struct Value;

// One column of CREATE TABLE or ALTER TABLE ADD; a name-only entry names a
// key column (the primary key of CREATE TABLE, ADD PRIMARY KEY).
struct ColumnDefinition {
    char name[KDX_NAME_SIZE]; // up to 127 bytes, terminated
    int32_t sql_type;         // ODBC SQL type code
    int32_t length;
    int32_t precision;
    int32_t scale;
    Value* default_value;     // the DEFAULT expression's value, or none
    int32_t constraint_flag;  // ADD: 1 when the statement also adds table constraints
    int32_t type_word;        // the data type's qualifier, as the compiler gives it
    int32_t not_null;         // 1: NOT NULL
    int32_t identity_seed;    // an automatically numbered column: 0 and 1, or
    int32_t identity_increment; // the numbers of its numbering clause
    int64_t option_word;      // as the compiler gives it; 0 for ADD and ADD PRIMARY KEY
    int32_t key_word;         // the PRIMARY KEY clause's word (primary-key entries only)
};

enum TableConstraintKind : int32_t {
    TABLE_CONSTRAINT_UNIQUE = 1,
    TABLE_CONSTRAINT_CHECK = 3,
    TABLE_CONSTRAINT_OPTION = 11,
    TABLE_CONSTRAINT_OPTION_COUNT = 12,
};

// One table constraint of CREATE TABLE.
struct TableConstraint {
    int32_t kind;               // TableConstraintKind
    int32_t column_count;       // UNIQUE: its columns
    ColumnDefinition* columns;
    char* check_text;           // CHECK: the condition as SQL text
    int64_t option_value;       // the first table option
    int32_t option_count;       // the second table option
};

// One key column of CREATE INDEX.
struct IndexColumn {
    char name[KDX_NAME_SIZE];
    int32_t ordinal;     // the column's position in its table, from 1
    int32_t ascending;   // 0 for a DESC column, else 1
    int32_t option_word; // the statement's index option, the same in every entry
};

// One entry of a GRANT or REVOKE privilege list, copied in order.
struct PrivilegeRecord {
    int32_t word;
    void* first;
    void* second;
    int32_t word2;
    int32_t word3;
};
