// The data-source key table against README.md's table of keys, and the
// look-ups every reader makes in it.
#include "dsn_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Holds the data-source key table against the README and checks how names are looked up in it. The
// names are gathered from the README's table, put in lower case as the table's own names are, and
// the two sets are compared in both directions, so a key missing on either side fails. The second
// test asks for names on behalf of different readers, since an alias is known to some readers and
// not to others, and then pins down which keys are secret.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every `name` in the first column of the first table under "## Data sources".
std::set<std::string> readme_keys() {
    std::ifstream file(TV_README_PATH);
    std::string line;
    bool in_section = false;
    std::set<std::string> names;
    while (std::getline(file, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (in_section) break;
            // The whole line must match, so a renamed heading leaves the result empty.
            in_section = line == "## Data sources";
            continue;
        }
        if (!in_section) continue;
        if (line.rfind("|", 0) != 0) {
            // Prose between the heading and the table is skipped; once names have been found, the
            // first line outside the table ends the search.
            if (!names.empty()) break; // the table's end
            continue;
        }
        if (line.rfind("| ", 0) != 0) continue; // the line under the header
        // The cell runs from after "| " up to the next " |": in "| `A` | x |" that is positions 2
        // to 4, the name with its backquotes.
        const std::string cell = line.substr(2, line.find(" |", 1) - 2);
        // One cell may hold several quoted names. The search resumes behind each closing quote,
        // and a quote without a partner ends the cell.
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            names.insert(lower(cell.substr(open + 1, close - open - 1)));
            open = close + 1;
        }
    }
    return names;
}

TEST(DsnKeys, ReadmeTableNamesEveryKeyAndNothingElse) {
    const std::set<std::string> documented = readme_keys();
    // An empty set means the section or its table was not recognised, so the test stops here
    // instead of reporting each key as missing.
    ASSERT_FALSE(documented.empty()) << "no key table found in " << TV_README_PATH;
    std::set<std::string> known;
    for (const DsnKeys::Key& k : DsnKeys::table) {
        EXPECT_TRUE(documented.count(lower(k.name))) << k.name << " is not in README.md's key table";
        known.insert(lower(k.name));
        // The driver's aliases are the connection string's keywords: a user writes them.
        if (k.alias && (k.alias_readers & DsnKeys::driver)) {
            EXPECT_TRUE(documented.count(lower(k.alias))) << k.alias << " is not in README.md's key table";
            known.insert(lower(k.alias));
        } else if (k.alias) {
            // Aliases of other readers may stand in the README but need not, so they are added
            // without a check.
            known.insert(lower(k.alias));
        }
    }
    for (const std::string& name : documented) EXPECT_TRUE(known.count(name)) << name << " is not a data-source key";
}

TEST(DsnKeys, NamesAndAliasesAsEachReaderTakesThem) {
    struct {
        const char* name;
        DsnKeys::Reader reader;
        const char* found; // null: none
    } const cases[] = {
        {"SERVER", DsnKeys::driver, DsnKeys::Server}, {"uid", DsnKeys::driver, DsnKeys::User},
        {"Pwd", DsnKeys::editor, DsnKeys::Password},  {"LOGFLAG", DsnKeys::setup, DsnKeys::Logging},
        {"logflag", DsnKeys::driver, nullptr},        {"desc", DsnKeys::setup, DsnKeys::Description},
        {"desc", DsnKeys::driver, nullptr},           {"Driver", DsnKeys::setup, nullptr},
        {"Serve", DsnKeys::driver, nullptr},          {"ServerX", DsnKeys::driver, nullptr},
    };
    for (const auto& c : cases) {
        // A match ignores case but needs the full name: "uid" is found, while "Serve" and
        // "ServerX" are not. "LOGFLAG" is an alias for setup and gives -1 for the driver.
        const int row = DsnKeys::find(c.name, c.reader);
        if (!c.found) EXPECT_EQ(row, -1) << c.name;
        else EXPECT_EQ(row, DsnKeys::index_of(c.found)) << c.name;
    }
    // The count together with the three checks below proves that exactly these keys are secret;
    // marking a further key fails the count.
    int secrets = 0;
    for (const DsnKeys::Key& k : DsnKeys::table) secrets += k.secret;
    EXPECT_EQ(secrets, 3);
    EXPECT_TRUE(DsnKeys::table[DsnKeys::index_of(DsnKeys::Password)].secret);
    EXPECT_TRUE(DsnKeys::table[DsnKeys::index_of(DsnKeys::MD_Password)].secret);
    EXPECT_TRUE(DsnKeys::table[DsnKeys::index_of(DsnKeys::pem_pwd)].secret);
}

} // namespace
