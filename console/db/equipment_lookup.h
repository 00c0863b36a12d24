// The card system's equipment number of a terminal. A file import asks once per terminal and
// run (its lines mostly come from a few terminals, and each question is a round trip); the
// re-collection asks for every record, which arrives at the line's pace anyway, so that a lost
// server ends its run at the next lookup.
#pragma once

#include <map>
#include <string>

#include "ado_recordset.h"
#include "line_lookup.h"

class EquipmentLookup {
  public:
    enum class Outcome {
        Found,
        Missing,     // no equipment row for the terminal
        ReadFailed,  // the row could not be read: a failure of this record
        OpenFailed,  // the lookup could not run: the run ends
    };
    struct Result {
        Outcome outcome;
        LONG number = 0;
        HRESULT code = S_OK;  // why it failed
    };

    enum class Answers { Remembered, AskedEachTime };

    // The statement and the values of its markers; the first one is the terminal.
    struct Query {
        std::string sql;
        DbParameters where;
    };
    // A record taken off a line: the terminal's row on the manager and serial port (both texts
    // by their decimal prefix).
    static Query OnLine(const std::string& manager, const std::string& port);
    static Query OnLine(const LineLookup& line);
    // A record from a file, which names no port.
    static Query OfManager(int manager);

    EquipmentLookup(CADODatabase& database, Query query, Answers answers);

    // After a failure, LastError holds its text.
    Result Find(LONG terminal);

  private:
    CADORecordset lookup_;
    std::string sql_;
    DbParameters where_;
    Answers answers_;
    std::map<LONG, Result> known_;
};
