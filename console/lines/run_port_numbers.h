// The serial port numbers a run opens its lines by. The link opens a port number only, so a
// line named by a device path gets a number of its own, bound to the path in this process
// alone (process_port_binding.h) for as long as the run lasts. Numbers go from 255 down and
// skip those the run's serial:N lines name, those the caller reserves for its other links and
// those another run of the process holds.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lines_file.h"

class RunPortNumbers {
  public:
    RunPortNumbers(const std::vector<LineSpec>& lines, const std::set<int>& reserved);
    // Unbinds the numbers and gives them back.
    ~RunPortNumbers();
    RunPortNumbers(const RunPortNumbers&) = delete;
    RunPortNumbers& operator=(const RunPortNumbers&) = delete;

    // The number line `i` opens by; 0 when it has none, and Problem(i) says why.
    int Port(size_t i) const { return ports_[i]; }
    const std::string& Problem(size_t i) const { return problems_[i]; }

  private:
    std::vector<int> ports_;
    std::vector<std::string> problems_;
    std::vector<int> held_;  // this run's entries in the process's table of held numbers
    std::vector<int> bound_;
};
