// The schema dump: a readable description of the current table or virtual
// table appended to the text file named with -debug. Each line is a label
// padded to 16 bytes, a value and CR LF.
#pragma once

#include "dbinfo.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

class DumpFile {
public:
    // Appends one line; a missing label or value writes nothing. False when
    // the file cannot be opened for appending.
    static bool appendLine(const DBINFO& info, const char* label, const std::optional<std::string>& value);
};

class SchemaDump {
public:
    // The first line, a blank: it tells whether the file can be written.
    static bool writeStart(const DBINFO& info);
    // The rest of one dump: when it was made (local time of `when`), the
    // table and its columns, or the virtual table's share of them.
    static bool writeBody(const DBINFO& info, const std::vector<db_column_t>& columns, std::time_t when);
};
