// A card-system database made from the console's schema, on SQLite or on PostgreSQL, with
// the driver registered as "SQL Server" in a private ODBC configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "db_params.h"
#include "dbtest/db_fixture.h"

namespace dbflows {

enum class Kind { Sqlite, Postgres };

inline void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::Sqlite ? "SQLite" : "PostgreSQL");
}

inline std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
}

class CardDb {
  public:
    explicit CardDb(Kind kind)
        : kind_(kind),
          odbc_(kind == Kind::Sqlite ? dbtest::OdbcDriver::Sqlite : dbtest::OdbcDriver::Postgres) {
        const std::string schema = std::string(VKTM_SCHEMA_DIR) +
                                   (kind == Kind::Sqlite ? "/sqlite.sql" : "/postgresql.sql");
        if (kind == Kind::Sqlite) {
            sqlite_ = std::make_unique<dbtest::SqliteCardDb>(schema);
            params = {"(local)", "sa", "", sqlite_->Database(), "1000", "1"};
        } else {
            dbtest::PostgresCluster& cluster = dbtest::PostgresCluster::Shared();
            name_ = dbtest::PostgresCluster::UniqueName("cards");
            cluster.CreateDatabase(name_, schema);
            params = {cluster.SocketFolder(), cluster.User(), "", name_, "1000", "1"};
        }
    }
    ~CardDb() {
        if (!name_.empty()) {
            try {
                dbtest::PostgresCluster::Shared().DropDatabase(name_);
            } catch (const std::exception&) {
                // the cluster may have been stopped by the test
            }
        }
    }

    Kind kind() const { return kind_; }
    std::string Connection() const {
        return dbtest::SqlServerString(params.server, params.user, params.password,
                                       params.database);
    }
    void Exec(const std::string& sql) const { dbtest::Exec(Connection(), sql); }
    std::vector<dbtest::Row> Rows(const std::string& sql) const {
        return dbtest::Rows(Connection(), sql);
    }
    // The single value of a one-row, one-column query, "NULL" for NULL.
    std::string Value(const std::string& sql) const {
        const auto rows = Rows(sql);
        if (rows.size() != 1 || rows[0].size() != 1)
            return "<" + std::to_string(rows.size()) + " rows>";
        return rows[0][0].value_or("NULL");
    }

    // Rows with the listed columns (money, in yuan) as "%.2f": SQLite keeps decimals as
    // numbers and shows 2.5 where PostgreSQL shows 2.50.
    std::vector<dbtest::Row> MoneyRows(const std::string& sql, std::vector<size_t> money) const {
        auto rows = Rows(sql);
        for (auto& row : rows) {
            for (size_t c : money) {
                if (c < row.size() && row[c]) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.2f", std::stod(*row[c]));
                    row[c] = text;
                }
            }
        }
        return rows;
    }

    DbParams params;

  private:
    Kind kind_;
    dbtest::PrivateOdbc odbc_;
    std::unique_ptr<dbtest::SqliteCardDb> sqlite_;
    std::string name_;
};

}  // namespace dbflows
