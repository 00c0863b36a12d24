// Where unattended collection keeps what the database has not taken: the outbox (records to
// book later) and the refused file (records the database will not take), in the user's state
// folder unless the command line names other files.
#pragma once

#include <optional>
#include <string>

// $XDG_STATE_HOME/vktm, or ~/.local/state/vktm when it is unset or not absolute.
std::string StateFolder();
std::string DefaultOutboxPath();   // outbox.txt in StateFolder()
std::string DefaultRefusedPath();  // refused.txt in StateFolder()

// Makes the state folder (and its missing parents) readable by the user alone; none when it
// is there, else the reason in words.
std::optional<std::string> MakeStateFolder();
