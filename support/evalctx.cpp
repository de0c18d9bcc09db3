// The error exit of evaluation as the support library's arithmetic uses it.
#include "diag_states.h"
#include "tvsupp.h"

[[noreturn]] void tv_raise(eval_context* context, const DiagState& state) {
    if (context) {
        auto* statement = static_cast<tv_stmt_prefix*>(context->statement);
        if (statement && statement->diag) {
            SetReturnCode(statement->diag, -1);
            PostState(statement->diag, &state);
        }
        context->status = -1;
    }
    throw eval_exit{-1};
}
