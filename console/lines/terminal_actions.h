// The actions on one terminal, one table for every face that runs them: vktm (its one
// terminal, or every terminal of --lines) and the site window's rounds. An entry reads its
// arguments (words) and makes the action's step; the step runs on the line's operations.
// What differs between the faces is what each does with an action's result (ActionFace):
// where a collection keeps its records, and what follows a clock set.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "action_arguments.h"
#include "terminal_operations.h"

class ActionFace {
  public:
    // Keeps one collected record before the terminal may drop it; false: it stays there.
    using Keep = std::function<bool(const ComPtr<ITradeRecord>& record)>;

    virtual ~ActionFace() = default;
    // A collection: runs `collect` with where the face keeps the records (`output`: the file
    // the action's words named, empty when they named none) and returns its result, or 0 when
    // that place cannot be opened.
    virtual int Collect(const std::string& output,
                        const std::function<int(const Keep& keep)>& collect) = 0;
    // The terminal's clock was just set; the link is still open.
    virtual void ClockSet() {}
};

// What a step runs on.
struct ActionContext {
    TerminalOperations& ops;
    ActionFace& face;
    int scanWaitMs = 0;              // 0: from the line
    std::vector<int> lineAddresses;  // the line's terminals in a run over many lines
};

// One action ready to run; 1 when it succeeded. May run on several lines' threads at once.
using ActionStep = std::function<int(ActionContext&)>;

// How the site window offers an action; an entry without a name is not offered there.
struct SiteOffer {
    const char* name = nullptr;      // its round, as its button or menu item names it ("校时")
    const char* object = nullptr;    // the object name of that button or menu item
    const char* question = nullptr;  // asked first ("%1": how many terminals); none: nothing
    const char* tip = nullptr;
};

struct TerminalActionEntry {
    const char* args;  // for the help text and usage errors
    size_t minArgs;
    size_t maxArgs;    // SIZE_MAX: any number
    const char* help;  // N_(): translated where shown
    // Reads the arguments (UsageError) and makes the step.
    std::function<ActionStep(const std::vector<std::string>&)> build;
    bool selectsTerminal = false;  // later commands go to the terminal it polls
    bool streaming = false;        // one output row per record or terminal, as it comes
    bool wholeLine = false;        // it covers the line itself (a scan): once, without polls
    SiteOffer site{};
};

// Every terminal action, by the name vktm gives it.
const std::map<std::string, TerminalActionEntry>& TerminalActions();
