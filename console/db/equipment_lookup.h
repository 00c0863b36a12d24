// The card system's equipment number of a terminal. A file import asks once per terminal and
// run (its lines mostly come from a few terminals, and each question is a round trip); the
// re-collection asks for every record, which arrives at the line's pace anyway, so that a lost
// server ends its run at the next lookup.
#pragma once

#include <map>
#include <string>

#include "ado_recordset.h"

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
    };

    enum class Answers { Remembered, AskedEachTime };

    // `where` holds the values of the statement's markers; the first one is the terminal.
    EquipmentLookup(CADODatabase& database, std::string sql, DbParameters where, Answers answers);

    // After a failure, LastError holds its text.
    Result Find(LONG terminal);

  private:
    CADORecordset lookup_;
    std::string sql_;
    DbParameters where_;
    Answers answers_;
    std::map<LONG, Result> known_;
};
