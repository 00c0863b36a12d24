// A connection handle together with its server session. A handle that connected is
// disconnected before it is freed, whichever path gives it up (a failure right after connecting
// included): the driver manager refuses to free a connected handle, and the server would keep
// the session.
#pragma once

#include <string>

#include "backend.h"
#include "odbc_handles.h"

namespace dbaccess::odbc {

class ConnectedDbc {
  public:
    ConnectedDbc() = default;
    ConnectedDbc(const ConnectedDbc&) = delete;
    ConnectedDbc& operator=(const ConnectedDbc&) = delete;
    ~ConnectedDbc() { Close(); }

    // Connects with `text` within the login bound; throws DbError with the driver's
    // diagnostics, any echoed password pair left out (DB_E_NODRIVER when no driver could be
    // loaded). An open connection is closed first.
    void Open(SQLHENV env, const std::string& text, const Timeouts& timeouts);
    // Disconnects and frees the handle; nothing when closed.
    void Close();

    SQLHDBC get() const { return dbc_.get(); }

  private:
    DbcHandle dbc_;
    bool connected_ = false;
};

}  // namespace dbaccess::odbc
