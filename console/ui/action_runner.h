// The GUI side of the worker thread: starts it, queues one action at a time to it, disables
// the window's action controls while one runs, and relays lines, message boxes and progress.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "action_worker.h"
#include "message_boxes.h"

class QWidget;

// What the window tells about an action while it runs.
struct ActionTraits {
    // Cancel stops it (downloads and the line scan look at the flag between two exchanges).
    bool cancellable = false;
    // The longest wait for one reply, in ms; with the terminal, shown while it runs.
    std::function<int()> waitMs;
    // The terminal or terminals it talks to; empty: the runner's default.
    std::function<QString()> terminal;
    // It reads or writes files or the database only, and waits for no terminal.
    bool offline = false;
};

class CActionRunner : public QObject {
    Q_OBJECT

  public:
    using SettingsSource = std::function<LinkSnapshot()>;

    // `owner` owns the message boxes; `boxes` must outlive the runner.
    CActionRunner(QWidget* owner, CMessageBoxes& boxes);
    ~CActionRunner() override;

    // Starts the worker thread and its component runtime; false when the runtime fails.
    bool Start();
    // Cancels a running download, waits for the action in flight, destroys the presenters on
    // the worker thread and ends it. Called again, does nothing.
    void Shutdown();

    void SetSettingsSource(SettingsSource source) { settings_ = std::move(source); }
    // Shows the traffic of the worker's link session to `traced` until Shutdown, which must
    // come before `traced` goes.
    void TraceTo(TracedSessions& traced);

    // A presenter living on the worker thread; pages only use it inside actions they queue.
    // Throws std::runtime_error with the component error's text when it cannot be created.
    template <class P>
    P* Make() {
        P* made = nullptr;
        std::string error;
        QMetaObject::invokeMethod(
            worker_, [&] { made = worker_->Make<P>(error); }, Qt::BlockingQueuedConnection);
        if (!made)
            throw std::runtime_error(error);
        presenters_.push_back(made);
        return made;
    }

    // A control that starts an action: disabled while one runs. A button's click names the
    // action it queues next after its caption.
    void AddActionControl(QWidget* control, ActionTraits traits = {});
    // The terminal of an action whose traits name none.
    void SetDefaultTerminal(std::function<QString()> terminal) {
        defaultTerminal_ = std::move(terminal);
    }
    // The terminal the next command goes to; empty when no poll has chosen one.
    QString DefaultTerminal() const { return defaultTerminal_ ? defaultTerminal_() : QString(); }
    // A line of the window's own, not of an action (a field refused before any is queued).
    void WriteLine(const QString& line) { emit LineWritten(line); }
    bool Busy() const { return busy_; }
    // While an action runs: whether Cancel stops it (or its wait for the link's bus), and what
    // it waits for.
    bool CanCancel() const { return busy_ && (current_.cancellable || waitingForBus_); }
    QString StatusText() const { return waitingForBus_ ? kWaitingForBusStatus : status_; }
    // How long an action waits for the site window to let its link's bus go.
    void SetBusWait(std::chrono::milliseconds wait) { busWait_ = wait; }
    static constexpr std::chrono::milliseconds kBusWait{60000};
    static inline const QString kWaitingForBusStatus =
        QString::fromUtf8(CActionWorker::kWaitingForBus);
    // Queues `action` with the link settings as they are now; false (nothing queued) while
    // another action runs.
    bool Run(std::function<void()> action);
    // Asks a running download to stop between two blocks.
    void Cancel();

  signals:
    void LineWritten(const QString& line);
    void Progress(int sent, int total);
    void BusyChanged(bool busy);
    // After each action, before BusyChanged: the terminal commands go to now (-1: none yet).
    void TerminalSelected(int address);
    // The action waits for the site window to let the link's bus go, or no longer: the status
    // text and whether Cancel stops it have changed.
    void WaitingForBus(bool waiting);

  private:
    void Describe();
    void OnFinished(int selected);
    void OnMessage(const QString& text, int icon);

    QWidget* owner_;
    CMessageBoxes& boxes_;
    QThread thread_;
    CActionWorker* worker_;
    SettingsSource settings_;
    std::vector<CCommandPresenter*> presenters_;  // for Cancel only
    struct Control {
        QPointer<QWidget> widget;
        ActionTraits traits;
    };
    std::vector<Control> controls_;
    std::function<QString()> defaultTerminal_;
    // The action control clicked last, until the action it queues starts.
    QPointer<QWidget> trigger_;
    ActionTraits current_;
    QString status_;
    // Focus before the action's control was disabled, and where Qt then moved it.
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> focusMoved_;
    std::chrono::milliseconds busWait_ = kBusWait;
    bool waitingForBus_ = false;
    bool busy_ = false;
    bool started_ = false;
};
