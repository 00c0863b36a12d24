// What a failed call's handle says, and the errors made from it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "odbc_headers.h"

namespace dbaccess::odbc {

struct DiagRecord {
    std::string state;
    long native = 0;
    std::string message;
};

std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle);

// The distinct messages, one a line; a note of the failed call when the driver said nothing.
std::string Describe(const std::vector<DiagRecord>& records, const char* call, SQLRETURN r);

bool HasState(const std::vector<DiagRecord>& records, std::initializer_list<const char*> states);

// A connection failed before any driver was loaded: the name is not registered or its library
// is not there.
bool DriverNotLoaded(const std::vector<DiagRecord>& records);

// Throws the driver's diagnostics of a failed call (DbError; a broken constraint, SQLSTATE
// class 23, as DB_E_INTEGRITYVIOLATION; a file still locked after the busy wait as DB_E_LOCKED;
// a lost connection, a time-out and a refused value as their codes).
void Check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call);

// Attributes that some drivers do not offer ("optional feature not implemented", "invalid
// attribute"): the bounds they would set are then kept by other means or by the driver itself.
void CheckOptional(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call);

}  // namespace dbaccess::odbc
