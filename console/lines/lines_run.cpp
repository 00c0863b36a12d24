/*
 * Runs a plan's lines at once, one thread per line that got a port number, and on each line its
 * terminals one after another. Each thread claims the line's bus, initialises the component
 * runtime, builds the line's work and walks its terminals through RunTerminals. Stop, Join and
 * Leave share running_ and stopped_ under mutex_, so a stop cancels operations already registered
 * and any registered afterwards. Every terminal's turn goes through End, which updates the tally
 * and then tells the work and the caller; LineNotRun ends whatever the tally has not yet counted.
 */
#include "lines_run.h"

#include <thread>

#include "bus_claims.h"
#include "line_bus.h"
#include "line_link_settings.h"
#include "run_port_numbers.h"
#include "runtime/com.h"
#include "traced_sessions.h"
#include "translated.h"

// A link LineOfLink maps to no line leaves the plan unchanged; only a serial line's port is
// reserved, since a device-named line has no fixed number of its own.
void LinesPlan::KeepClearOf(const LinkSettings& link, bool busy) {
    const std::optional<LineSpec> line = LineOfLink(link);
    if (!line)
        return;
    if (line->kind == LineSpec::Kind::Serial)
        reservedPorts.insert(line->port);
    if (busy)
        inUse = line;
}

LinesRun::LinesRun(LinesPlan plan, LinesAction action, MakeLineWork make, TerminalEnded ended)
    : plan_(std::move(plan)),
      action_(std::move(action)),
      make_(std::move(make)),
      ended_(std::move(ended)) {}

std::vector<LineTally> LinesRun::Run() {
    std::set<int> reserved = plan_.reservedPorts;
    // Nor may a line named by its device take the number the link in use opens by.
    if (plan_.inUse && plan_.inUse->kind == LineSpec::Kind::Serial)
        reserved.insert(plan_.inUse->port);
    // Computed once on Run's thread; each worker compares its own line's bus key to it. An empty
    // key means no link is in use, so no line matches.
    const std::string inUse =
        plan_.inUse ? LineBusFinder(ResolveIpv4).Of(*plan_.inUse).key : std::string();
    // Held until every line has ended: a link opens its port when it connects.
    const RunPortNumbers ports(plan_.lines, reserved);
    // Sized before any thread starts and never resized, so each worker writes only its own element
    // without a lock.
    std::vector<LineTally> tallies(plan_.lines.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < plan_.lines.size(); ++i) {
        // A line without a port number gets no thread; all its terminals end LineFailed here on
        // Run's thread, with the problem as `why`.
        if (!ports.Problem(i).empty()) {
            tallies[i].error = ports.Problem(i);
            LineNotRun(plan_.lines[i], TerminalEnd::LineFailed, tallies[i]);
            continue;
        }
        // inUse and tallies are captured by reference; both outlive the workers because every
        // thread is joined below before Run returns.
        workers.emplace_back([this, i, port = ports.Port(i), &inUse, &tallies] {
            const bool onInUse =
                !inUse.empty() && LineBusFinder(ResolveIpv4).Of(plan_.lines[i]).key == inUse;
            RunLine(i, port, onInUse, tallies[i]);
        });
    }
    // Joining before returning keeps `ports`, and with it the bound numbers, alive until every
    // line has ended.
    for (auto& w : workers)
        w.join();
    return tallies;
}

void LinesRun::Stop() {
    const std::lock_guard lock(mutex_);
    // Set before cancelling, so a line that registers later through Join is cancelled at once.
    stopped_ = true;
    for (auto* ops : running_)
        ops->Cancel();
}

bool LinesRun::Stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void LinesRun::Join(TerminalOperations* ops) {
    // Registering and checking stopped_ under one lock means a Stop racing with a line's start is
    // never missed.
    const std::lock_guard lock(mutex_);
    running_.insert(ops);
    if (stopped_)
        ops->Cancel();
}

void LinesRun::Leave(TerminalOperations* ops) {
    const std::lock_guard lock(mutex_);
    running_.erase(ops);
}

void LinesRun::End(const LineSpec& line, int address, TerminalEnd end, LineTally& tally,
                   LineWork* work, const std::string& why) {
    // Busy and LineFailed go in no list; the tally's error and busy fields carry them. `work` is
    // null when the line never got work, so only the caller hears of those.
    switch (end) {
        case TerminalEnd::Done:
            ++tally.done;
            break;
        case TerminalEnd::Failed:
            tally.failed.push_back(address);
            break;
        case TerminalEnd::Interrupted:
            tally.interrupted.push_back(address);
            break;
        case TerminalEnd::NotReached:
            tally.notReached.push_back(address);
            break;
        case TerminalEnd::Busy:
        case TerminalEnd::LineFailed:
            break;
    }
    if (work)
        work->Ended(address, end);
    if (ended_)
        ended_(line, address, end, why);
}

