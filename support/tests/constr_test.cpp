// Connection strings: parsing, printing and editing of attribute lists.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The ODBC value that marks a text as null-terminated, in place of a byte count.
constexpr int32_t SQL_NTS_ = -3;

// Comparing one string such as "[DSN|abc][UID|joe]" checks keys, values and order together, and a
// failure prints both lists in readable form.
std::string show(const Pairs& pairs) {
    std::string s;
    for (const auto& [k, v] : pairs) s += "[" + k + "|" + v + "]";
    return s;
}

Pairs pairs_of(con_str* list) {
    Pairs out;
    for (ListElement* e = ListFirst(list->pairs); e; e = ListNext(e)) {
        auto* pair = static_cast<con_str_pair*>(ListData(e));
        out.emplace_back(pair->key, pair->value);
    }
    return out;
}

// Lists and their pairs are allocated from mem, and releasing it in TearDown ends them all, so no
// test frees a list itself.
class ConStr : public ::testing::Test {
protected:
    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        init_con_str(&list);
    }
    void TearDown() override { tv_mem_release_handle(mem); }

    std::string generate(int32_t size = 4096) {
        // The extra byte keeps the pointer valid when size is 0, and the '#' filling would show up
        // if unwritten bytes were taken for output. The result is copied into the returned string
        // before the vector goes away.
        std::vector<char> out(static_cast<size_t>(size) + 1, '#');
        return generate_connection_string(&list, out.data(), size);
    }

    mem_handle* mem = nullptr;
    con_str list{};
};

// One list serves every case, so each parse must also drop the pairs of the one before it.
TEST_F(ConStr, ParsesAndPrintsTable) {
    struct Case {
        const char* text;
        int32_t length;
        int32_t flags;
        Pairs pairs;
        const char* printed;
    };
    // A repeated key keeps its first place but takes the last value. DSN=DEFAULT is added when no
    // DSN, DRIVER or FILEDSN was given, except for "" and ";", which stay empty. A length of 7
    // ends the text after "DSN=abc". DRIVER and Description after a DSN are stored but not
    // printed. A doubled closing brace inside braces stands for one, and is doubled again only
    // when the value is printed in braces.
    const std::vector<Case> cases = {
        {"DSN=abc;UID=joe", SQL_NTS_, 0, {{"DSN", "abc"}, {"UID", "joe"}}, "DSN=abc;UID=joe;"},
        {"dsn=abc", SQL_NTS_, 0, {{"DSN", "abc"}}, "DSN=abc;"},
        {"UID=a;UID=b", SQL_NTS_, 0, {{"UID", "b"}, {"DSN", "DEFAULT"}}, "UID=b;DSN=DEFAULT;"},
        {"DRIVER={My Driver; 2};SERVER=x", SQL_NTS_, 0, {{"DRIVER", "My Driver; 2"}, {"SERVER", "x"}},
         "DRIVER={My Driver; 2};SERVER=x;"},
        // Braces hold for every key, so a password cannot end early and
        // bring a keyword of its own.
        {"DSN=d;PWD={a;b}", SQL_NTS_, 0, {{"DSN", "d"}, {"PWD", "a;b"}}, "DSN=d;PWD={a;b};"},
        {"DSN=d;PWD={x;SERVER=evil};UID=u", SQL_NTS_, 0,
         {{"DSN", "d"}, {"PWD", "x;SERVER=evil"}, {"UID", "u"}}, "DSN=d;PWD={x;SERVER=evil};UID=u;"},
        {"DSN=d;PWD={a}}b};UID=u", SQL_NTS_, 0, {{"DSN", "d"}, {"PWD", "a}b"}, {"UID", "u"}},
         "DSN=d;PWD=a}b;UID=u;"},
        {"DSN=d;PWD={open;UID=u", SQL_NTS_, 0, {{"DSN", "d"}, {"PWD", "open;UID=u"}}, "DSN=d;PWD={open;UID=u};"},
        {"DSN=d;PWD=a}b", SQL_NTS_, 0, {{"DSN", "d"}, {"PWD", "a}b"}}, "DSN=d;PWD=a}b;"},
        {"SERVER=x", SQL_NTS_, 0, {{"SERVER", "x"}, {"DSN", "DEFAULT"}}, "SERVER=x;DSN=DEFAULT;"},
        {"SERVER=x", SQL_NTS_, TV_CONSTR_NO_DEFAULT_DSN, {{"SERVER", "x"}}, "SERVER=x;"},
        {"FILEDSN=f", SQL_NTS_, 0, {{"FILEDSN", "f"}}, "FILEDSN=f;"},
        {"DSN=d;UID=;PWD=", SQL_NTS_, 0, {{"DSN", "d"}, {"UID", ""}, {"PWD", ""}}, "DSN=d;UID=;PWD=;"},
        {"no pair here", SQL_NTS_, 0, {{"DSN", "DEFAULT"}}, "DSN=DEFAULT;"},
        {"DSN=d;SERVER=x;tail", SQL_NTS_, 0, {{"DSN", "d"}, {"SERVER", "x"}}, "DSN=d;SERVER=x;"},
        {";", SQL_NTS_, 0, {}, ""},
        {"", SQL_NTS_, 0, {}, ""},
        {"DSN=abc;UID=joe", 7, 0, {{"DSN", "abc"}}, "DSN=abc;"},
        {"DSN=a;DRIVER=d;Description=x;UID=u", SQL_NTS_, 0,
         {{"DSN", "a"}, {"DRIVER", "d"}, {"DESCRIPTION", "x"}, {"UID", "u"}}, "DSN=a;UID=u;"},
        {"DRIVER=d;UID=u", SQL_NTS_, 0, {{"DRIVER", "d"}, {"UID", "u"}}, "DRIVER={d};UID=u;"},
        {"DRIVER={a}}b};KDXTarget1=Dummy", SQL_NTS_, 0, {{"DRIVER", "a}b"}, {"KDXTARGET1", "Dummy"}},
         "DRIVER={a}}b};KDXTARGET1={Dummy};"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input: \"") + c.text + "\" length " + std::to_string(c.length) + " flags " +
                     std::to_string(c.flags));
        ASSERT_EQ(parse_connection_string(&list, mem, c.text, c.length, c.flags), 0);
        EXPECT_EQ(show(pairs_of(&list)), show(c.pairs));
        EXPECT_EQ(generate(), c.printed);
    }
}

