// The bound of the prepared-statement cache: beyond it the least recently used goes, and goes
// freed.
#include <gtest/gtest.h>

#include <memory>

#include "odbc_statement_cache.h"

namespace {

TEST(StatementCache, DropsTheLeastRecentlyUsedBeyondItsBound) {
    auto statement = std::make_shared<int>(0);  // every copy held stands for a live statement
    dbaccess::StatementCache<std::shared_ptr<int>> cache(2);
    cache.Add("a", statement);
    cache.Add("b", statement);
    ASSERT_NE(cache.Find("a"), nullptr);  // now "b" is the least recently used
    cache.Add("c", statement);
    EXPECT_EQ(cache.Find("b"), nullptr);
    EXPECT_NE(cache.Find("a"), nullptr);
    EXPECT_NE(cache.Find("c"), nullptr);
    EXPECT_EQ(statement.use_count(), 3);

    cache.Remove("a");
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.Find("a"), nullptr);
    cache.Add("a", statement);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(statement.use_count(), 1);
}

}  // namespace
