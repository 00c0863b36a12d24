/*
 * Keeps one process-wide table from port numbers to device paths, guarded by a single mutex;
 * binding an empty path removes the number.
 */
#include "trelkon/process_ports.h"

#include <map>
#include <mutex>

namespace trelkon {
namespace {

std::mutex g_mutex;
std::map<long, std::string>& Table() {
    static std::map<long, std::string> table;  // guarded by g_mutex
    return table;
}

}  // namespace

void BindProcessPort(long n, const std::string& path) {
    const std::lock_guard lock(g_mutex);
    if (path.empty())
        Table().erase(n);
    else
        Table()[n] = path;
}

std::optional<std::string> ProcessPort(long n) {
    const std::lock_guard lock(g_mutex);
    const auto b = Table().find(n);
    if (b == Table().end())
        return std::nullopt;
    return b->second;
}

}  // namespace trelkon
