/*
 * Runs one job at a time on a std::thread. Start keeps the job's stop callback for Stop and the
 * destructor, and when the job returns, the thread posts a queued call back to this object's
 * thread, which then joins it.
 */
#include "site_round_thread.h"

#include <utility>

CSiteRoundThread::~CSiteRoundThread() {
    if (Running()) {
        stop_();
        worker_.join();
    }
}

bool CSiteRoundThread::Start(std::function<void()> run, std::function<void()> stop) {
    if (Running())
        return false;
    stop_ = std::move(stop);
    stopping_ = false;
    // Running stays true until OnEnded joins the thread, so a second Start is refused until the
    // queued end has been handled.
    worker_ = std::thread([this, run = std::move(run)] {
        run();
        QMetaObject::invokeMethod(this, &CSiteRoundThread::OnEnded, Qt::QueuedConnection);
    });
    return true;
}

void CSiteRoundThread::Stop() {
    if (!Running() || stopping_)
        return;
    stop_();
    stopping_ = true;
}

void CSiteRoundThread::OnEnded() {
    if (!Running())
        return;
    worker_.join();  // it has only this call left to return from
    stop_ = nullptr;
    stopping_ = false;
    emit Ended();
}
