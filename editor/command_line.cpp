// The editor's command-line parser.
#include "command_line.h"
#include "dsn_keys.h"

#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Turns the program's arguments into DBINFO settings and builds the usage text that lists the
// accepted options. parse_command_line clears the settings, then walks the arguments as option and
// value pairs, holding the option that still waits for its value. The option's kind in the table
// tells store how to convert the value, and its name picks the field that receives it. Passwords
// announced by the stdin flag are read last, so they replace those given as arguments. A refused
// command line can leave the settings partly filled.
enum class kind { text, number, flag, tls_text };

struct option_spec {
    const char* name;
    kind what;
};

// The options in the order they are tried; -sa, -sasl, -srv_dsn,
// -md_srv_dsn and -ignoreauth are the ones the setup library writes beside
// the rest.
const option_spec options[] = {
    {"-dsn", kind::text},     {"-ds", kind::text},       {"-db", kind::text},      {"-du", kind::text},
    {"-dp", kind::text},      {"-ss", kind::text},       {"-sc", kind::text},      {"-su", kind::text},
    {"-sp", kind::text},      {"-ps", kind::number},     {"-cw", kind::number},    {"-debug", kind::text},
    {"-ssl", kind::flag},     {"-cafile", kind::tls_text}, {"-cadir", kind::tls_text}, {"-crlfile", kind::tls_text},
    {"-pemfile", kind::tls_text}, {"-pempwd", kind::tls_text}, {"-wcv", kind::flag}, {"-sa", kind::text},
    {"-sasl", kind::flag},    {"-srv_dsn", kind::flag},  {"-md_srv_dsn", kind::flag}, {"-ignoreauth", kind::flag},
};

// The result points into the static table, so the parser can hold it from one argument to the
// next. Null means the text is not an option name, which is how a value is told from an option.
const option_spec* find_option(const std::string& argument) {
    for (const option_spec& o : options)
        if (argument == o.name) return &o;
    return nullptr;
}

// An optional sign and the leading digits; 0 when the text does not begin
// with a number. Out-of-range numbers are held at the int32 limits.
int32_t leading_number(const std::string& text) {
    // strtoll itself stops at the long long limits on overflow, so the two tests below still hold
    // a number of any length. "12abc" gives 12 and "abc" gives 0.
    const long long n = std::strtoll(text.c_str(), nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

// On any other text the result is false and *out is left as it was.
bool flag_value(const std::string& text, tri* out) {
    if (text == "Y" || text == "y") *out = tri::yes;
    else if (text == "N" || text == "n") *out = tri::no;
    else return false;
    return true;
}

// store uses the result without a null test, so a row of kind::text in the table needs its branch
// here.
std::string* text_target(DBINFO& info, const std::string& name) {
    if (name == "-dsn") return &info.dsn;
    if (name == "-ds") return &info.server;
    if (name == "-db") return &info.database;
    if (name == "-du") return &info.user;
    if (name == "-dp") return &info.password;
    if (name == "-ss") return &info.schema_server;
    if (name == "-sc") return &info.schema_database;
    if (name == "-su") return &info.schema_user;
    if (name == "-sp") return &info.schema_password;
    if (name == "-debug") return &info.dump_file;
    if (name == "-sa") return &info.auth_source;
    return nullptr;
}

// The last return stands for -pempwd; a new kind::tls_text row without its own branch would land
// in the PEM password.
std::optional<std::string>* tls_target(DBINFO& info, const std::string& name) {
    if (name == "-cafile") return &info.tls.ca_file;
    if (name == "-cadir") return &info.tls.ca_dir;
    if (name == "-crlfile") return &info.tls.crl_file;
    if (name == "-pemfile") return &info.tls.pem_file;
    return &info.tls.pem_pwd;
}

bool store(DBINFO& info, const option_spec& option, const std::string& value) {
    const std::string name = option.name;
    switch (option.what) {
    case kind::text: {
        std::string* target = text_target(info, name);
        // A repeated option replaces its earlier value, which may be a password, so the old
        // characters are overwritten before the assignment.
        wipe_secret(*target);
        *target = value;
        return true;
    }
    case kind::tls_text: {
        std::optional<std::string>* target = tls_target(info, name);
        if (*target) wipe_secret(**target);
        *target = value;
        return true;
    }
    case kind::number: {
        const int32_t n = leading_number(value);
        // 0 and -1 select presets, and other numbers are kept as given. As text without a leading
        // number reads as 0, "-ps abc" gives 100 just as "-ps 0" does.
        if (name == "-ps") info.preview_size = n == 0 ? 100 : n == -1 ? 1000 : n;
        else info.display_width = n == 0 ? 4096 : n == -1 ? 32768 : n;
        return true;
    }
    case kind::flag: {
        tri flag;
        if (!flag_value(value, &flag)) return false;
        if (name == "-ssl") info.ssl = flag;
        else if (name == "-sasl") info.sasl = flag;
        else if (name == "-srv_dsn") info.srv = flag;
        else if (name == "-md_srv_dsn") info.schema_srv = flag;
        else if (name == "-ignoreauth") info.ignore_auth = flag;
        else {
            // Only -wcv is left here. The tri keeps "not given" apart from "no", which the plain
            // bool in the TLS settings cannot do.
            info.weak_cert = flag;
            info.tls.weak_cert_validation = flag == tri::yes;
        }
        return true;
    }
    }
    return false;
}

// KEY=value lines to the end of the stream; keys compare as the data
// source's keys do, without regard to case. Empty lines are skipped.
bool read_secrets(std::istream& in, DBINFO& info) {
    std::string line;
    bool ok = true;
    while (std::getline(in, line)) {
        // getline removes only the newline, so a CRLF line would otherwise leave '\r' at the end
        // of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? line : line.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        // A bad line marks the result false but reading goes on, so the stream is still consumed
        // to its end.
        if (equals == std::string::npos) ok = false;
        else if (!strcasecmp(key.c_str(), DsnKeys::Password)) std::swap(info.password, value);
        else if (!strcasecmp(key.c_str(), DsnKeys::MD_Password)) std::swap(info.schema_password, value);
        else if (!strcasecmp(key.c_str(), DsnKeys::pem_pwd)) {
            if (info.tls.pem_pwd) wipe_secret(*info.tls.pem_pwd);
            info.tls.pem_pwd = value;
        } else ok = false;
        // After a swap above, value holds the password that was set before, so this wipes the
        // replaced secret; for pem_pwd it wipes the local copy.
        wipe_secret(value);
        wipe_secret(line);
    }
    return ok;
}

} // namespace

bool parse_command_line(const std::vector<std::string>& arguments, DBINFO& info, std::istream& secrets) {
    info.reset_settings();
    if (arguments.size() <= 1) return false;
    const option_spec* pending = nullptr;
    bool valid = true, secrets_on_stdin = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool is_flag = argument == secrets_stdin_flag;
        const option_spec* option = is_flag ? nullptr : find_option(argument);
        if (!pending) {
            if (is_flag) secrets_on_stdin = true;
            else if (option) pending = option;
            else return false;
        } else if (option || is_flag) {
            // An option stands where a value belongs, so the result is already false, but the walk
            // continues with the new option pending. For "-ds -db x", x is stored as the database
            // and the call still returns false. The stdin flag leaves nothing pending, as option
            // is null for it.
            valid = false;
            pending = option;
        } else {
            if (!store(info, *pending, argument)) return false;
            pending = nullptr;
        }
    }
    if (!valid || pending) return false;
    // Standard input is touched only once the arguments have proved valid, so a refused command
    // line never waits for secrets.
    return !secrets_on_stdin || read_secrets(secrets, info);
}

