// The MongoDB connection URI, built from its parts with libmongoc's setters.
// Shared by the driver and the schema editor, which must reach the same
// servers from the same data-source keys; it needs libmongoc only.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>

// Parts of a connection URI; the texts belong to the caller.
struct kdx_uri_parts {
    bool srv; // mongodb+srv: no port
    const char* host;
    uint16_t port;
    const char* database;
    bool credentials; // put user and password into the URI
    const char* user;
    const char* password;
    bool tls;
    bool sasl;               // PLAIN against $external
    const char* auth_source; // ignored with sasl
    int32_t connect_timeout_ms;
    int32_t server_selection_timeout_ms;
    int32_t socket_timeout_ms;
};

// Whether an endpoint's user and password go into its URI: when either is
// given and the data source does not say to ignore them (IgnoreAuth); with
// SASL always, as PLAIN needs them.
inline bool kdx_uses_credentials(bool ignore_auth, bool user_or_password_given, bool sasl) {
    return (!ignore_auth && user_or_password_given) || sasl;
}

// Builds the URI from its parts with libmongoc's setters, so that no part
// can add options of its own. Null with the reason in *error. `display`
// (when given) receives the URI as it may be logged: the password masked.
mongoc_uri_t* kdx_build_uri(const kdx_uri_parts& parts, bson_error_t* error, std::string* display);

// A server text, a host optionally followed by ":" and a port: the host is
// cut at the first colon and the rest is the port text. An IPv6 address is
// written in brackets ("[::1]" or "[::1]:27017") and kept with them.
void split_server(const char* value, std::string* host, std::string* port);

// The port a text names: 27017 when the text is empty, else digits only for
// a number from 1 to 65535; anything else is refused (-1) rather than read in
// part, so that a connection never goes to a port the user did not write.
long port_number(const std::string& text);
