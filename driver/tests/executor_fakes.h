// Drives the statement entry points over fakes of some executors: the
// engine's table with the named plan kinds' run functions replaced, in
// force for the object's lifetime (a fixture member, so that each test
// starts and ends on the engine's own table). Whether a kind commits stays
// the engine's.
#pragma once

#include "execute.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

struct executor_fake {
    int32_t kind;
    int (*run)(Statement*);
};

class fake_executors {
public:
    fake_executors(std::initializer_list<executor_fake> fakes) {
        std::span<const executor_entry> engine = engine_executors();
        table.assign(engine.begin(), engine.end());
        for (const executor_fake& fake : fakes) {
            bool found = false;
            for (executor_entry& e : table)
                if (e.kind == fake.kind) {
                    e.run = fake.run;
                    found = true;
                }
            EXPECT_TRUE(found) << "no executor for plan kind " << fake.kind;
        }
        set_executors_for_testing(table);
    }
    ~fake_executors() { set_executors_for_testing({}); }
    fake_executors(const fake_executors&) = delete;
    fake_executors& operator=(const fake_executors&) = delete;

private:
    std::vector<executor_entry> table;
};
