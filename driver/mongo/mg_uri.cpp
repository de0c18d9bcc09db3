// The MongoDB connection URI, built from its parts with libmongoc's setters.
#include "mg_uri.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <string.h>

#include "mg_owned.h"

namespace {

// Turns a server text and the other connection settings into a libmongoc URI, plus, on request, a
// text of it for logs. split_server and port_number cut and check the server text. kdx_build_uri
// then lets the library parse only scheme, host and port, and hands the other parts to setters, so
// their characters cannot change the URI's structure. The log text grows beside the real URI in
// the same steps, and is percent-encoded here because the setters take raw text.
constexpr long default_port = 27017;

// An IPv6 address in brackets, as a URI writes it: hex digits and colons,
// with dots for an IPv4 tail (no zone: a URI would need it encoded).
bool valid_ipv6_literal(const char* host) {
    const size_t length = std::strlen(host);
    if (length < 4 || host[0] != '[' || host[length - 1] != ']') return false;
    bool colon = false;
    for (size_t i = 1; i + 1 < length; ++i) {
        const char c = host[i];
        if (c == ':') {
            colon = true;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.')) {
            return false;
        }
    }
    return colon;
}

// The host is pasted into text that is parsed afterwards, so characters with a meaning there, such
// as "/", "?", "@", "," and a bare ":", must be refused here. Null and empty are refused too.
bool valid_host(const char* host) {
    if (!host || !*host) return false;
    if (*host == '[') return valid_ipv6_literal(host);
    for (const char* p = host; *p; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    }
    return true;
}

// Appends to `out`, keeping what it holds. The bytes are read as unsigned because a negative char
// would index before the hex table. "@" (0x40) becomes "%40", and the UTF-8 pair C3 A9 becomes
// "%C3%A9".
void percent_encode(std::string& out, const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

void set_error(bson_error_t* error, const char* message) {
    bson_set_error(error, MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, "%s", message);
}

} // namespace

void split_server(const char* value, std::string* host, std::string* port) {
    // A bracketed IPv6 address keeps its brackets; its port follows the
    // closing one. Anything else after it is left in the host, which the
    // host check then refuses.
    if (*value == '[') {
        const char* close = std::strchr(value, ']');
        if (close && (close[1] == '\0' || close[1] == ':')) {
            host->assign(value, static_cast<size_t>(close + 1 - value));
            // `close + 2` steps over the bracket and the colon. "[::1]:" therefore gives an empty
            // port text, which port_number reads as the default.
            if (close[1] == ':') port->assign(close + 2);
            else port->clear();
            return;
        }
        host->assign(value);
        port->clear();
        return;
    }
    // Cutting at the first colon leaves any later one in the port text: "db1:27017:1" gives port
    // "27017:1", which port_number refuses.
    const char* colon = std::strchr(value, ':');
    if (!colon) {
        host->assign(value);
        port->clear();
        return;
    }
    host->assign(value, static_cast<size_t>(colon - value));
    port->assign(colon + 1);
}

long port_number(const std::string& text) {
    if (text.empty()) return default_port;
    // Five digits at most keep strtol from overflowing, and the digit test refuses the signs and
    // blanks strtol would accept. "00080" gives 80, while "0" and "65536" pass this line and fail
    // the range check.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535 ? n : -1;
}

// The caller owns the returned URI. `display` is cleared first and filled only at the end, so it
// stays empty on each refusal.
mongoc_uri_t* kdx_build_uri(const kdx_uri_parts& parts, bson_error_t* error, std::string* display) {
    if (display) display->clear();
    if (!valid_host(parts.host)) {
        set_error(error, "the server name holds characters a host name cannot have");
        return nullptr;
    }
    // The field is 16 bits wide, so zero is the only value out of range. An srv URI takes its
    // ports from DNS, so the field is ignored there.
    if (!parts.srv && parts.port == 0) {
        set_error(error, "the port must be a number from 1 to 65535");
        return nullptr;
    }
    std::string base = parts.srv ? "mongodb+srv://" : "mongodb://";
    base += parts.host;
    if (!parts.srv) base += ":" + std::to_string(parts.port);
    base += "/";
    // On a parse failure the library has already put its reason in *error, so nothing is added.
    owned_uri uri(mongoc_uri_new_with_error(base.c_str(), error));
    if (!uri) return nullptr;

    std::string shown = base;
    std::string options;
    auto option = [&options](const std::string& text) { options += (options.empty() ? "?" : "&") + text; };
    auto refuse = [&](const char* message) {
        set_error(error, message);
        return nullptr;
    };
    const char* database = parts.database ? parts.database : "";
    if (!mongoc_uri_set_database(uri.get(), database)) return refuse("the database name is not valid UTF-8");
    percent_encode(shown, database);
    if (parts.credentials) {
        const char* user = parts.user ? parts.user : "";
        if (!mongoc_uri_set_username(uri.get(), user)) return refuse("the user name is not valid UTF-8");
        std::string userinfo;
        percent_encode(userinfo, user);
        if (parts.password && *parts.password) {
            if (!mongoc_uri_set_password(uri.get(), parts.password)) return refuse("the password is not valid UTF-8");
            userinfo += ":********";
        }
        shown.insert(std::strlen(parts.srv ? "mongodb+srv://" : "mongodb://"), userinfo + "@");
    }
    if (parts.tls) {
        mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLS, true);
        option("tls=true");
    }
    if (parts.sasl) {
        mongoc_uri_set_auth_mechanism(uri.get(), "PLAIN");
        mongoc_uri_set_auth_source(uri.get(), "$external");
        option("authMechanism=PLAIN");
        option("authSource=$external");
    } else if (parts.auth_source && *parts.auth_source) {
        if (!mongoc_uri_set_auth_source(uri.get(), parts.auth_source))
            return refuse("the auth source is not valid UTF-8");
        // Only the log text is encoded; the setter above got the raw name. A source given as
        // "$external" here shows as "%24external".
        std::string text = "authSource=";
        percent_encode(text, parts.auth_source);
        option(text);
    }
    // Zero or a negative number leaves this time-out, like the two below, at the library's default
    // and out of the log text.
    if (parts.connect_timeout_ms > 0) {
        mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, parts.connect_timeout_ms);
        option("connectTimeoutMS=" + std::to_string(parts.connect_timeout_ms));
    }
    if (parts.server_selection_timeout_ms > 0) {
        mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                       parts.server_selection_timeout_ms);
        option("serverSelectionTimeoutMS=" + std::to_string(parts.server_selection_timeout_ms));
    }
    if (parts.socket_timeout_ms > 0) {
        mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SOCKETTIMEOUTMS, parts.socket_timeout_ms);
        option("socketTimeoutMS=" + std::to_string(parts.socket_timeout_ms));
    }
    if (display) *display = shown + options;
    return uri.release();
}
