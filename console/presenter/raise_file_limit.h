// Opening hundreds of lines at once needs a descriptor each: the tool and the window take the
// hard limit of open files at start, as servers do, instead of the low soft default.
#pragma once

// Raises the soft RLIMIT_NOFILE to the hard limit; false when it could not be raised.
bool RaiseOpenFilesLimit();
