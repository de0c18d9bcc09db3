// A memory handle and makers for values of every type, shared by the value
// and cell tests.
#pragma once

#include "tvsupp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Hands tests ready-made Value objects in a fixture whose memory handle lives for exactly one
// test. SetUp opens a root handle and TearDown releases it, and the makers take each Value from
// that handle, so they work only between those two calls. Scalar makers go through typed(), which
// asks for no character area, while text() and binary() ask for their own. Nothing here releases a
// single value; a test that does so must not use the pointer again.
class ValueFixture : public ::testing::Test {
protected:
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    Value* typed(int32_t type) {
        Value* v = NewValue(mem, 0);
        v->type = type;
        return v;
    }
    Value* integer(int32_t n) {
        Value* v = typed(VT_INTEGER);
        v->data.integer = n;
        return v;
    }
    Value* bit(int32_t n) {
        Value* v = typed(VT_BIT);
        v->data.integer = n;
        return v;
    }
    Value* bigint(int64_t n) {
        Value* v = typed(VT_BIGINT);
        v->data.bigint = n;
        return v;
    }
    Value* dbl(double d) {
        Value* v = typed(VT_DOUBLE);
        v->data.dbl = d;
        return v;
    }
    // The expectation inside is not fatal: text that fails to parse is reported with the text
    // itself, and the value is still returned.
    Value* numeric(const char* text) {
        Value* v = typed(VT_NUMERIC);
        EXPECT_EQ(string_to_numeric(text, &v->data.numeric, 38, 0), 0) << text;
        return v;
    }
    Value* text(const char* t) { return text(t, static_cast<int32_t>(std::strlen(t))); }
    // A text value whose length may differ from its text's (a padded field).
    Value* text(const char* t, int32_t length) {
        int32_t n = static_cast<int32_t>(std::strlen(t));
        // The area covers the longer of text and length, plus one byte, and is zeroed before the
        // copy. With "ab" and length 6 that is 7 bytes: two letters, then NULs that a reader
        // trusting the length may safely meet.
        Value* v = NewValue(mem, (length > n ? length : n) + 1);
        v->type = VT_STRING;
        std::memset(v->data.text, 0, static_cast<size_t>(length > n ? length : n) + 1);
        std::memcpy(v->data.text, t, static_cast<size_t>(n));
        v->length = length;
        return v;
    }
    Value* binary(std::vector<unsigned char> bytes) {
        // The extra byte keeps the requested size above zero, so an empty vector still gets a data
        // area. The copy is skipped in that case because data() of an empty vector may be null.
        Value* v = NewValue(mem, static_cast<int32_t>(bytes.size()) + 1);
        v->type = VT_BINARY;
        if (!bytes.empty()) std::memcpy(v->data.bytes, bytes.data(), bytes.size());
        v->length = v->data_length = static_cast<int32_t>(bytes.size());
        return v;
    }
    Value* date(int y, int m, int d) {
        Value* v = typed(VT_DATE);
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
        return v;
    }
    Value* time(int h, int mi, int s) {
        Value* v = typed(VT_TIME);
        v->data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s)};
        return v;
    }
    Value* timestamp(int y, int m, int d, int h, int mi, int s, uint32_t fraction = 0) {
        Value* v = typed(VT_TIMESTAMP);
        v->data.timestamp = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
                             static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi),
                             static_cast<SQLUSMALLINT>(s), fraction};
        return v;
    }
    // kind, then year and month or day, hour, minute, second, fraction.
    Value* interval(int32_t kind, int sign, uint32_t a, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0,
                    uint32_t fraction = 0) {
        // The kind decides which half of the interval is filled: year-month kinds use only a and
        // b, the others read a to d as day, hour, minute and second. Five seconds is therefore
        // passed as 0, 0, 0, 5.
        bool ym = kind == SQL_IS_YEAR || kind == SQL_IS_MONTH || kind == SQL_IS_YEAR_TO_MONTH;
        Value* v = typed(ym ? VT_INTERVAL_YM : VT_INTERVAL_DS);
        v->data.interval.interval_type = static_cast<SQLINTERVAL>(kind);
        v->data.interval.interval_sign = static_cast<SQLSMALLINT>(sign);
        if (ym) v->data.interval.intval.year_month = {a, b};
        else v->data.interval.intval.day_second = {a, b, c, d, fraction};
        v->leading_precision = 2;
        v->seconds_precision = 6;
        return v;
    }
    Value* null_of(int32_t type) {
        Value* v = typed(type);
        v->null_indicator = -1;
        return v;
    }

    std::string as_text(const Value* v) {
        // The marker text survives when the conversion writes nothing, which lets a test expect
        // "<untouched>".
        char buffer[1024] = "<untouched>";
        return value_as_text(v, buffer, sizeof buffer);
    }

    // Reduces a comparison result to -1, 0 or 1, so that tests rely on its sign and not its size:
    // 7 gives 1, -3 gives -1.
    static int sign(int n) { return (n > 0) - (n < 0); }

    mem_handle* mem = nullptr;
};
