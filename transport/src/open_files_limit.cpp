/*
 * Builds the message shown when opening a file fails with ENFILE or EMFILE; for EMFILE it includes
 * the process's soft RLIMIT_NOFILE when that limit is readable and finite.
 */
#include "open_files_limit.h"

#include <sys/resource.h>

#include <cerrno>

namespace trelkon {

std::string OpenFilesLimitText(int error) {
    if (error == ENFILE)
        return "打开的文件数已达系统上限：整个系统的文件表已满。";
    if (error != EMFILE)
        return {};
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "打开的文件数已达系统上限：本进程不能再打开文件。";
    return "打开的文件数已达系统上限：本进程最多可打开 " + std::to_string(limit.rlim_cur) +
           " 个文件（ulimit -n）。";
}

}  // namespace trelkon
