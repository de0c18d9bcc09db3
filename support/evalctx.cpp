// The error exit of evaluation as the support library's arithmetic uses it.
#include "tvsupp.h"

[[noreturn]] void tv_raise(eval_context* context, const char* sqlstate, const char* subclass_origin,
                           const char* message) {
    if (context) {
        auto* statement = static_cast<tv_stmt_prefix*>(context->statement);
        if (statement && statement->diag) {
            SetReturnCode(statement->diag, -1);
            PostError(statement->diag, 1, 0, nullptr, 0, 0, subclass_origin, sqlstate, "%s", message);
        }
        context->status = -1;
    }
    throw eval_exit{-1};
}
