// The SASL mechanisms a test server offers a user, as the server itself
// states them to a client that has not authenticated (hello's
// saslSupportedMechs): tests of authentication expect a mechanism to let
// the right password in where it is offered and to be refused where not.
#pragma once

#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tv::testing {

// uri must carry no credentials; user is "source.name" ("admin.tvuser",
// "$external.u").
inline std::vector<std::string> offered_mechanisms(const std::string& uri, const std::string& user) {
    std::vector<std::string> out;
    bson_error_t error;
    mongoc_client_t* client = mongoc_client_new(uri.c_str());
    if (!client) {
        ADD_FAILURE() << "cannot create a client for " << uri;
        return out;
    }
    bson_t* command = BCON_NEW("hello", BCON_INT32(1), "saslSupportedMechs", BCON_UTF8(user.c_str()));
    bson_t reply;
    if (mongoc_client_command_simple(client, "admin", command, nullptr, &reply, &error)) {
        bson_iter_t list, name;
        if (bson_iter_init_find(&list, &reply, "saslSupportedMechs") && BSON_ITER_HOLDS_ARRAY(&list) &&
            bson_iter_recurse(&list, &name))
            while (bson_iter_next(&name))
                if (BSON_ITER_HOLDS_UTF8(&name)) out.emplace_back(bson_iter_utf8(&name, nullptr));
    } else {
        ADD_FAILURE() << "hello: " << error.message;
    }
    bson_destroy(&reply);
    bson_destroy(command);
    mongoc_client_destroy(client);
    return out;
}

inline bool offers(const std::vector<std::string>& mechanisms, const std::string& mechanism) {
    return std::find(mechanisms.begin(), mechanisms.end(), mechanism) != mechanisms.end();
}

} // namespace tv::testing
