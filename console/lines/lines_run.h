// A run over many lines: one worker thread per line, the lines at once; on one line the
// terminals one after another (the bus is half-duplex), each polled, then given the action.
// Each line's thread owns the line's session, and the one set of terminal operations on it
// that all the line's work goes through. What
// a line writes goes through the work its caller makes for it. A line named by its device path
// opens by a port number bound to it for the run alone (run_port_numbers.h). One bus has one
// master: a line whose bus another link of the process holds (bus_claims.h), or the bus of the
// caller's own link while that runs an action, is left alone, never waited for. Every listed
// terminal's turn ends exactly once, and the run says how.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lines_file.h"
#include "link_session.h"
#include "link_settings.h"
#include "terminal_operations.h"

class TracedSessions;

// The lines and how their links open when a line gives no rate or options of its own.
struct LinesPlan {
    explicit LinesPlan(std::vector<LineSpec> lines = {}, int baud = 0, std::string lineOptions = {},
                       std::set<int> reservedPorts = {})
        : lines(std::move(lines)),
          baud(baud),
          lineOptions(std::move(lineOptions)),
          reservedPorts(std::move(reservedPorts)) {}

    // The caller's own link (the main window's): its serial port number is never given to a
    // line named by its device, even while it is idle, since an action it starts during the
    // run must not open another's bus; while `busy` the line on its bus is left alone.
    void KeepClearOf(const LinkSettings& link, bool busy);

    std::vector<LineSpec> lines;
    int baud = 0;
    std::string lineOptions;  // a trelkon/line_options.h text
    // Serial port numbers the caller's other links open: never given to a line named by a
    // device path.
    std::set<int> reservedPorts;
    // The link the caller works on now: a line that reaches its bus is left alone as busy.
    std::optional<LineSpec> inUse;
    // Watches each line's session while the line runs (--trace).
    TracedSessions* traced = nullptr;
};

// The action every terminal gets after its state poll.
struct LinesAction {
    std::string name;
    bool runs = false;       // false: the state poll alone
    bool streaming = false;  // one output row per record or terminal, as it comes
    bool wholeLine = false;  // it covers the line itself (a scan): once, without polls
    bool polled = true;      // false: the action asks the terminal itself (a survey)
};

// How a listed terminal's turn ended.
enum class TerminalEnd {
    Done,
    Failed,
    Interrupted,  // its exchanges were under way when the stop came
    NotReached,   // a stop came before it
    Busy,         // its line's bus was another link's
    LineFailed,   // its line could not be run at all
};

// One line's side of a run, made on the line's thread: the operations on the line's session,
// and where their lines and rows go.
class LineWork {
  public:
    virtual ~LineWork() = default;
    // Polls each terminal and runs the action; a stop cancels them.
    virtual TerminalOperations& Operations() = 0;
    // Runs the line's terminals (`terminals`), inside one link opening when the work keeps
    // its link open across them.
    virtual void Around(const std::function<void()>& terminals) { terminals(); }
    // What follows is about the terminal at `address`.
    virtual void AtTerminal(int address) = 0;
    // Around each step ("state", or the action's name); 1 from RunAction when it succeeded.
    virtual void Begin(const std::string& step, bool streaming) = 0;
    virtual void End(bool done) = 0;
    virtual int RunAction() = 0;
    // Once for each terminal of the line, when its turn has ended.
    virtual void Ended(int /*address*/, TerminalEnd /*end*/) {}
};

// Called on the line's thread; may raise _com_error. The references outlive the work.
using MakeLineWork = std::function<std::unique_ptr<LineWork>(
    const LineSpec& line, const LinkSettings& settings, LinkSession& session)>;

// Once for every listed terminal, from its line's thread or from the thread of Run; `why` says
// what kept a line from running (Busy, LineFailed).
using TerminalEnded =
    std::function<void(const LineSpec& line, int address, TerminalEnd end, const std::string& why)>;

// Every listed terminal of a line ends up in exactly one of done, failed, interrupted and not
// reached, unless the line could not be run at all.
struct LineTally {
    int terminals = 0;
    int done = 0;
    std::vector<int> failed;
    std::vector<int> interrupted;
    std::vector<int> notReached;
    std::string error;  // the line could not be run at all
    bool busy = false;  // that, because another link had the line's bus
};

class LinesRun {
  public:
    LinesRun(LinesPlan plan, LinesAction action, MakeLineWork make, TerminalEnded ended = {});

    // Runs every line and waits for all of them; a tally per line of the plan, in its order.
    // Host names are looked up here.
    std::vector<LineTally> Run();
    // Stops every line between two exchanges, and a line that starts later at once; from any
    // thread, before Run too.
    void Stop();
    bool Stopped() const;

  private:
    void RunLine(size_t index, int port, bool inUse, LineTally& tally);
    void RunTerminals(const LineSpec& line, LineWork& work, LineTally& tally);
    void End(const LineSpec& line, int address, TerminalEnd end, LineTally& tally, LineWork* work,
             const std::string& why = {});
    void LineNotRun(const LineSpec& line, TerminalEnd end, LineTally& tally);
    void Join(TerminalOperations* ops);
    void Leave(TerminalOperations* ops);

    const LinesPlan plan_;
    const LinesAction action_;
    const MakeLineWork make_;
    const TerminalEnded ended_;
    mutable std::mutex mutex_;
    std::set<TerminalOperations*> running_;
    bool stopped_ = false;
};
