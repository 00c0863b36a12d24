#include "run_port_numbers.h"

#include <mutex>

#include "process_port_binding.h"
#include "translated.h"

namespace {

constexpr int kHighestPort = 255;

// The numbers every run of the process holds, its serial:N lines' among them, each as often
// as it is held.
std::mutex g_mutex;
std::multiset<int>& Held() {
    static std::multiset<int> held;  // guarded by g_mutex
    return held;
}

}  // namespace

RunPortNumbers::RunPortNumbers(const std::vector<LineSpec>& lines, const std::set<int>& reserved)
    : ports_(lines.size()), problems_(lines.size()) {
    const std::lock_guard lock(g_mutex);
    std::multiset<int>& held = Held();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineSpec::Kind::Device) {
            ports_[i] = lines[i].port;
            if (lines[i].kind == LineSpec::Kind::Serial) {
                held.insert(lines[i].port);
                held_.push_back(lines[i].port);
            }
        }
    }
    int next = kHighestPort;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineSpec::Kind::Device)
            continue;
        while (next >= 1 && (held.count(next) || reserved.count(next)))
            --next;
        if (next < 1) {
            problems_[i] =
                TextFormat(_("no serial port number is free for %s"), lines[i].device.c_str());
            continue;
        }
        if (!BindPortForProcess(next, lines[i].device)) {
            problems_[i] = TextFormat(_("the link library cannot bind a port number to %s"),
                                      lines[i].device.c_str());
            continue;
        }
        held.insert(next);
        held_.push_back(next);
        bound_.push_back(next);
        ports_[i] = next--;
    }
}

RunPortNumbers::~RunPortNumbers() {
    // Unbound before given back: a run that takes the number next binds it anew.
    const std::lock_guard lock(g_mutex);
    for (int port : bound_)
        BindPortForProcess(port, {});
    for (int port : held_)
        Held().erase(Held().find(port));
}
