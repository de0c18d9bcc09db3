// A data source's keys, for the driver, the DSN setup library and the schema
// editor alike: each is spelled here once, and the table below says what
// kind of value it holds, who reads it, whether the setup dialog shows it
// and whether it is a secret. Key names compare without regard to case
// everywhere they are read (odbc.ini, connection strings, the editor's
// command line), so a reader may use these names whatever case it once wrote
// them in. The header stands alone: the setup library and the editor include
// it without linking the support library.
#pragma once

#include <string_view>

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
// Keys the setup dialog neither shows nor writes.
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

enum class Kind : unsigned char {
    text,   // free text: a name, a path, a password
    flag,   // Yes / No (also true / false, on / off, 1 / 0)
    number, // a decimal number
};

// Who reads a key; a key may have several readers.
enum Reader : unsigned char {
    driver = 1, // the driver, from the connection string or the data source
    setup = 2,  // the setup library, from an attribute list or the data source
    editor = 4, // the schema editor, from the data source
};

struct Key {
    const char* name;            // as stored in odbc.ini
    const char* alias;           // another whole name for the same key, or null
    unsigned char alias_readers; // the readers that take the alias
    Kind kind;
    const char* default_value; // what an empty key means to its readers, or null (none)
    unsigned char readers;
    bool shown;  // a field of the setup dialog, which writes it
    bool secret; // a password: never shown again, logged or kept once used
};

inline constexpr unsigned char all = driver | setup | editor;

// The dialog's keys come first, in the order it writes them; the others
// follow. Server's default is what the dialog fills in: the driver refuses
// an empty one.
inline constexpr Key table[] = {
    {Description, "DESC", setup, Kind::text, nullptr, driver | setup, true, false},
    {User, UID, all, Kind::text, nullptr, all, true, false},
    {Password, PWD, all, Kind::text, nullptr, all, true, true},
    {Server, nullptr, 0, Kind::text, "127.0.0.1", all, true, false},
    {Database, nullptr, 0, Kind::text, nullptr, all, true, false},
    {MD_User, nullptr, 0, Kind::text, nullptr, all, true, false},
    {MD_Password, nullptr, 0, Kind::text, nullptr, all, true, true},
    {MD_Server, nullptr, 0, Kind::text, nullptr, all, true, false},
    {MD_Database, nullptr, 0, Kind::text, nullptr, all, true, false},
    {AUTH_SOURCE, nullptr, 0, Kind::text, nullptr, all, true, false},
    {Logging, "logflag", setup, Kind::flag, "No", driver | setup, true, false},
    {Logfile, nullptr, 0, Kind::text, nullptr, driver | setup, true, false},
    {pem_file, nullptr, 0, Kind::text, nullptr, all, true, false},
    {ca_file, nullptr, 0, Kind::text, nullptr, all, true, false},
    {crl_file, nullptr, 0, Kind::text, nullptr, all, true, false},
    {ca_dir, nullptr, 0, Kind::text, nullptr, all, true, false},
    {pem_pwd, nullptr, 0, Kind::text, nullptr, all, true, true},
    {DefaultW, nullptr, 0, Kind::flag, "No", all, true, false},
    {IgnoreAuth, nullptr, 0, Kind::flag, "No", all, true, false},
    {SSL, nullptr, 0, Kind::flag, "No", all, true, false},
    {SRV_DNS, nullptr, 0, Kind::flag, "No", all, true, false},
    {MD_SRV_DNS, nullptr, 0, Kind::flag, "No", all, true, false},
    {SASL, nullptr, 0, Kind::flag, "No", all, true, false},
    {weak_cert_validation, nullptr, 0, Kind::flag, "No", all, true, false},
    {Preview, nullptr, 0, Kind::number, "100", all, true, false},
    {port, nullptr, 0, Kind::number, "27017", driver | editor, false, false},
    {md_port, nullptr, 0, Kind::number, "27017", driver | editor, false, false},
    {charlen, nullptr, 0, Kind::number, "255", driver, false, false},
    {create_on_existing, nullptr, 0, Kind::flag, "No", driver, false, false},
    {relational_opt, nullptr, 0, Kind::number, "0", driver, false, false},
    {in_expansion, nullptr, 0, Kind::number, "0", driver, false, false},
    {work_dir_path, nullptr, 0, Kind::text, nullptr, driver, false, false},
    {work_mem_size, nullptr, 0, Kind::number, "30", driver, false, false},
    {work_dir_size, nullptr, 0, Kind::number, "30", driver, false, false},
    {catalog_schema_check, nullptr, 0, Kind::number, "0", driver, false, false},
    {case_sensitive, nullptr, 0, Kind::number, "0", driver, false, false},
};

inline constexpr int count = static_cast<int>(sizeof table / sizeof table[0]);

constexpr bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

// The row of the key stored as `name`, or -1.
constexpr int index_of(std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (same_name(table[i].name, name)) return i;
    return -1;
}

// A key's row, found while the reader builds: a name the table does not
// hold does not compile.
struct row_of {
    int index;
    consteval row_of(const char* name) : index(index_of(name)) {
        if (index < 0) throw "not a data-source key";
    }
};

// The row whose name, or whose alias as `reader` takes it, is `name`; -1 when none.
constexpr int find(std::string_view name, Reader reader) {
    for (int i = 0; i < count; ++i) {
        const Key& k = table[i];
        if (same_name(k.name, name) || (k.alias && (k.alias_readers & reader) && same_name(k.alias, name))) return i;
    }
    return -1;
}

// The dialog's keys, the first rows.
constexpr int shown_count() {
    int n = 0;
    while (n < count && table[n].shown) ++n;
    return n;
}

namespace detail {
constexpr bool well_formed() {
    for (int i = 0; i < count; ++i) {
        const Key& k = table[i];
        if (k.shown != (i < shown_count())) return false; // the dialog's keys come first
        if (k.alias && (k.alias_readers & ~k.readers)) return false;
        for (int j = 0; j < count; ++j) {
            const Key& o = table[j];
            if (j != i && same_name(k.name, o.name)) return false;
            if (o.alias && (same_name(k.name, o.alias) || (j != i && k.alias && same_name(k.alias, o.alias))))
                return false;
        }
    }
    return true;
}
} // namespace detail
static_assert(detail::well_formed(), "a data source key is named twice, or a dialog key follows another");
} // namespace DsnKeys
