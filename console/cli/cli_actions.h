// The actions of vktm: each one button press of the window (open the link, run, close).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "database_presenter.h"
#include "file_download_presenter.h"

// What an action runs on: the presenters of one vktm process and its database parameters.
struct CliContext {
    CFileDownloadPresenter& presenter;
    CDatabasePresenter& database;
    const DbParams& params;
};

// One action ready to run; its result is 1 when it succeeded.
using CliStep = std::function<int(CliContext&)>;

// One action ready to run, with what it does on the link.
struct CliAction {
    CliStep run;
    bool reachesTerminal;  // false: it works on files alone
    bool selectsTerminal;  // later commands go to the terminal it polls
};

// Checks the action's name and arguments; throws UsageError.
CliAction BuildAction(const std::vector<std::string>& words);

// The --help text.
std::string UsageText();
