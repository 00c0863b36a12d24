// flock with a bound on the wait: the lock is taken, or the caller hears that it is held.
#pragma once

#include <chrono>

// 0 when `fd` holds the lock (`operation` LOCK_SH or LOCK_EX); EWOULDBLOCK when another holder
// kept it for all of `wait`; otherwise flock's errno.
int BoundedFlock(int fd, int operation, std::chrono::milliseconds wait);
