/*
 * Writes the readable schema dump line by line to the file named in the connection info.
 * writeStart puts down a blank line and so shows whether the file can be written; writeBody then
 * adds the heading and a block for each column that belongs to the current table or virtual table.
 * Both go through appendLine, which opens and closes the file for every line, so no handle is
 * shared and the order of calls is the order in the file.
 */
#include "schema_dump.h"

#include <cstdio>

namespace {

std::optional<std::string> number(long long n) { return std::to_string(n); }
std::optional<std::string> yes_no(bool flag) { return std::string(flag ? "Yes" : "No"); }

// A virtual table's share of its parent's columns: the array column and the
// columns named after it.
bool belongs(const db_column_t& column, const std::string& virtual_table) {
    if (virtual_table.empty()) return true;
    // The underscore keeps out names that merely begin alike: for the virtual table "tags" the
    // columns tags and tags_0 belong, but tagset does not.
    return column.sql_name == virtual_table || column.sql_name.rfind(virtual_table + "_", 0) == 0;
}

} // namespace

bool DumpFile::appendLine(const DBINFO& info, const char* label, const std::optional<std::string>& value) {
    // Leaving a line out counts as success, so it does not turn the caller's result to false.
    if (!label || !value) return true;
    // Binary mode keeps the CR LF added below as it is on every platform.
    FILE* file = std::fopen(info.dump_file.c_str(), "ab");
    if (!file) return false;
    const std::string line = std::string(label) + *value + "\r\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    // fclose stands first so that the file is closed even after a short write. It also reports
    // errors that show up only when the buffer is flushed.
    return std::fclose(file) == 0 && written;
}

bool SchemaDump::writeStart(const DBINFO& info) { return DumpFile::appendLine(info, " ", std::string()); }

bool SchemaDump::writeBody(const DBINFO& info, const std::vector<db_column_t>& columns, std::time_t when) {
    struct tm local;
    char stamp[64] = "";
    // If the time cannot be converted, the stamp stays empty and the heading is written without
    // it.
    if (localtime_r(&when, &local)) std::strftime(stamp, sizeof stamp, "%d-%m-%Y %H:%M:%S", &local);
    const std::string& v = info.current_virtual;
    // Results are gathered with &=, which does not short-circuit: after a failed line the
    // remaining ones are still tried, and the final result is false.
    bool ok = DumpFile::appendLine(info, "\nGenerated     : ", std::string(stamp));
    if (v.empty()) ok &= DumpFile::appendLine(info, "\nTable         : ", info.current_catalog + "." + info.current_table);
    else
        ok &= DumpFile::appendLine(info, "\nVirtual Table : ",
                                   info.current_catalog + "." + info.current_table + "_" + v);
    ok &= DumpFile::appendLine(info, " ", std::string());
    for (const db_column_t& c : columns) {
        if (!belongs(c, v)) continue;
        ok &= DumpFile::appendLine(info, "SQL Column    : ", c.sql_name);
        ok &= DumpFile::appendLine(info, "SQL Type      : ", number(c.sql_type));
        ok &= DumpFile::appendLine(info, "SQL Index     : ", yes_no(!c.indexes.empty()));
        for (const db_index_t& entry : c.indexes) {
            ok &= DumpFile::appendLine(info, "  Asc         : ", number(entry.ascending ? 1 : 0));
            ok &= DumpFile::appendLine(info, "  Index       : ", number(entry.position));
            if (!entry.index_name.empty())
                ok &= DumpFile::appendLine(info, "  Index Name  : ", entry.index_name);
            ok &= DumpFile::appendLine(info, "  Primary     : ", number(entry.primary ? 1 : 0));
            ok &= DumpFile::appendLine(info, "  SQL Column  : ", entry.column_name);
            ok &= DumpFile::appendLine(info, "  Unique      : ", number(entry.unique ? 1 : 0));
        }
        ok &= DumpFile::appendLine(info, "Mongo Name    : ", c.mongo_name);
        ok &= DumpFile::appendLine(info, "Mongo Type    : ", number(c.mongo_type));
        ok &= DumpFile::appendLine(info, "Length        : ", number(c.length));
        ok &= DumpFile::appendLine(info, "Precision     : ", number(c.precision));
        ok &= DumpFile::appendLine(info, "Scale         : ", number(c.scale));
        ok &= DumpFile::appendLine(info, "Visible       : ", yes_no(c.visible));
        ok &= DumpFile::appendLine(info, "Virtual Array : ", yes_no(c.is_virtual));
        ok &= DumpFile::appendLine(info, " ", std::string());
    }
    return ok;
}
