// SQLGetEnvAttr.
#include "entry.h"
#include "statetransitions.h"

namespace {
// Answers two environment attributes, both as 32-bit integers: the ODBC version kept in the
// environment, and a constant SQL_TRUE for null-terminated output. Any other attribute posts an
// error on the environment.
const char source[] = "getenvattr";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    auto core = [&](Environment* env) -> SQLRETURN {
        if (env_state_transition(STATE_APPLY, env, SQL_API_SQLGETENVATTR, Attribute) < 0)
            return SQL_ERROR;
        SQLINTEGER result;
        switch (Attribute) {
        case SQL_ATTR_ODBC_VERSION: result = env->odbc_version; break;
        case SQL_ATTR_OUTPUT_NTS: result = SQL_TRUE; break;
        default: return post_error(env->diag, diag_state::attribute_value);
        }
        // A null Value still succeeds. Both answers have a fixed size, so BufferLength and
        // StringLength are traced but not otherwise used.
        if (Value) *static_cast<SQLINTEGER*>(Value) = result;
        return SQL_SUCCESS;
    };
    return env_entry(ODBC_CALL("SQLGetEnvAttr", SQL_API_SQLGETENVATTR, "( %h, %I, %p, %I, %p )", EnvironmentHandle,
                               Attribute, Value, BufferLength, static_cast<void*>(StringLength)),
                     EnvironmentHandle, core);
}
