// The names of the MongoDB back-end's operations that are not built yet,
// as their "not yet available" messages name them.
#pragma once

namespace kdx_names {
inline constexpr char n_create_table[] = "KDXCreateTable";
inline constexpr char n_create_index[] = "KDXCreateIndex";
inline constexpr char n_drop_table[] = "KDXDropTable";
inline constexpr char n_drop_index[] = "KDXDropIndex";
inline constexpr char n_fetch_row[] = "KDXFetchRow";
inline constexpr char n_insert[] = "KDXInsert";
inline constexpr char n_delete_row[] = "KDXDeleteRow";
inline constexpr char n_update_row[] = "KDXUpdateRow";
inline constexpr char n_start_transaction[] = "KDXStartTransaction";
inline constexpr char n_end_transaction[] = "KDXEndTransaction";
inline constexpr char n_grant[] = "KDXGrant";
inline constexpr char n_revoke[] = "KDXRevoke";
inline constexpr char n_drop_column[] = "KDXDropColumn";
inline constexpr char n_add_column[] = "KDXAddColumn";
} // namespace kdx_names
