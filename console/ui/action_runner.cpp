/*
 * Runs page actions one at a time on a worker thread and keeps the window in step with them. The
 * worker is moved onto thread_ at construction. Start must run before Run or TraceTo do anything.
 * Shutdown, which the destructor also calls, cancels the current action, lets the worker stop and
 * joins the thread. While an action runs, every registered control is disabled and status_
 * describes what it waits for; the worker's Finished signal re-enables the controls and restores
 * focus.
 */
#include "action_runner.h"

#include <QAbstractButton>
#include <QWidget>

#include "terminal_operations.h"

CActionRunner::CActionRunner(QWidget* owner, CMessageBoxes& boxes)
    : owner_(owner), boxes_(boxes), worker_(new CActionWorker) {
    thread_.setObjectName(QStringLiteral("vktm-worker"));
    worker_->moveToThread(&thread_);
    connect(worker_, &CActionWorker::LineWritten, this, &CActionRunner::LineWritten);
    connect(worker_, &CActionWorker::Progress, this, &CActionRunner::Progress);
    connect(worker_, &CActionWorker::MessageShown, this, &CActionRunner::OnMessage);
    connect(worker_, &CActionWorker::Finished, this, &CActionRunner::OnFinished);
    connect(worker_, &CActionWorker::WaitingForBus, this, [this](bool waiting) {
        waitingForBus_ = waiting;
        emit WaitingForBus(waiting);
    });
}

CActionRunner::~CActionRunner() {
    Shutdown();
    delete worker_;
}

bool CActionRunner::Start() {
    thread_.start();
    started_ = true;
    bool ok = false;
    // Blocking, so the captured local ok is still alive when the worker writes it; calling this
    // from thread_ itself would deadlock.
    QMetaObject::invokeMethod(
        worker_, [&] { ok = worker_->Start(); }, Qt::BlockingQueuedConnection);
    return ok;
}

void CActionRunner::TraceTo(TracedSessions& traced) {
    if (!started_)
        return;
    QMetaObject::invokeMethod(
        worker_, [&] { worker_->TraceTo(traced); }, Qt::BlockingQueuedConnection);
}

void CActionRunner::Shutdown() {
    // Makes Shutdown safe to call twice, as happens when the destructor runs after an explicit
    // call.
    if (!started_)
        return;
    started_ = false;
    Cancel();
    // Queued behind the action in flight, whose waits are bounded by the link's time-outs.
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->Stop(); }, Qt::BlockingQueuedConnection);
    presenters_.clear();
    thread_.quit();
    thread_.wait();
}

void CActionRunner::AddActionControl(QWidget* control, ActionTraits traits) {
    controls_.push_back({control, std::move(traits)});
    control->setEnabled(!busy_);
    // Connected before the page's own handler, which queues the action.
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        connect(button, &QAbstractButton::clicked, this, [this, control] { trigger_ = control; });
}

void CActionRunner::Describe() {
    current_ = {};
    QString command = QStringLiteral("命令");
    for (const Control& c : controls_) {
        // Takes the traits of the control that was clicked. A run not started by a registered
        // button keeps default traits and the generic command name.
        if (c.widget && c.widget == trigger_) {
            current_ = c.traits;
            // The button's text, stripped of its ellipsis and mnemonic ampersand, names the
            // command.
            if (auto* button = qobject_cast<QAbstractButton*>(c.widget.data()))
                command = button->text().remove(QStringLiteral("...")).remove(QLatin1Char('&'));
        }
    }
    trigger_ = nullptr;
    const int waitMs = current_.waitMs ? current_.waitMs() : TerminalOperations::kCommandTimeout;
    QString terminal = current_.terminal  ? current_.terminal()
                       : defaultTerminal_ ? defaultTerminal_()
                                          : QString();
    // Shows seconds with three significant digits, so 2500 ms shows as 2.5.
    const QString wait = QString::number(waitMs / 1000.0, 'g', 3);
    if (current_.offline) {
        status_ = QStringLiteral("%1：进行中（不与设备通信）").arg(command);
        return;
    }
    status_ =
        terminal.isEmpty()
            ? QStringLiteral("%1：等待设备应答，每次最长 %2 秒").arg(command, wait)
            : QStringLiteral("%1：等待设备 %2 应答，每次最长 %3 秒").arg(command, terminal, wait);
}

bool CActionRunner::Run(std::function<void()> action) {
    if (busy_ || !started_)
        return false;
    busy_ = true;
    focusBefore_ = owner_->focusWidget();
    Describe();
    for (auto& c : controls_)
        if (c.widget)
            c.widget->setEnabled(false);
    // Read after disabling: if focus sat on a control that is now disabled, Qt has moved it, and
    // OnFinished compares the current focus against this widget.
    focusMoved_ = owner_->focusWidget();
    emit BusyChanged(true);
    const LinkSnapshot settings = settings_ ? settings_() : LinkSnapshot{};
    // Cleared before queuing, so a stop request left from the previous action does not end this
    // one at once.
    worker_->StopWaiting() = false;
    // Queued without waiting, since worker_ lives on thread_, and the settings and action are
    // captured by value into the call.
    QMetaObject::invokeMethod(
        worker_, [this, settings, usesLink = !current_.offline, wait = busWait_,
                  action = std::move(action)] { worker_->Run(settings, usesLink, wait, action); });
    return true;
}

void CActionRunner::Cancel() {
    if (!busy_)
        return;
    // The flags are atomics meant to be set from another thread.
    worker_->StopWaiting() = true;
    for (auto* p : presenters_)
        p->Cancel();
}

void CActionRunner::OnFinished(int selected) {
    busy_ = false;
    waitingForBus_ = false;
    emit TerminalSelected(selected);
    for (auto& c : controls_)
        if (c.widget)
            c.widget->setEnabled(true);
    // Back to the control that started the action, unless the operator has moved on since.
    QWidget* now = owner_->focusWidget();
    // Restores focus only when disabling moved it, focus has not gone elsewhere since, and the
    // original control can take it.
    if (focusBefore_ && focusBefore_ != focusMoved_ && (!now || now == focusMoved_) &&
        focusBefore_->isEnabled() && focusBefore_->isVisible())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    focusBefore_ = nullptr;
    focusMoved_ = nullptr;
    emit BusyChanged(false);
}

void CActionRunner::OnMessage(const QString& text, int icon) {
    boxes_.Show(owner_, text, static_cast<MessageIcon>(icon));
}
