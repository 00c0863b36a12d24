// A refused PostgreSQL login through CADODatabase, for passwords that are common words' letters
// or hold the string's own separators: neither LastError nor ErrorLog.txt holds the password,
// and the driver's words stay whole.
#include <cctype>

#include "ado_database.h"
#include "card_db.h"
#include "db_test_support.h"
#include "last_error.h"

namespace dbflows {
namespace {

// `word` in `text` with no letter, digit or '_' right before or after it.
bool HasToken(const std::string& text, const std::string& word) {
    auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end])))
            return true;
    }
    return false;
}

class AdoRefusedLogin : public ::testing::TestWithParam<const char*> {
  protected:
    AdoRefusedLogin() : db_(Kind::Postgres) {}
    ~AdoRefusedLogin() override { db_.Exec("DROP ROLE IF EXISTS " + role_); }

    ScratchErrorLog errors_;
    CardDb db_;
    std::string role_ = dbtest::PostgresCluster::UniqueName("vk_login");
};

TEST_P(AdoRefusedLogin, NoTextHoldsThePassword) {
    db_.Exec("CREATE ROLE " + role_ + " LOGIN PASSWORD 'Right-pw-1'");
    DbParams wrong = db_.params;
    wrong.user = role_;
    wrong.password = GetParam();
    CADODatabase database;
    ASSERT_FALSE(database.Open(SqlServerConnectionString(wrong)));

    const std::string description = LastError::Text();
    const std::string log = errors_.Text();
    EXPECT_NE(description.find("password authentication failed for user \"" + role_ + "\""),
              std::string::npos)
        << description;
    EXPECT_NE(description.find("connection to server"), std::string::npos) << description;
    // The error log keeps the driver's words; the window's first line names the server.
    EXPECT_EQ(description.rfind("无法连接数据库服务器", 0), 0u) << description;
    const std::string driverText = description.substr(description.find('\n') + 1);
    EXPECT_NE(log.find(driverText), std::string::npos) << log;
    EXPECT_FALSE(HasToken(description, wrong.password)) << description;
    EXPECT_FALSE(HasToken(log, wrong.password)) << log;
}

INSTANTIATE_TEST_SUITE_P(Passwords, AdoRefusedLogin,
                         ::testing::Values("o", "sa", "x;Pwd={p}}w;d}"));

}  // namespace
}  // namespace dbflows
