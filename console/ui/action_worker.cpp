#include "action_worker.h"

#include "bus_claims.h"
#include "error_log.h"
#include "line_bus.h"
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

std::optional<BusClaim> CActionWorker::TakeBus(const LinkSnapshot& settings,
                                               std::chrono::milliseconds wait) {
    const std::optional<LineSpec> line = LineOfLink(settings);
    if (!line)
        return BusClaim();  // no link to open: the action says why when it tries
    const std::string key = LineBusFinder(ResolveIpv4).Of(*line).key;
    if (BusClaim bus = BusClaims::Process().Take(key))
        return bus;
    log_.Append(kWaitingForBus);
    emit WaitingForBus(true);
    BusClaim bus = BusClaims::Process().Take(key, wait, [this] { return stopWaiting_.load(); });
    emit WaitingForBus(false);
    if (bus)
        return bus;
    log_.Append(stopWaiting_ ? kBusWaitStopped : kBusStillTaken);
    return std::nullopt;
}

void CActionWorker::Run(const LinkSnapshot& settings, bool usesLink,
                        std::chrono::milliseconds busWait, const std::function<void()>& action) {
    settings_ = settings;
    for (auto& p : presenters_)
        p->ResetCancel();
    // Held until the action has closed the link.
    const std::optional<BusClaim> bus = usesLink ? TakeBus(settings, busWait) : BusClaim();
    try {
        if (bus)
            action();
    } catch (const std::exception& e) {
        // The presenters catch component errors themselves; anything else still reaches the
        // operator instead of ending the worker.
        log_.Append(e.what());
    }
    // Read here: the session is the worker thread's own.
    emit Finished(session_ ? static_cast<int>(session_->SelectedAddress()) : -1);
}
