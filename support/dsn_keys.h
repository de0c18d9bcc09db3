// The names of a data source's keys, for the driver, the DSN setup library
// and the schema editor alike: each is spelled here once. Key names compare
// without regard to case everywhere they are read (odbc.ini, connection
// strings, the editor's command line), so a reader may use these names
// whatever case it once wrote them in. The header stands alone: the setup
// library and the editor include it without linking the support library.
#pragma once

namespace DsnKeys {
// The keywords every ODBC connection string knows.
inline constexpr const char* DSN = "DSN";
inline constexpr const char* UID = "UID";
inline constexpr const char* PWD = "PWD";
// The keys of a data source's section in odbc.ini, in the order the setup
// library writes them.
inline constexpr const char* Description = "Description";
inline constexpr const char* User = "User";
inline constexpr const char* Password = "Password";
inline constexpr const char* Server = "Server";
inline constexpr const char* Database = "Database";
inline constexpr const char* MD_User = "MD_User";
inline constexpr const char* MD_Password = "MD_Password";
inline constexpr const char* MD_Server = "MD_Server";
inline constexpr const char* MD_Database = "MD_Database";
inline constexpr const char* AUTH_SOURCE = "AUTH_SOURCE";
inline constexpr const char* Logging = "Logging";
inline constexpr const char* Logfile = "Logfile";
inline constexpr const char* pem_file = "pem_file";
inline constexpr const char* ca_file = "ca_file";
inline constexpr const char* crl_file = "crl_file";
inline constexpr const char* ca_dir = "ca_dir";
inline constexpr const char* pem_pwd = "pem_pwd";
inline constexpr const char* DefaultW = "DefaultW";
inline constexpr const char* IgnoreAuth = "IgnoreAuth";
inline constexpr const char* SSL = "SSL";
inline constexpr const char* SRV_DNS = "SRV_DNS";
inline constexpr const char* MD_SRV_DNS = "MD_SRV_DNS";
inline constexpr const char* SASL = "SASL";
inline constexpr const char* weak_cert_validation = "weak_cert_validation";
inline constexpr const char* Preview = "Preview";
// Read by the driver only; the setup dialog neither shows nor writes them.
inline constexpr const char* port = "port";
inline constexpr const char* md_port = "md_port";
inline constexpr const char* charlen = "charlen";
inline constexpr const char* create_on_existing = "create_on_existing";
inline constexpr const char* relational_opt = "relational_opt";
inline constexpr const char* in_expansion = "in_expansion";
inline constexpr const char* work_dir_path = "work_dir_path";
inline constexpr const char* work_mem_size = "work_mem_size";
inline constexpr const char* work_dir_size = "work_dir_size";
inline constexpr const char* catalog_schema_check = "catalog_schema_check";
inline constexpr const char* case_sensitive = "case_sensitive";
} // namespace DsnKeys
