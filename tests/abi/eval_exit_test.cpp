// The evaluator's error exit leaves the support library as an exception and
// is caught in another shared object, as the driver catches it: the
// diagnostic is posted once and the guarded entry answers -1. This program
// links the shared support library and hides its own symbols, like the
// driver does.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct fake_statement {
    int32_t kind;
    mem_handle* memory;
    void* environment;
    void* connection;
    ErrorHeader* diag;
};

struct fake_environment {
    int32_t kind;
    mem_handle* memory;
    int32_t odbc_version;
    ErrorHeader* diag;
};

Value* bigint(mem_handle* mem, int64_t v) {
    Value* value = NewValue(mem, 0);
    value->type = VT_BIGINT;
    value->null_indicator = 0;
    value->data.bigint = v;
    return value;
}

TEST(EvalExit, OverflowPostsOnceAndReturnsMinusOneAcrossLibraries) {
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    fake_environment env{NODE_ENVIRONMENT, mem, 3, nullptr};
    fake_statement stmt{NODE_STATEMENT, mem, &env, nullptr, CreateErrorHeader(mem, &env)};
    eval_context context{};
    context.statement = &stmt;
    context.mem = mem;

    Value* result = NewValue(mem, 0);
    int32_t rc = eval_guarded(&context, [&] {
        bigint_operation(bigint(mem, INT64_MAX), bigint(mem, 1), result, &context, TV_OP_ADD);
        ADD_FAILURE() << "the overflow did not leave through the exit";
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(context.status, -1);
    ASSERT_EQ(stmt.diag->record_count, 1);
    EXPECT_STREQ(stmt.diag->first->sqlstate, "22003");
    EXPECT_EQ(stmt.diag->return_code, -1);

    // Division by zero takes the same way out.
    SetupErrorHeader(stmt.diag, 0);
    rc = eval_guarded(&context, [&] {
        bigint_operation(bigint(mem, 7), bigint(mem, 0), result, &context, TV_OP_DIVIDE);
    });
    EXPECT_EQ(rc, -1);
    ASSERT_EQ(stmt.diag->record_count, 1);
    EXPECT_STREQ(stmt.diag->first->sqlstate, "22012");
    tv_mem_release_handle(mem);
}

} // namespace
