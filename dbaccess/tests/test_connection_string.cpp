// Connection strings: splitting, braces, and rebuilding so that no value starts another key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend.h"
#include "connection_string.h"

namespace {

using dbaccess::ConnectionKey;

// One parsing case: the text, and the key/value pairs it must yield, in order.
struct ParseCase {
    std::string text;
    std::vector<std::pair<std::string, std::string>> keys;
};

// Flattens the keys into pairs, so that EXPECT_EQ can both compare and print them.
std::vector<std::pair<std::string, std::string>> Pairs(const std::vector<ConnectionKey>& keys) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ConnectionKey& k : keys)
        out.emplace_back(k.key, k.value);
    return out;
}

TEST(ConnectionString, Splits) {
    // Keys and values are trimmed outside braces, and empty pairs between ';;' are skipped. A
    // braced value keeps its ';', '=' and blanks, and '}}' inside braces stands for one '}'. Only
    // the first '=' splits a pair, so "p=q" stays whole, and empty text yields no keys.
    const std::vector<ParseCase> cases = {
        {"Driver={SQL Server};Server=(local);Uid=sa;Pwd=;Database=card",
         {{"Driver", "SQL Server"},
          {"Server", "(local)"},
          {"Uid", "sa"},
          {"Pwd", ""},
          {"Database", "card"}}},
        {" Server = host ;; DATABASE= a b ;", {{"Server", "host"}, {"DATABASE", "a b"}}},
        {"Pwd={x;Database=other};Database=card",
         {{"Pwd", "x;Database=other"}, {"Database", "card"}}},
        {"Pwd={a}}b{c} ;Uid=u", {{"Pwd", "a}b{c"}, {"Uid", "u"}}},
        {"Pwd={ padded }", {{"Pwd", " padded "}}},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x/log.mdb;Jet OLEDB:Database Password=p=q",
         {{"Provider", "Microsoft.Jet.OLEDB.4.0"},
          {"Data Source", "/x/log.mdb"},
          {"Jet OLEDB:Database Password", "p=q"}}},
        {"", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Pairs(dbaccess::ParseConnectionString(c.text)), c.keys);
    }
}

TEST(ConnectionString, MalformedTextIsRefusedWithoutQuotingIt) {
    for (std::string text :
         {"Server=a;secretpart", "Pwd={secretpart", "Pwd={secret}part", "=secretpart"}) {
        SCOPED_TRACE(text);
        try {
            dbaccess::ParseConnectionString(text);
            ADD_FAILURE() << "accepted";
        } catch (const dbaccess::DbError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

TEST(ConnectionString, RebuildsWithBracesWhereNeeded) {
    // These values need braces: one holding ';', one with a leading blank, and one with '}', which
    // is doubled inside its braces.
    std::vector<ConnectionKey> keys = {{"Driver", "SQL Server"},
                                       {"Pwd", "x;Database=other"},
                                       {"Uid", " lead"},
                                       {"App", "a}b"},
                                       {"Database", "card"}};
    std::string text = dbaccess::BuildConnectionString(keys);
    EXPECT_EQ(text,
              "Driver=SQL Server;Pwd={x;Database=other};Uid={ lead};App={a}}b};Database=card");
    // The rebuilt text must parse back to the same pairs, and FindKey matches a key without regard
    // to case.
    EXPECT_EQ(Pairs(dbaccess::ParseConnectionString(text)), Pairs(keys));
    EXPECT_EQ(dbaccess::FindKey(keys, "DATABASE")->value, "card");
}

}  // namespace
