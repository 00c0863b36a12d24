// ODBC handles that free themselves.
#pragma once

#include <utility>

#include "odbc_headers.h"

namespace dbaccess::odbc {

// One ODBC handle, freed with its type.
template <SQLSMALLINT Type>
class Handle {
  public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // A move takes the handle and leaves the source null, so only one object frees it.
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { Reset(); }

    SQLHANDLE get() const { return h_; }
    // Frees any handle already held, then gives its slot to an allocating call that writes the new
    // one.
    SQLHANDLE* Receive() {
        Reset();
        return &h_;
    }
    void Reset() {
        // The member is nulled before SQLFreeHandle runs, so a second Reset does nothing.
        if (h_ != SQL_NULL_HANDLE)
            SQLFreeHandle(Type, std::exchange(h_, nullptr));
    }

  private:
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

}  // namespace dbaccess::odbc
