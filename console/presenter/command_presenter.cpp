/*
 * Builds a presenter either over operations it owns or over operations it is given, and runs the
 * line scan, line check and collect-all flows as short-lived objects over those same operations.
 */
#include "command_presenter.h"

#include "collect_all_flow.h"

// The owned operations are built first because ops_ and downloads_ are declared after owned_ and
// bind to them in member order.
CCommandPresenter::CCommandPresenter(const LinkSettings& settings, LogSink& log,
                                     LinkSession& session)
    : owned_(std::make_unique<TerminalOperations>(settings, log, session)),
      ops_(*owned_),
      downloads_(ops_) {}

CCommandPresenter::CCommandPresenter(TerminalOperations& operations)
    : ops_(operations), downloads_(ops_) {}

CCommandPresenter::~CCommandPresenter() = default;

int CCommandPresenter::ScanLine(const ScanPlan& plan) {
    return LineScan(ops_).Run(plan);
}

int CCommandPresenter::CheckLine(const LineCheckPlan& plan) {
    return LineCheck(ops_).Run(plan);
}

int CCommandPresenter::CollectAllTrades(const std::function<bool()>& kept) {
    return CollectAllFlow(ops_).Run([&](const ComPtr<ITradeRecord>&) { return kept(); });
}

int CCommandPresenter::CollectAllTrades(
    const std::function<bool(const ComPtr<ITradeRecord>&)>& keep) {
    return CollectAllFlow(ops_).Run(keep);
}
