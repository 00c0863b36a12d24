// The lifecycle of one round over a site's lines (site_round.h, site_action_round.h) in the
// window: it runs on a worker thread of its own, 取消 stops it between two exchanges, and its
// end is told on the window's thread once the worker is done.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <thread>

class CSiteRoundThread : public QObject {
    Q_OBJECT
  public:
    explicit CSiteRoundThread(QObject* parent) : QObject(parent) {}
    // Stops a round under way and waits for it: each line ends after the exchange in hand.
    ~CSiteRoundThread() override;

    // Runs `round` (Run, Stop) on the worker; false while another runs.
    template <class Round>
    bool Start(std::shared_ptr<Round> round) {
        return Start([round] { round->Run(); }, [round] { round->Stop(); });
    }
    bool Start(std::function<void()> run, std::function<void()> stop);
    // 取消: the round stops between two exchanges and ends soon after.
    void Stop();
    bool Running() const { return worker_.joinable(); }
    // Stopped and not yet ended.
    bool Stopping() const { return stopping_; }

  signals:
    // On the window's thread, once the worker is done.
    void Ended();

  private:
    void OnEnded();

    std::function<void()> stop_;
    bool stopping_ = false;
    std::thread worker_;
};