TEST_F(ConStr, PrintedValuesParseBackUnchanged) {
    const std::vector<std::string> values = {"a;b", "{lead", "x;SERVER=evil", "}}", "a}b;c", "", "={;}=", " pad "};
    for (const std::string& v : values) {
        SCOPED_TRACE("value: \"" + v + "\"");
        ASSERT_EQ(parse_connection_string(&list, mem, "DSN=d", SQL_NTS_, 0), 0);
        // append_pair takes the value as it is, without parsing, so braces and semicolons reach
        // the list unchanged and the printer alone has to protect them.
        ASSERT_EQ(append_pair(&list, "PWD", v.c_str(), mem), 0);
        ASSERT_EQ(append_pair(&list, "UID", "u", mem), 0);
        std::string printed = generate();
        ASSERT_EQ(parse_connection_string(&list, mem, printed.c_str(), SQL_NTS_, 0), 0);
        EXPECT_EQ(show(pairs_of(&list)), show({{"DSN", "d"}, {"PWD", v}, {"UID", "u"}})) << "printed: " << printed;
    }
}

TEST_F(ConStr, PrintingStopsAtFirstPairThatDoesNotFit) {
    ASSERT_EQ(parse_connection_string(&list, mem, "DSN=abc;UID=joe", SQL_NTS_, 0), 0);
    // The text has 16 characters, so 17 bytes are the least that hold it. With 16 the second pair
    // is dropped whole, and with 8 not even "DSN=abc;" fits beside its terminator.
    EXPECT_EQ(generate(17), "DSN=abc;UID=joe;"); // exactly fits with its terminator
    EXPECT_EQ(generate(16), "DSN=abc;");
    EXPECT_EQ(generate(8), "");
    EXPECT_EQ(generate(0), ""); // no room for a terminator: nothing of the buffer is read

    // A long pair is never cut: written whole when it fits, else it ends the
    // text like any pair that does not fit.
    std::string big(5000, 'p');
    ASSERT_EQ(parse_connection_string(&list, mem, ("DSN=abc;PWD=" + big + ";UID=joe").c_str(), SQL_NTS_, 0), 0);
    EXPECT_EQ(get_attribute_value(&list, "pwd"), big);
    EXPECT_EQ(generate(8192), "DSN=abc;PWD=" + big + ";UID=joe;");
    // UID=joe would still fit here, but printing ends at the oversized PWD instead of skipping it.
    // The full text above has 8 + 5005 + 8 = 5021 characters.
    EXPECT_EQ(generate(4096), "DSN=abc;");

    // An empty list prints the constant "" and leaves the buffer alone.
    init_con_str(&list);
    char out[8] = "keep";
    EXPECT_STREQ(generate_connection_string(&list, out, sizeof out), "");
    EXPECT_STREQ(out, "keep");
}

