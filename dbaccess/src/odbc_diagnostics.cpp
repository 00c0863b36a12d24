/*
 * Reads the diagnostic records of an ODBC handle and turns them into text and error codes.
 * DiagRecords collects each record's state, native error and message. Describe joins the distinct
 * messages, and the predicates test states, native numbers or message text. Check and
 * CheckOptional follow ODBC calls: they return on success and otherwise throw a DbError. In Check,
 * the first matching predicate picks the code, in the order unique key, lock, lost connection,
 * time-out, data error.
 */
#include "odbc_diagnostics.h"

#include <algorithm>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "odbc_text.h"

namespace dbaccess::odbc {

std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<DiagRecord> records;
    // A null handle has no records; Describe then gives its note of the failed call.
    if (handle == SQL_NULL_HANDLE)
        return records;
    // Records are numbered from 1, and at most 63 are read. The loop ends at the first call that
    // does not succeed, which includes SQL_NO_DATA after the last record.
    for (SQLSMALLINT i = 1; i < 64; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> message(512);
        SQLSMALLINT length = 0;
        SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        // A truncated message comes back as SQL_SUCCESS_WITH_INFO with its full length in
        // characters. The buffer grows to that length plus the terminator, and the same record is
        // read again: e.g. a length of 700 gives a 701-unit buffer.
        if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(static_cast<size_t>(length) + 1);
            r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(r))
            break;
        // Clamps the reported length to the buffer's content less the terminator, so a negative or
        // still too large length never reads past the data.
        size_t chars =
            std::min(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1);
        records.push_back({Utf8(state, 5), static_cast<long>(native), Utf8(message.data(), chars)});
    }
    return records;
}

std::string Describe(const std::vector<DiagRecord>& records, const char* call, SQLRETURN r) {
    std::string text;
    for (const DiagRecord& d : records) {
        // Skips empty messages and any already contained in the text, so a message repeated by
        // several records appears once.
        if (d.message.empty() || text.find(d.message) != std::string::npos)
            continue;
        if (!text.empty())
            text += '\n';
        text += d.message;
    }
    if (text.empty())
        text = std::string(call) + " failed (return code " + std::to_string(r) +
               ") and the driver gave no diagnostics.";
    return text;
}

bool HasState(const std::vector<DiagRecord>& records, std::initializer_list<const char*> states) {
    for (const DiagRecord& d : records) {
        for (const char* s : states) {
            if (d.state == s)
                return true;
        }
    }
    return false;
}

bool DriverNotLoaded(const std::vector<DiagRecord>& records) {
    // IM003 is the standard's state; unixODBC reports it as a general warning, 01000.
    for (const DiagRecord& d : records) {
        if (d.state == "IM003" ||
            (d.state == "01000" && d.message.find("Can't open lib") != std::string::npos))
            return true;
    }
    return false;
}

namespace {

// A duplicate of a unique key, as each server family says it: PostgreSQL's 23505, SQL Server's
// errors 2627 and 2601, SQLite's SQLITE_CONSTRAINT (19), which sqliteodbc passes as S1000.
bool BrokeUniqueKey(const std::vector<DiagRecord>& records) {
    for (const DiagRecord& d : records) {
        if (d.state == "23505" || (d.state == "23000" && (d.native == 2627 || d.native == 2601)) ||
            (d.native == 19 && d.message.find("UNIQUE constraint failed") != std::string::npos))
            return true;
    }
    return false;
}

// SQLite's SQLITE_BUSY after the busy wait: another program holds the file.
bool StillLocked(const std::vector<DiagRecord>& records) {
    for (const DiagRecord& d : records) {
        if (d.native == 5 && d.message.find("database is locked") != std::string::npos)
            return true;
    }
    return false;
}

bool StateClass(const std::vector<DiagRecord>& records, const char* cls) {
    for (const DiagRecord& d : records) {
        // Compares only the first two characters of the state, its class: e.g. "08S01" matches
        // class "08".
        if (d.state.compare(0, 2, cls) == 0)
            return true;
    }
    return false;
}

// Class 08 is a connection exception; PostgreSQL says a shutdown or crash of the server with
// 57P01 to 57P03.
bool LostConnection(const std::vector<DiagRecord>& records) {
    return StateClass(records, "08") || HasState(records, {"57P01", "57P02", "57P03"});
}

// The driver's statement time-out, or PostgreSQL's statement_timeout cancelling it.
bool TimedOut(const std::vector<DiagRecord>& records) {
    return HasState(records, {"HYT00", "HYT01", "S1T00", "57014"});
}

}  // namespace

void Check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    if (SQL_SUCCEEDED(r))
        return;
    const std::vector<DiagRecord> records = DiagRecords(type, handle);
    throw DbError(Describe(records, call, r), BrokeUniqueKey(records)     ? DB_E_INTEGRITYVIOLATION
                                              : StillLocked(records)      ? DB_E_LOCKED
                                              : LostConnection(records)   ? DB_E_CONNECTIONLOST
                                              : TimedOut(records)         ? DB_E_STATEMENTTIMEOUT
                                              : StateClass(records, "22") ? DB_E_DATAERROR
                                                                          : E_FAIL);
}

void CheckOptional(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    if (SQL_SUCCEEDED(r))
        return;
    std::vector<DiagRecord> records = DiagRecords(type, handle);
    // These states say the attribute or feature is not supported. The call is then taken as done,
    // and nothing is thrown.
    if (HasState(records, {"HYC00", "HY092", "S1C00", "S1092"}))
        return;
    throw DbError(Describe(records, call, r));
}

}  // namespace dbaccess::odbc
