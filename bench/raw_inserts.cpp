// Kept apart from the runtime's headers: unixODBC declares ULONG and CHAR its own way.
#include "raw_inserts.h"

#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Throws on anything but SQL_SUCCESS or SQL_SUCCESS_WITH_INFO, with the failing step named in the
// message.
void Check(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc))
        throw std::runtime_error(std::string("raw ODBC: ") + what + " failed");
}

}  // namespace

// Single-row insert-and-commit transactions through the driver manager, nothing else.
double RawInsertSeconds(const std::string& connection, int rows, std::chrono::microseconds pause) {
    // The clock starts before any handle is allocated, so connecting and preparing are counted
    // along with the inserts.
    const auto start = Clock::now();
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env");
    // The ODBC 3 behaviour has to be set on the environment before a connection handle is
    // allocated from it.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc");
    Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          "connect");
    // With autocommit off, each row becomes its own transaction, ended by the explicit SQLEndTran
    // in the loop.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "stmt");
    Check(SQLPrepare(stmt,
                     (SQLCHAR*)"INSERT INTO TradeList (ACCOUNTNO, CARDNO, TRADESUM, EQUIPMENTNO, "
                               "DATETIME, STREAMNUM, TRADETYPE, OPERATOR, LEFTSUM, CARDSERIAL, "
                               "TERMINALNO) VALUES (1, 100044, ?, 501, ?, ?, 1, -1, ?, ?, 1)",
                     SQL_NTS),
          "prepare");
    char amount[16] = "1.23", balance[16] = "500.00";
    SQL_TIMESTAMP_STRUCT when{2024, 1, 15, 10, 0, 0, 0};
    SQLINTEGER serial = 0;
    SQLLEN amountLen = SQL_NTS, balanceLen = SQL_NTS;
    // Amount and balance go in as null-terminated text, which the driver converts to
    // DECIMAL(12,2).
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 2, amount, 0,
                     &amountLen);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                     &when, 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &serial, 0, nullptr);
    SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 2, balance, 0,
                     &balanceLen);
    // Parameters 3 and 5 (STREAMNUM and CARDSERIAL) are both bound to `serial`, so one store per
    // row sets both.
    SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &serial, 0, nullptr);
    Clock::duration paused{};
    for (int i = 0; i < rows; ++i) {
        // The sleep is timed rather than taken at its nominal length, so the real oversleep is
        // also left out of the result.
        if (pause.count() > 0) {
            const auto before = Clock::now();
            std::this_thread::sleep_for(pause);
            paused += Clock::now() - before;
        }
        // The bound buffers are read at each SQLExecute, so changing them here is enough. For
        // example, i = 125 gives serial 100125 at 10:02:05.
        serial = 100000 + i;
        when.minute = static_cast<SQLUSMALLINT>((i / 60) % 60);
        when.second = static_cast<SQLUSMALLINT>(i % 60);
        Check(SQLExecute(stmt), "insert");
        Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "commit");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // The result is the elapsed time minus the summed pauses, covering everything through
    // disconnecting and freeing the handles.
    return std::chrono::duration<double>(Clock::now() - start - paused).count();
}