TEST_F(ConStr, MergeWithDsnKeysThenEdit) {
    ASSERT_EQ(parse_connection_string(&list, mem, "DSN=sales;uid=joe", SQL_NTS_, 0), 0);
    con_str dsn_keys;
    init_con_str(&dsn_keys);
    // Without this flag the parse would add DSN=DEFAULT, and the merge, in which the second list
    // wins as it does for UID, would overwrite "sales".
    ASSERT_EQ(parse_connection_string(&dsn_keys, mem, "UID=ann;SERVER=db1;PORT=27017", SQL_NTS_,
                                      TV_CONSTR_NO_DEFAULT_DSN), 0);
    ASSERT_EQ(merge_connection_string(&list, &dsn_keys, mem), 0);
    EXPECT_EQ(show(pairs_of(&list)), show({{"DSN", "sales"}, {"UID", "ann"}, {"SERVER", "db1"}, {"PORT", "27017"}}));

    // A null value adds no pair and gives 1, unlike an empty one, which is stored.
    EXPECT_EQ(append_pair(&list, "Pwd", nullptr, mem), 1);
    EXPECT_EQ(get_attribute_value(&list, "PWD"), nullptr);
    EXPECT_EQ(append_pair(&list, "Pwd", "s;x", mem), 0);
    // The editing calls match keys without regard to case and return 100 when there is nothing to
    // act on.
    EXPECT_EQ(modify_connection_string(&list, "port", "27018", mem), 0);
    EXPECT_EQ(modify_connection_string(&list, "missing", "1", mem), 100);
    // The key is renamed and the value stays, so "db1" is found under HOST.
    EXPECT_EQ(change_connection_string(&list, "server", "Host", mem), 0);
    EXPECT_EQ(get_attribute_value(&list, "HOST"), std::string("db1"));
    // A rename onto a key already in the list is refused, which keeps keys unique.
    EXPECT_EQ(replace_connection_string(&list, "host", "PORT", mem), 100); // PORT exists
    EXPECT_EQ(replace_connection_string(&list, "host", "SERVER", mem), 0);
    EXPECT_EQ(delete_connection_string(&list, "uid", mem), 0);
    EXPECT_EQ(delete_connection_string(&list, "uid", mem), 100);
    EXPECT_EQ(delete_connection_string(&list, "", mem), 100);
    EXPECT_EQ(generate(), "DSN=sales;SERVER=db1;PORT=27018;PWD={s;x};");

    char ex[64];
    // The extended printer is expected to leave the ODBCDM pair out.
    ASSERT_EQ(append_pair(&list, "ODBCDM", "x", mem), 0);
    EXPECT_STREQ(generate_connection_string_ex(&list, ex, sizeof ex), "DSN=sales;SERVER=db1;PORT=27018;PWD={s;x};");
}

TEST_F(ConStr, InstallerAttributeList) {
    ASSERT_EQ(parse_connection_string(&list, mem, "DSN=a;UID=bc", SQL_NTS_, 0), 0);
    char buffer[32];
    ASSERT_EQ(generate_connection_string_config(&list, buffer, sizeof buffer), buffer);
    // The explicit length is needed because the text holds null bytes: "DSN=a" takes 6 bytes with
    // its terminator and "UID=bc" 7, making 13. Index 13 then holds the extra null that ends the
    // list.
    EXPECT_EQ(std::string(buffer, 13), std::string("DSN=a\0UID=bc\0\0", 13));
    EXPECT_EQ(buffer[13], '\0');

    // "DSN=a" needs 6 bytes plus the final terminator: 7 fit it, "UID=bc" not.
    char small[9];
    ASSERT_EQ(generate_connection_string_config(&list, small, sizeof small), small);
    EXPECT_EQ(std::string(small, 7), std::string("DSN=a\0\0", 7));
    EXPECT_EQ(generate_connection_string_config(&list, small, 1), nullptr);
}

TEST_F(ConStr, BadLengthIsRefused) {
    // Of the negative lengths, only SQL_NTS_ has a meaning. The refusal must leave the list as
    // init_con_str set it.
    EXPECT_EQ(parse_connection_string(&list, mem, "DSN=a", -7, 0), -1);
    EXPECT_EQ(list.pairs, nullptr);
}

} // namespace
