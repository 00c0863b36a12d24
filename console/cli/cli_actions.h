// The actions of vktm: each one button press of the window (open the link, run, close).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database_presenter.h"
#include "file_download_presenter.h"
#include "result_output.h"

// What an action runs on: the presenters of one vktm process and its database parameters.
struct CliContext {
    CFileDownloadPresenter& presenter;
    CDatabasePresenter& database;
    const DbParams& params;
    ActionView& view;
    int scanWaitMs = 0;              // 0: from the line
    std::vector<int> lineAddresses;  // the line's terminals in a run over many lines
};

// One action ready to run; its result is 1 when it succeeded.
using CliStep = std::function<int(CliContext&)>;

// One action ready to run, with what it does on the link.
struct CliAction {
    std::string name;
    CliStep run;
    bool reachesTerminal;  // false: it works on files alone
    bool selectsTerminal;  // later commands go to the terminal it polls
    bool streaming;        // one output row per record or terminal, as it comes
};

// Checks the action's name and arguments; throws UsageError.
CliAction BuildAction(const std::vector<std::string>& words);

// The --help text.
std::string UsageText();
