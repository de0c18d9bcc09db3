// SQLGetEnvAttr.
#include "entry.h"
#include "statetransitions.h"

namespace {
const char source[] = "getenvattr";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
    TRACE_CALL(source, "SQLGetEnvAttr( %h, %I, %p, %I, %p )", EnvironmentHandle, Attribute, Value, BufferLength,
               static_cast<void*>(StringLength));
    env_call env(EnvironmentHandle);
    if (!env) return TRACE_RETURN(source, "SQLGetEnvAttr", SQL_INVALID_HANDLE);
    if (env_state_transition(STATE_APPLY, env.record, SQL_API_SQLGETENVATTR, Attribute) < 0)
        return TRACE_RETURN(source, "SQLGetEnvAttr", SQL_ERROR);
    SQLINTEGER result;
    switch (Attribute) {
    case SQL_ATTR_ODBC_VERSION: result = env->odbc_version; break;
    case SQL_ATTR_OUTPUT_NTS: result = SQL_TRUE; break;
    default: return TRACE_RETURN(source, "SQLGetEnvAttr", post_error(env->diag, "HY024", "Invalid attribute value"));
    }
    if (Value) *static_cast<SQLINTEGER*>(Value) = result;
    return TRACE_RETURN(source, "SQLGetEnvAttr", SQL_SUCCESS);
}
