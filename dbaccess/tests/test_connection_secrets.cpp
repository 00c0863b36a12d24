// Driver messages that echo a connection string lose the password pairs whole, and nothing else.
#include <gtest/gtest.h>

#include "connection_secrets.h"

namespace {

struct EchoCase {
    const char* message;
    const char* shown;
};

class ConnectionSecrets : public ::testing::TestWithParam<EchoCase> {};

TEST_P(ConnectionSecrets, PasswordPairsGoWhole) {
    EXPECT_EQ(dbaccess::WithoutPasswords(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, ConnectionSecrets,
    ::testing::Values(EchoCase{"connection failed: Driver=x;Pwd=o;Database=connection",
                               "connection failed: Driver=x;Database=connection"},
                      EchoCase{"Server=h;PWD = sa", "Server=h;"},
                      EchoCase{"Uid=u;Password={p;w{d}}x};Database=d", "Uid=u;Database=d"},
                      EchoCase{"Uid=u;pwd={never closed;Database=d", "Uid=u;"},
                      EchoCase{"'Server=h;Pwd=abc'\nnext line", "'Server=h;\nnext line"},
                      // Not a key: part of another word, or no '='.
                      EchoCase{"OldPwd=1;password authentication failed for user \"sa\"",
                               "OldPwd=1;password authentication failed for user \"sa\""}));

}  // namespace
