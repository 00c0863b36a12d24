// The actions of vktm: each one button press of the window (open the link, run, close). The
// terminal actions come from the table every face shares (terminal_actions.h); vktm's own
// (the database, files, the ports) are beside them here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "collected_booking.h"
#include "database_presenter.h"
#include "result_output.h"
#include "terminal_actions.h"

// What vktm does with an action's result: a collection's records go to the output (or the
// file --output names) as rows, each stored before the terminal may drop it.
class CliFace : public ActionFace {
  public:
    // Both must outlive the face.
    CliFace(TerminalOperations& operations, ActionView& view) : ops_(operations), view_(view) {}
    int Collect(const std::string& output,
                const std::function<int(const Keep& keep)>& collect) override;

  private:
    TerminalOperations& ops_;
    ActionView& view_;
};

// What an action runs on: the operations of one line (or of one vktm process), the faces over
// them and its database parameters.
struct CliContext : ActionContext {
    CDatabasePresenter& database;
    const DbParams& params;
    ActionView& view;
    CollectedTradeBooking* booking = nullptr;  // trades --db: where the records go
};

// One action ready to run; its result is 1 when it succeeded.
using CliStep = std::function<int(CliContext&)>;

// One action ready to run, with what it does on the link.
struct CliAction {
    std::string name;
    CliStep run;
    bool reachesTerminal;       // false: it works on files alone
    bool selectsTerminal;       // later commands go to the terminal it polls
    bool streaming;             // one output row per record or terminal, as it comes
    bool wholeLine = false;     // it covers the line itself (a scan): once, without polls
    bool booksRecords = false;  // trades --db: the context needs a booking
};

// Checks the action's name and arguments; throws UsageError.
CliAction BuildAction(const std::vector<std::string>& words);

// The --help text.
std::string UsageText();
