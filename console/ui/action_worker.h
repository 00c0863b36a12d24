// The one worker object of the window. It lives on the worker thread: it initialises the
// component runtime there, owns the window's link session and every presenter, which all work
// on that session (so that the link objects are created and used on that thread only, and the
// terminal one page's poll selected is the one the next page's command goes to), and runs one
// action at a time. Lines, message boxes and progress go
// back as signals, which reach the GUI thread queued and in the order they were written.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bus_claims.h"
#include "command_presenter.h"
#include "link_session.h"
#include "link_snapshot.h"
#include "message_sink.h"
#include "traced_sessions.h"

class CActionWorker : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kWaitingForBus = "等待站点窗口释放线路…";
    static constexpr const char* kBusStillTaken = "站点窗口仍在使用该线路，命令未执行。";
    static constexpr const char* kBusWaitStopped = "已取消等待，命令未执行。";

    CActionWorker();
    ~CActionWorker() override;

    // The calls below run on the worker thread.
    // Initialises the component runtime and makes the session; false when the runtime fails.
    bool Start();
    // Destroys the presenters and the session and uninitialises the runtime.
    void Stop();
    // Shows the session's traffic to `traced` until Stop.
    void TraceTo(TracedSessions& traced);

    // A presenter of class P on this thread, kept until Stop; none (and `error` set to the
    // component error's text) when its link components cannot be created.
    template <class P>
    P* Make(std::string& error) {
        if (!session_) {
            error = sessionError_;
            return nullptr;
        }
        try {
            std::unique_ptr<P> p;
            if constexpr (std::is_constructible_v<P, const LinkSettings&, LogSink&, MessageSink&,
                                                  LinkSession&>)
                p = std::make_unique<P>(settings_, log_, messages_, *session_);
            else
                p = std::make_unique<P>(settings_, log_, *session_);
            P* made = p.get();
            made->SetProgress([this](int sent, int total) { emit Progress(sent, total); });
            presenters_.push_back(std::move(p));
            return made;
        } catch (const _com_error& e) {
            error = e.ErrorMessage();
            return nullptr;
        }
    }

    // One action with the link settings read when it was started. One that talks to the link
    // (`usesLink`) first takes the link's bus (bus_claims.h), waiting up to `busWait` while a
    // line of the site window has it; it does not run when the bus stays taken or StopWaiting.
    void Run(const LinkSnapshot& settings, bool usesLink, std::chrono::milliseconds busWait,
             const std::function<void()>& action);
    // Set from any thread to give up a wait for the bus; the runner clears it before an action.
    std::atomic<bool>& StopWaiting() { return stopWaiting_; }

  signals:
    void LineWritten(const QString& line);
    void MessageShown(const QString& text, int icon);
    void Progress(int sent, int total);
    // The action has ended; `selected` is the terminal its last state poll selected (-1: none
    // so far), which commands without an address of their own go to.
    void Finished(int selected);
    // The action waits for the site window to let the link's bus go (true), then no longer.
    void WaitingForBus(bool waiting);

  private:
    class SignalLog : public LogSink {
      public:
        explicit SignalLog(CActionWorker& w) : w_(w) {}
        void Append(std::string_view line) override;

      private:
        CActionWorker& w_;
    };
    class SignalMessages : public MessageSink {
      public:
        explicit SignalMessages(CActionWorker& w) : w_(w) {}
        void Show(std::string_view text, MessageIcon icon) override;

      private:
        CActionWorker& w_;
    };

    // The link's bus, or none to take; nullopt when it stayed taken (the log says so).
    std::optional<BusClaim> TakeBus(const LinkSnapshot& settings, std::chrono::milliseconds wait);

    LinkSnapshot settings_;
    SignalLog log_{*this};
    SignalMessages messages_{*this};
    std::unique_ptr<LinkSession> session_;
    std::string sessionError_;  // why there is none
    std::optional<TracedSessions::Entry> traced_;
    std::vector<std::unique_ptr<CCommandPresenter>> presenters_;
    std::atomic<bool> stopWaiting_{false};
    bool initialised_ = false;
};
