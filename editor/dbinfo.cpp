// The editor's settings record and catalog tree.
#include "dbinfo.h"

#include <string.h>

#include <algorithm>

// Wipes and resets the editor's settings, releases its connections and grows its catalog tree. The
// reset and, through it, the destructor pass names and passwords to wipe_secret, which overwrites
// the characters with explicit_bzero, a call the compiler may not optimize away, before emptying
// the string.
void wipe_secret(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

void db_catalog_t::add(const std::string& catalog, const std::string& schema, const std::string& table) {
    auto by_name = [](const auto& name) { return [&name](const auto& node) { return node.name == name; }; };
    auto c = std::find_if(catalogs.begin(), catalogs.end(), by_name(catalog));
    // insert returns the new node's position, so c stays valid even when the vector reallocates.
    if (c == catalogs.end()) c = catalogs.insert(catalogs.end(), catalog_node{catalog, {}});
    auto s = std::find_if(c->schemas.begin(), c->schemas.end(), by_name(schema));
    if (s == c->schemas.end()) s = c->schemas.insert(c->schemas.end(), schema_node{schema, {}});
    if (std::find(s->tables.begin(), s->tables.end(), table) == s->tables.end()) s->tables.push_back(table);
}

DBINFO::~DBINFO() {
    reset_settings();
    // Handles made from a client go before it.
    data_db.reset();
    schema_db.reset();
    data_client.reset();
    schema_client.reset();
}

void DBINFO::reset_settings() {
    for (std::string* secret : {&password, &schema_password, &user, &schema_user}) wipe_secret(*secret);
    // Must come before tls is replaced below, which would drop the password without overwriting
    // it. The catalog, mode and connections are not reset.
    if (tls.pem_pwd) wipe_secret(*tls.pem_pwd);
    dsn.clear();
    server.clear();
    database.clear();
    schema_server.clear();
    schema_database.clear();
    port.clear();
    schema_port.clear();
    auth_source.clear();
    dump_file.clear();
    sasl = srv = schema_srv = ignore_auth = tri::unset;
    preview_size = display_width = 0;
    ssl = weak_cert = tri::unset;
    tls = tls_settings{};
    legacy_listing = false;
}

