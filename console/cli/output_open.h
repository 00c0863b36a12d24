// Opening the file a run appends its output to. A FIFO has no reader until one comes; the wait
// for it is said on standard error, is bounded, and ends on a stop request.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The longest wait for a reader of a FIFO.
constexpr int kFifoReaderWaitSeconds = 600;

// Opens `path` for appending (made when missing) as a blocking stream; nullptr, with a line on
// standard error, when it cannot or when `stopped` turns true while it waits for a reader.
FILE* OpenOutputFile(const std::string& path, const std::function<bool()>& stopped);
