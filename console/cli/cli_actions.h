// The actions of vktm: each one button press of the window (open the link, run, close).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_download_presenter.h"

// One action ready to run; its result is 1 when it succeeded.
using CliStep = std::function<int(CFileDownloadPresenter&)>;

// Checks the action's name and arguments; throws UsageError.
CliStep BuildAction(const std::vector<std::string>& words);

// The --help text.
std::string UsageText();
