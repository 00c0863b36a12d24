/*
 * Takes an exclusive flock on "<outbox>.lock", creating the file with mode 0600 if needed. The
 * descriptor stays open until the destructor closes it, which releases the lock. A second Take on
 * a held lock returns none at once.
 */
#include "outbox_drain_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bounded_flock.h"
#include "printf_text.h"

OutboxDrainLock::OutboxDrainLock(std::string outboxPath) : path_(std::move(outboxPath) + ".lock") {}

OutboxDrainLock::~OutboxDrainLock() {
    if (fd_ >= 0)
        close(fd_);
}

std::optional<RecordFileFailure> OutboxDrainLock::Take(std::chrono::milliseconds wait) {
    if (fd_ >= 0)
        return std::nullopt;
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the
    // lock.
    const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return RecordFileFailure{
            errno, Format("无法打开锁文件 %s：%s", path_.c_str(), std::strerror(errno)), 0};
    if (const int error = BoundedFlock(fd, LOCK_EX, wait)) {
        close(fd);
        if (error == EWOULDBLOCK)
            return RecordFileFailure{
                error, Format("另一个进程正在入库这些记录（锁文件 %s）", path_.c_str()), 0};
        return RecordFileFailure{
            error, Format("无法锁定锁文件 %s：%s", path_.c_str(), std::strerror(error)), 0};
    }
    fd_ = fd;
    return std::nullopt;
}
