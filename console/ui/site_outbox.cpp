/*
 * Shows how many records wait in the outbox file and runs 重新入库, both as jobs on one worker thread.
 * Count and Drain go through Start, which makes a shared Job held by both the worker's task and
 * its stop callback. Run fills the Job on the worker, and OnEnded, on the window's thread, reports
 * a drain, updates the label and sets the button's enabled state. Only one job runs at a time: a
 * Count during a run is remembered and redone after a count ends, but dropped after a drain, and a
 * Drain during a run is ignored.
 */
#include "site_outbox.h"

#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <string>
#include <utility>

#include "outbox_summary.h"
#include "outbox_to_database.h"
#include "runtime/activation.h"
#include "site_round_thread.h"
#include "state_files.h"
#include "ui_text.h"

// Written by the worker and read on the window's thread after Ended; only stop is touched by both
// while the job runs, hence atomic.
struct CSiteOutbox::Job {
    bool drain = false;
    std::atomic<bool> stop{false};
    std::optional<DrainResult> drained;
    // What the outbox holds after the job.
    int records = 0;
    int unreadable = 0;
    std::optional<RecordFileFailure> unread;
};

CSiteOutbox::CSiteOutbox(QWidget* window, std::function<DbParams()> params)
    : QObject(window),
      params_(std::move(params)),
      label_(new QLabel(window)),
      drain_(new QPushButton(QStringLiteral("重新入库"), window)),
      worker_(new CSiteRoundThread(this)) {
    label_->setObjectName(QStringLiteral("siteOutbox"));
    drain_->setObjectName(QStringLiteral("siteDrainOutbox"));
    drain_->setAutoDefault(false);
    drain_->setToolTip(QStringLiteral("将待入库文件中的记录存入数据库（设置重采参数中的数据库）"));
    connect(drain_, &QPushButton::clicked, this, &CSiteOutbox::Drain);
    connect(worker_, &CSiteRoundThread::Ended, this, &CSiteOutbox::OnEnded);
    ShowState();
}

CSiteOutbox::~CSiteOutbox() {
    delete worker_;  // stops a drain under way and waits for it, while its lines may still come
}

bool CSiteOutbox::Working() const {
    return worker_->Running();
}

bool CSiteOutbox::Draining() const {
    // A count in progress is not a drain, so Stop leaves counts alone.
    return worker_->Running() && job_ && job_->drain;
}

bool CSiteOutbox::MayStop() const {
    return Draining() && !worker_->Stopping();
}

void CSiteOutbox::Stop() {
    if (Draining())
        worker_->Stop();
}

void CSiteOutbox::SetFree(bool free) {
    free_ = free;
    ShowState();
}

void CSiteOutbox::Count() {
    if (worker_->Running()) {
        // Several calls during one run lead to a single later count.
        again_ = true;
        return;
    }
    Start(false);
}

void CSiteOutbox::Drain() {
    // Ignored while the outbox is not free or while any job, count or drain, is running.
    if (!free_ || worker_->Running())
        return;
    Start(true);
}

void CSiteOutbox::Start(bool drain) {
    auto job = std::make_shared<Job>();
    job->drain = drain;
    // Only a drain asks for the database settings; a count, or a drain with no params_ callback,
    // uses DbParams::TradePage().
    const DbParams params = drain && params_ ? params_() : DbParams::TradePage();
    if (drain)
        emit LineWritten(
            QStringLiteral("重新入库：待入库文件 %1 中的记录存入数据库 %2（服务器 %3）")
                .arg(Qt8(DefaultOutboxPath()), Qt8(params.database), Qt8(params.server)));
    // The drain's own lines, in order, before its end.
    const auto say = [this](const std::string& line) {
        // The worker never emits itself: each line is converted on the worker and posted to this
        // object's thread.
        QMetaObject::invokeMethod(
            this,
            [this, text = Qt8(line)] { emit LineWritten(QStringLiteral("重新入库：") + text); },
            Qt::QueuedConnection);
    };
    job_ = job;
    // Both functions hold the Job, so it stays alive for as long as either can still run.
    worker_->Start([job, params, say] { Run(*job, params, say); }, [job] { job->stop = true; });
    ShowState();
    if (drain)
        emit DrainingChanged();
}