namespace {

// Each option with its value, kept whole on a line of the usage text.
const char* const usage_options[] = {
    "[-dsn \"datasource name\"]", "[-ds \"database server\"]", "[-db \"database name\"]",
    "[-du \"database username\"]", "[-dp \"database password\"]", "[-ss \"schema server\"]",
    "[-sc \"schema name\"]", "[-su \"schema username\"]", "[-sp \"schema password\"]",
    "[-ps \"preview data size\"]", "[-cw \"sample data max display width\"]", "[-debug \"filename\"]",
    "[-sa \"auth source\"]", "[-ssl y/Y/n/N]", "[-sasl y/Y/n/N]", "[-srv_dsn y/Y/n/N]", "[-md_srv_dsn y/Y/n/N]",
    "[-ignoreauth y/Y/n/N]",
    "[-cafile \"ca filename\"]", "[-cadir \"ca directory\"]", "[-pemfile \"pem filename\"]",
    "[-pempwd \"pem password\"]", "[-wcv y/Y/n/N]", "[--secrets-stdin]",
};

} // namespace

std::string usage_text() {
    // Lines short enough that a message box never breaks one again: the
    // lines break between options only.
    std::string text = "Invalid command line arguments. Usage is:\n\ntvmgse";
    // Counts the characters after the last newline, here the 6 of "tvmgse", since the width
    // applies to a single line.
    size_t line = text.size() - text.rfind('\n') - 1;
    for (const char* option : usage_options) {
        const size_t n = std::strlen(option);
        // The 1 is the separating space. The first option takes the line from 6 to 31 and the
        // second to 55; the third, 21 long, would make 77, so it starts a new line.
        if (line + 1 + n > usage_line_width) {
            text += "\n ";
            line = 1;
        } else {
            text += ' ';
            ++line;
        }
        text += option;
        line += n;
    }
    return text + "\n\n"
                  "The TLS options (-cafile to -wcv) apply with -ssl Y.\n"
                  "--secrets-stdin reads Password=, MD_Password= and\n"
                  "pem_pwd= lines from standard input.\n";
}
