// A full disk without filling one: while a FileSizeLimit lives, no regular file this process
// writes may grow past a given size, and SIGXFSZ is ignored so that a write past it fails with
// EFBIG (after taking what fits) instead of killing the process. Only the soft limit is
// lowered, so that it can be raised back.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &action_);
        getrlimit(RLIMIT_FSIZE, &limit_);
        rlimit lowered = limit_;
        lowered.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &limit_);
        sigaction(SIGXFSZ, &action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Set() const { return set_; }

  private:
    rlimit limit_{};
    struct sigaction action_ {};
    bool set_ = false;
};

}  // namespace testsupport