void CSiteOutbox::OnEnded() {
    const std::shared_ptr<Job> job = job_;
    Report(*job);
    if (job->unread) {
        waiting_.reset();
        const QString why = Qt8(job->unread->text);
        // A drain that could not read it said so already.
        if (why != unread_ && !(job->drained && job->drained->failure))
            emit LineWritten(
                QStringLiteral("无法读取待入库文件 %1：%2").arg(Qt8(DefaultOutboxPath()), why));
        unread_ = why;
    } else {
        waiting_ = job->records;
        unread_.clear();
    }
    // waiting_ is empty only after a failed read. With 12 records and 3 bad lines the label reads
    // 待入库：12 条（另有 3 行无法读取）.
    label_->setText(!waiting_             ? QStringLiteral("待入库：无法读取")
                    : job->unreadable > 0 ? QStringLiteral("待入库：%1 条（另有 %2 行无法读取）")
                                                .arg(job->records)
                                                .arg(job->unreadable)
                                          : QStringLiteral("待入库：%1 条").arg(job->records));
    label_->setToolTip(unread_.isEmpty()
                           ? QStringLiteral("待入库文件：%1").arg(Qt8(DefaultOutboxPath()))
                           : unread_);
    ShowState();
    if (job->drain)
        emit DrainingChanged();
    // A drain read the outbox at its end; a read may have begun before what was asked since.
    if (std::exchange(again_, false) && !job->drain)
        Start(false);
}

void CSiteOutbox::Report(const Job& job) {
    if (!job.drained)
        return;
    const DrainResult& result = *job.drained;
    const DrainCounts& n = result.counts;
    // Another drain's lock, or an outbox that could not be read: the drain said why, and did
    // nothing to count.
    if (result.failure && n.booked + n.alreadyBooked + n.refused == 0)
        return;
    // stop was set through the stop callback; the counts of what was done still follow.
    if (job.stop)
        emit LineWritten(QStringLiteral("重新入库已取消。"));
    const QString refused =
        n.refused > 0 ? QStringLiteral("（已存入被拒记录文件：%1）").arg(Qt8(DefaultRefusedPath()))
                      : QString();
    // In one pass: a "%" in the path is no place for the next number.
    emit LineWritten(
        QStringLiteral("重新入库：成功入库 %1 条，已在库中 %2 条，被拒 %3 条%4，仍待入库 %5 条。")
            .arg(QString::number(n.booked), QString::number(n.alreadyBooked),
                 QString::number(n.refused), refused, QString::number(n.kept)));
}

void CSiteOutbox::ShowState() {
    // Enabled only when free, idle and with a known, positive number of records waiting, so an
    // unreadable outbox keeps it disabled.
    drain_->setEnabled(free_ && !worker_->Running() && waiting_.value_or(0) > 0);
}

void CSiteOutbox::Run(Job& job, const DbParams& params, const Say& say) {
    const TradeOutbox outbox(DefaultOutboxPath());
    // The booking's components are made on this thread.
    const bool runtime = job.drain && SUCCEEDED(CoInitialize(nullptr));
    if (job.drain && !runtime)
        say("无法初始化组件运行库，未入库");
    if (runtime) {
        DrainOptions options;
        options.stop = [&job] { return job.stop.load(); };
        options.say = say;
        job.drained =
            DrainOutboxIntoDatabase(params, outbox, TradeOutbox(DefaultRefusedPath()), options);
        CoUninitialize();
    }
    // Read after any drain, so the numbers show what the drain left behind.
    OutboxContent content;
    if (auto failure = outbox.Read(content)) {
        // A failed read leaves records and unreadable at zero.
        job.unread = std::move(failure);
        return;
    }
    const OutboxSummary summary = SummariseOutbox(content);
    job.records = summary.records;
    job.unreadable = summary.unreadable;
}
