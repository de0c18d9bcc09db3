// The back-end operations' names, as the placeholders and the back-ends'
// own messages name them.
#pragma once

namespace kdx_names {
// Gives each operation name static storage, because the placeholder templates in the back-ends
// take the name as a template argument of type const char*, and a string literal is not allowed
// there. Being inline, each array is one object across all the sources that include the header.
// The text goes unchanged into the message a caller reads.
inline constexpr char n_connect[] = "KDXConnect";
inline constexpr char n_disconnect[] = "KDXDisconnect";
inline constexpr char n_get_info[] = "KDXGetInfo";
inline constexpr char n_set_attr[] = "KDXSetAttr";
// The placeholders use this name and the next one for the MongoDB back-end alone, since the other
// two answer both lookups with "not found" and need no message.
inline constexpr char n_get_table_info[] = "KDXGetTableInfo";
inline constexpr char n_get_column_info[] = "KDXGetColumnInfo";
inline constexpr char n_fetch[] = "KDXFetch";
inline constexpr char n_tables[] = "KDXTables";
inline constexpr char n_columns[] = "KDXColumns";
inline constexpr char n_column_privileges[] = "KDXColumnPrivileges";
inline constexpr char n_primary_keys[] = "KDXPrimaryKeys";
inline constexpr char n_special_columns[] = "KDXSpecialColumns";
inline constexpr char n_statistics[] = "KDXStatistics";
inline constexpr char n_foreign_keys[] = "KDXForeignKeys";
inline constexpr char n_table_privileges[] = "KDXTablePrivileges";
inline constexpr char n_get_data[] = "KDXGetData";
inline constexpr char n_start_query[] = "KDXStartQuery";
inline constexpr char n_get_type_info[] = "KDXGetTypeInfo";
inline constexpr char n_create_table[] = "KDXCreateTable";
inline constexpr char n_create_index[] = "KDXCreateIndex";
inline constexpr char n_drop_table[] = "KDXDropTable";
inline constexpr char n_drop_index[] = "KDXDropIndex";
inline constexpr char n_table_pk_info[] = "KDXTablePKInfo";
inline constexpr char n_fetch_row[] = "KDXFetchRow";
inline constexpr char n_insert[] = "KDXInsert";
inline constexpr char n_delete_row[] = "KDXDeleteRow";
inline constexpr char n_update_row[] = "KDXUpdateRow";
// From here to the end the names also serve the MongoDB back-end's own record, as do the four that
// create and drop tables and indexes.
inline constexpr char n_start_transaction[] = "KDXStartTransaction";
inline constexpr char n_end_transaction[] = "KDXEndTransaction";
inline constexpr char n_grant[] = "KDXGrant";
inline constexpr char n_revoke[] = "KDXRevoke";
inline constexpr char n_drop_column[] = "KDXDropColumn";
inline constexpr char n_add_column[] = "KDXAddColumn";
} // namespace kdx_names
