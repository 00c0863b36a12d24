/*
 * Implements the Connection component over one Backend: a non-null backend_ is what makes the
 * connection open, and Open builds it through OpenBackend with the timeouts stored so far. Execute
 * and the transaction methods forward to that backend inside Guarded, so a thrown DbError becomes
 * a failure code with error information. inTransaction_ tracks the single transaction level the
 * component allows, and every Open and Close resets it.
 */
#include <limits>
#include <span>

#include "components.h"

namespace dbaccess {

namespace {

constexpr char kSource[] = "VkDb.Connection";

HRESULT Fail(HRESULT hr, std::string_view description) {
    return ReportError(hr, kSource, description, IConnection::iid);
}

HRESULT Closed() {
    return Fail(E_FAIL, "The connection is closed.");
}

}  // namespace

// backend_ is assigned only after OpenBackend returns, so when it throws the connection stays
// closed and a later Open may try again.
HRESULT Connection::Open(BSTR connectionString, BSTR user, BSTR password) {
    return Guarded(kSource, IConnection::iid, [&] {
        if (backend_)
            return Fail(E_FAIL, "The connection is already open.");
        std::string text = Utf8FromBstr(connectionString);
        if (text.empty())
            return Fail(E_INVALIDARG, "The connection string is empty.");
        backend_ = OpenBackend(text, Utf8FromBstr(user), Utf8FromBstr(password), timeouts_);
        inTransaction_ = false;
        return S_OK;
    });
}

HRESULT Connection::Close() {
    if (!backend_)
        return S_OK;
    return Guarded(kSource, IConnection::iid, [&] {
        // The connection closes even when the rollback fails; the failure is still told.
        std::unique_ptr<Backend> closing = std::move(backend_);
        // backend_ was moved out above, so the connection already reads as closed if RollbackTrans
        // throws; the old backend is destroyed when closing leaves the lambda, after the rollback.
        bool rollBack = std::exchange(inTransaction_, false);
        if (rollBack)
            closing->RollbackTrans();
        return S_OK;
    });
}

HRESULT Connection::get_State(LONG* state) {
    if (!state)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    *state = backend_ ? adStateOpen : adStateClosed;
    return S_OK;
}

HRESULT Connection::Execute(BSTR sql, ULONG paramCount, const VARIANT* params,
                            LONG* recordsAffected) {
    // Zeroed before any check, so every failure path leaves the caller's count at 0.
    if (recordsAffected)
        *recordsAffected = 0;
    return Guarded(kSource, IConnection::iid, [&] {
        if (!backend_)
            return Closed();
        // A null params is accepted when paramCount is 0, which gives an empty span.
        if (paramCount && !params)
            return Fail(E_POINTER, "The statement's parameters are missing.");
        long count = backend_->Execute(statements_.Of(sql), std::span(params, paramCount));
        // A count wider than LONG is clamped to LONG's maximum instead of wrapping; with a 32-bit
        // LONG, 5,000,000,000 is reported as 2,147,483,647.
        if (recordsAffected)
            *recordsAffected =
                static_cast<LONG>(std::min<long>(count, std::numeric_limits<LONG>::max()));
        return S_OK;
    });
}

HRESULT Connection::BeginTrans(LONG* level) {
    return Guarded(kSource, IConnection::iid, [&] {
        if (!backend_)
            return Closed();
        // Only one level is supported, so a nested BeginTrans fails and the level reported is
        // always 1.
        if (inTransaction_)
            return Fail(E_FAIL, "A transaction is already open on this connection.");
        backend_->BeginTrans();
        // Set only after the backend call returns, so a failed BeginTrans leaves the connection
        // outside a transaction.
        inTransaction_ = true;
        if (level)
            *level = 1;
        return S_OK;
    });
}

HRESULT Connection::CommitTrans() {
    return Guarded(kSource, IConnection::iid, [&] {
        if (!backend_)
            return Closed();
        if (!inTransaction_)
            return Fail(E_FAIL, "No transaction is open on this connection.");
        // The backend ends the transaction whether or not the commit succeeds.
        inTransaction_ = false;
        backend_->CommitTrans();
        return S_OK;
    });
}

HRESULT Connection::RollbackTrans() {
    return Guarded(kSource, IConnection::iid, [&] {
        if (!backend_)
            return Closed();
        if (!inTransaction_)
            return Fail(E_FAIL, "No transaction is open on this connection.");
        // Cleared before the backend call, as in CommitTrans, so a failing rollback does not leave
        // the flag set.
        inTransaction_ = false;
        backend_->RollbackTrans();
        return S_OK;
    });
}

HRESULT Connection::get_ConnectionTimeout(LONG* seconds) {
    if (!seconds)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    *seconds = static_cast<LONG>(timeouts_.loginSeconds);
    return S_OK;
}

HRESULT Connection::put_ConnectionTimeout(LONG seconds) {
    // Zero and negative values are refused, so the stored timeout is always at least one second.
    if (seconds <= 0)
        return Fail(E_INVALIDARG, "The connection timeout must be at least one second.");
    // Only Open reads this value, so a change applies from the next Open and not to a backend that
    // is already open.
    timeouts_.loginSeconds = seconds;
    return S_OK;
}

HRESULT Connection::get_CommandTimeout(LONG* seconds) {
    if (!seconds)
        return Fail(E_POINTER, "The pointer for the result is missing.");
    *seconds = static_cast<LONG>(timeouts_.commandSeconds);
    return S_OK;
}

HRESULT Connection::put_CommandTimeout(LONG seconds) {
    if (seconds <= 0)
        return Fail(E_INVALIDARG, "The command timeout must be at least one second.");
    timeouts_.commandSeconds = seconds;
    // A backend opened later gets the value through timeouts_ in Open; an open one is told now.
    if (backend_)
        backend_->SetCommandTimeout(seconds);
    return S_OK;
}

// Only IConnection is answered with S_OK, matching the iid that every ReportError call in this
// file names.
HRESULT Connection::InterfaceSupportsErrorInfo(REFIID riid) {
    return riid == IConnection::iid ? S_OK : S_FALSE;
}

}  // namespace dbaccess
