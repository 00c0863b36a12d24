// The unique keys as every schema and upgrade script declares them. SQL Server cannot run here:
// its two scripts are checked for the same key columns, for a filter that keeps rows other
// programs wrote (NULL in a key column) outside the key, and for balanced brackets and quotes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kSchemaDir = VKTM_SCHEMA_DIR;

std::string Read(const std::string& name) {
    std::ifstream in(kSchemaDir + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The words of `text` in upper case, without brackets, "dbo." and "IF NOT EXISTS".
std::string Plain(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']')
            continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const std::string noise : {"DBO.", "IF NOT EXISTS "}) {
        for (size_t at; (at = out.find(noise)) != std::string::npos;)
            out.erase(at, noise.size());
    }
    return out;
}

// The column list of index `index`, and the filter after it when there is one.
struct Declared {
    std::vector<std::string> columns;
    std::string filter;
};

Declared IndexOf(const std::string& script, const std::string& index) {
    const std::string text = Plain(script);
    const size_t at = text.find("CREATE UNIQUE INDEX " + index);
    if (at == std::string::npos)
        return {};
    const size_t open = text.find('(', at), close = text.find(')', open);
    Declared d;
    std::string column;
    for (char c : text.substr(open + 1, close - open - 1)) {
        if (c == ',') {
            d.columns.push_back(column);
            column.clear();
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            column += c;
        }
    }
    d.columns.push_back(column);
    const size_t end = text.find(';', close);
    const std::string rest = text.substr(close + 1, end - close - 1);
    if (const size_t where = rest.find("WHERE"); where != std::string::npos)
        d.filter = rest.substr(where);
    return d;
}

// Parentheses balance and every quoted text ends, outside comments ('' is a quote inside one).
bool Balanced(const std::string& script) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (!quoted && c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            i = script.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (c == '\'') {
            quoted = !quoted;
        } else if (!quoted && (c == '(' || c == ')')) {
            depth += c == '(' ? 1 : -1;
            if (depth < 0)
                return false;
        }
    }
    return depth == 0 && !quoted;
}

const std::vector<std::string> kTradeKey{"CARDNO", "CARDSERIAL", "DATETIME", "TERMINALNO",
                                         "STREAMNUM"};
const std::vector<std::string> kGoodsKey{"TERMINALNO", "STREAMNUM", "RAWDATA", "ENTRYNO"};

TEST(SchemaKeys, EverySchemaAndUpgradeDeclaresTheSameKeys) {
    for (const char* file : {"sqlite.sql", "postgresql.sql", "sqlserver.sql",
                             "upgrade-postgresql.sql", "upgrade-sqlserver.sql"}) {
        SCOPED_TRACE(file);
        const std::string script = Read(file);
        ASSERT_FALSE(script.empty());
        EXPECT_TRUE(Balanced(script));
        const Declared trade = IndexOf(script, "UX_TRADELIST_TRADE");
        const Declared goods = IndexOf(script, "UX_TRADEGOODS_ENTRY");
        EXPECT_EQ(trade.columns, kTradeKey);
        EXPECT_EQ(goods.columns, kGoodsKey);
        // A SQL Server unique index counts NULLs as equal: its filter must leave out every row
        // with a NULL key column, as the other servers do by themselves.
        if (std::string(file).find("sqlserver") != std::string::npos) {
            for (const auto& [declared, key] : {std::pair{trade, kTradeKey}, {goods, kGoodsKey}}) {
                for (const std::string& column : key)
                    EXPECT_NE(declared.filter.find(column + " IS NOT NULL"), std::string::npos)
                        << column;
            }
        }
    }
}

}  // namespace
