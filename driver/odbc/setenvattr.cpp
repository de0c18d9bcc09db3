// SQLSetEnvAttr.
#include "attributes.h"
#include "entry.h"
#include "statetransitions.h"

namespace {
// Sets an environment attribute, of which the ODBC version is the one value kept; the others are
// accepted or refused without being stored.
const char source[] = "setenvattr";
}

SQLRETURN set_env_attr_internal(Environment* env, SQLINTEGER attribute, SQLINTEGER value) {
    // Refuses every attribute once the environment has connections, and everything but the version
    // until a version is set.
    if (env_state_transition(STATE_APPLY, env, SQL_API_SQLSETENVATTR, attribute) < 0) return SQL_ERROR;
    switch (attribute) {
    // A value of 380 is stored as 3, while 2 stays 2.
    case SQL_ATTR_ODBC_VERSION:
        // ODBC 3.8 applications get ODBC 3 behaviour, SQLSTATEs included.
        // The version is kept as 3, since the headers of the environment's
        // connections, statements and descriptors copy it from here.
        env->odbc_version = value >= static_cast<SQLINTEGER>(SQL_OV_ODBC3) ? static_cast<int32_t>(SQL_OV_ODBC3) : value;
        // The diagnostic header holds its own copy of the version, which must change together with
        // the environment's.
        env->diag->odbc_version = env->odbc_version;
        return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
        return SQL_SUCCESS;
    // Any nonzero value is accepted; zero gets the optional-feature error.
    case SQL_ATTR_OUTPUT_NTS:
        if (value == 0) return post_error(env->diag, diag_state::optional_feature_attribute);
        return SQL_SUCCESS;
    default:
        return post_error(env->diag, diag_state::attribute_value);
    }
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER StringLength) {
    auto core = [&](Environment* env) -> SQLRETURN {
        // The pointer argument carries the integer itself and is never dereferenced.
        SQLINTEGER v = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(Value));
        return set_env_attr_internal(env, Attribute, v);
    };
    return env_entry(ODBC_CALL("SQLSetEnvAttr", SQL_API_SQLSETENVATTR, "( %h, %I, %p, %I )", EnvironmentHandle,
                               Attribute, Value, StringLength), EnvironmentHandle, core);
}
