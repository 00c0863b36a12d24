#include "lines_run.h"

#include <thread>

#include "bus_claims.h"
#include "line_bus.h"
#include "line_link_settings.h"
#include "run_port_numbers.h"
#include "runtime/com.h"
#include "traced_sessions.h"
#include "translated.h"

LinesRun::LinesRun(LinesPlan plan, LinesAction action, MakeLineWork make)
    : plan_(std::move(plan)), action_(std::move(action)), make_(std::move(make)) {}

std::vector<LineTally> LinesRun::Run() {
    // Held until every line has ended: a link opens its port when it connects.
    const RunPortNumbers ports(plan_.lines, plan_.reservedPorts);
    std::vector<LineTally> tallies(plan_.lines.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < plan_.lines.size(); ++i) {
        if (!ports.Problem(i).empty()) {
            tallies[i].error = ports.Problem(i);
            continue;
        }
        workers.emplace_back(
            [this, i, port = ports.Port(i), &tallies] { RunLine(i, port, tallies[i]); });
    }
    for (auto& w : workers)
        w.join();
    return tallies;
}

void LinesRun::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto* p : running_)
        p->Cancel();
}

bool LinesRun::Stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void LinesRun::Join(CCommandPresenter* p) {
    const std::lock_guard lock(mutex_);
    running_.insert(p);
    if (stopped_)
        p->Cancel();
}

void LinesRun::Leave(CCommandPresenter* p) {
    const std::lock_guard lock(mutex_);
    running_.erase(p);
}

void LinesRun::RunLine(size_t index, int port, LineTally& tally) {
    const LineSpec& line = plan_.lines[index];
    // Left alone, not waited for, while another link of the process (the window's) has the bus.
    const BusClaim claim = BusClaims::Process().Take(LineBusFinder(ResolveIpv4).Of(line).key);
    if (!claim) {
        tally.busy = true;
        tally.error = _("another link of this program is using the line");
        return;
    }
    if (FAILED(CoInitialize(nullptr))) {
        tally.error = _("the component runtime cannot be initialised");
        return;
    }
    {
        const LineLinkSettings settings(line, port, plan_.baud, plan_.lineOptions);
        try {
            // The session and the work go before the runtime does.
            const TracedLine traced(line.name);
            LinkSession session;
            const std::unique_ptr<LineWork> work = make_(line, settings, session);
            CCommandPresenter& presenter = work->Presenter();
            Join(&presenter);
            RunTerminals(line, *work, tally);
            Leave(&presenter);
        } catch (const _com_error& e) {
            tally.error = TextFormat(_("the link components cannot be created: %s"),
                                     e.ErrorMessage().c_str());
        }
    }
    CoUninitialize();
}

void LinesRun::RunTerminals(const LineSpec& line, LineWork& work, LineTally& tally) {
    CCommandPresenter& presenter = work.Presenter();
    tally.terminals = static_cast<int>(line.addresses.size());
    if (action_.wholeLine) {
        work.Begin(action_.name, true);
        const bool done = work.RunAction() == 1;
        work.End(done);
        if (done)
            tally.done = tally.terminals;
        else if (presenter.CancelRequested())
            tally.interrupted = line.addresses;
        else
            tally.failed = line.addresses;
        return;
    }
    for (size_t i = 0; i < line.addresses.size(); ++i) {
        const int addr = line.addresses[i];
        if (presenter.CancelRequested()) {
            tally.notReached.assign(line.addresses.begin() + static_cast<std::ptrdiff_t>(i),
                                    line.addresses.end());
            return;
        }
        work.AtTerminal(addr);
        work.Begin("state", false);
        bool done = presenter.RunLinked([&] { return presenter.QueryState(addr); }) == 1;
        work.End(done);
        if (done && action_.runs && presenter.CancelRequested()) {
            done = false;  // the action does not start after a stop
        } else if (done && action_.runs) {
            work.Begin(action_.name, action_.streaming);
            done = work.RunAction() == 1;
            work.End(done);
        }
        if (done)
            ++tally.done;
        else if (presenter.CancelRequested())
            tally.interrupted.push_back(addr);
        else
            tally.failed.push_back(addr);
    }
}