// Every terminal of the line not yet ended ends with it.
void LinesRun::LineNotRun(const LineSpec& line, TerminalEnd end, LineTally& tally) {
    // Assumes terminals end in address order: with 5 addresses, 2 done and 1 failed, ended is 3,
    // so addresses[3] and [4] end with `end`.
    const size_t ended = static_cast<size_t>(tally.done) + tally.failed.size() +
                         tally.interrupted.size() + tally.notReached.size();
    for (size_t i = ended; i < line.addresses.size(); ++i)
        End(line, line.addresses[i], end, tally, nullptr, tally.error);
}

void LinesRun::RunLine(size_t index, int port, bool inUse, LineTally& tally) {
    const LineSpec& line = plan_.lines[index];
    // Set before any early return, so a busy or failed line still reports how many terminals it
    // has.
    tally.terminals = static_cast<int>(line.addresses.size());
    // Left alone, not waited for, while another link of the process (the window's) has the bus.
    BusClaim claim;
    // The in-use line takes no claim, so `claim` stays empty and the line is reported busy like
    // one another link holds.
    if (!inUse)
        claim = BusClaims::Process().Take(LineBusFinder(ResolveIpv4).Of(line).key);
    if (!claim) {
        tally.busy = true;
        tally.error = _("another link of this program is using the line");
        LineNotRun(line, TerminalEnd::Busy, tally);
        return;
    }
    if (FAILED(CoInitialize(nullptr))) {
        tally.error = _("the component runtime cannot be initialised");
        LineNotRun(line, TerminalEnd::LineFailed, tally);
        return;
    }
    {
        // The settings live in this inner scope so they, the session and the work are gone before
        // CoUninitialize below.
        const LineLinkSettings settings(line, port, plan_.baud, plan_.lineOptions);
        try {
            // The session and the work go before the runtime does.
            const TracedLine tracedLine(line.name);
            LinkSession session;
            std::optional<TracedSessions::Entry> traced;
            if (plan_.traced)
                traced.emplace(*plan_.traced, session);
            const std::unique_ptr<LineWork> work = make_(line, settings, session);
            TerminalOperations& ops = work->Operations();
            Join(&ops);
            RunTerminals(line, *work, tally);
            Leave(&ops);
        } catch (const _com_error& e) {
            tally.error = TextFormat(_("the link components cannot be created: %s"),
                                     e.ErrorMessage().c_str());
            LineNotRun(line, TerminalEnd::LineFailed, tally);
        }
    }
    CoUninitialize();
}

void LinesRun::RunTerminals(const LineSpec& line, LineWork& work, LineTally& tally) {
    TerminalOperations& ops = work.Operations();
    // A failed step counts as Interrupted when a stop was requested, since the cancel is what cut
    // the exchange.
    const auto failedOrStopped = [&] {
        return ops.CancelRequested() ? TerminalEnd::Interrupted : TerminalEnd::Failed;
    };
    // A whole-line action runs once, with no AtTerminal or polls, and its one result becomes every
    // address's end.
    if (action_.wholeLine) {
        work.Begin(action_.name, true);
        const bool done = work.RunAction() == 1;
        work.End(done);
        for (int addr : line.addresses)
            End(line, addr, done ? TerminalEnd::Done : failedOrStopped(), tally, &work);
        return;
    }
    // Declared outside the lambda so that, after Around returns early or never calls it, the loop
    // below ends exactly the terminals still left.
    size_t next = 0;
    if (!ops.CancelRequested()) {
        work.Around([&] {
            for (; next < line.addresses.size(); ++next) {
                const int addr = line.addresses[next];
                if (ops.CancelRequested())
                    return;
                work.AtTerminal(addr);
                bool done = true;
                // A terminal that does not answer its state query gets no action and ends Failed,
                // or Interrupted after a stop.
                if (action_.polled) {
                    work.Begin("state", false);
                    done = ops.RunLinked([&] { return ops.QueryState(addr); }) == 1;
                    work.End(done);
                }
                if (done && action_.runs && ops.CancelRequested()) {
                    done = false;  // the action does not start after a stop
                } else if (done && action_.runs) {
                    work.Begin(action_.name, action_.streaming);
                    done = work.RunAction() == 1;
                    work.End(done);
                }
                // Each terminal ends right after its turn, so outcomes reach the caller as they
                // come.
                End(line, addr, done ? TerminalEnd::Done : failedOrStopped(), tally, &work);
            }
        });
    }
    // The rest were never asked: a stop came first, or the line's link did not open.
    for (; next < line.addresses.size(); ++next)
        End(line, line.addresses[next],
            ops.CancelRequested() ? TerminalEnd::NotReached : TerminalEnd::Failed, tally, &work);
}
