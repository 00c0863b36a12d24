#include "action_worker.h"

#include "error_log.h"
#include "runtime/com.h"

CActionWorker::CActionWorker() = default;

CActionWorker::~CActionWorker() = default;

void CActionWorker::SignalLog::Append(std::string_view line) {
    // The log box ends lines with a line break of its own, as the command line does.
    QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    emit w_.LineWritten(text);
}

void CActionWorker::SignalMessages::Show(std::string_view text, MessageIcon icon) {
    emit w_.MessageShown(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                         static_cast<int>(icon));
}

bool CActionWorker::Start() {
    initialised_ = SUCCEEDED(CoInitialize(nullptr));
    if (!initialised_)
        return false;
    ErrorLog::SetAlertSink(&messages_);
    try {
        session_ = std::make_unique<LinkSession>();
    } catch (const _com_error& e) {
        sessionError_ = e.ErrorMessage();  // each presenter asked for reports it
    }
    return true;
}

void CActionWorker::TraceTo(TracedSessions& traced) {
    if (session_)
        traced_.emplace(traced, *session_);
}

void CActionWorker::Stop() {
    presenters_.clear();
    traced_.reset();
    session_.reset();
    if (initialised_) {
        ErrorLog::SetAlertSink(nullptr);
        CoUninitialize();
        initialised_ = false;
    }
}

void CActionWorker::Run(const LinkSnapshot& settings, const std::function<void()>& action) {
    settings_ = settings;
    for (auto& p : presenters_)
        p->ResetCancel();
    try {
        action();
    } catch (const std::exception& e) {
        // The presenters catch component errors themselves; anything else still reaches the
        // operator instead of ending the worker.
        log_.Append(e.what());
    }
    // Read here: the session is the worker thread's own.
    emit Finished(session_ ? static_cast<int>(session_->SelectedAddress()) : -1);
}
