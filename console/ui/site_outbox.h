// The outbox as the site window shows it: how many records wait in it ("待入库：12 条"), read
// off the window's thread, and "重新入库", which books them with the 设置重采参数 values while no
// action round runs. Reads and drains run on a worker of their own (site_round_thread.h); what
// a drain did goes to the main window's log.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db_params.h"

class CSiteRoundThread;
class QLabel;
class QPushButton;
class QWidget;

class CSiteOutbox : public QObject {
    Q_OBJECT
  public:
    CSiteOutbox(QWidget* window, std::function<DbParams()> params);
    // Stops a drain under way and waits for it.
    ~CSiteOutbox() override;

    QLabel* Label() const { return label_; }
    QPushButton* Button() const { return drain_; }

    // Reads again how many records wait; after the read or drain under way when one runs.
    void Count();
    // Books what waits; only while free and nothing else runs here.
    void Drain();
    // The records the last read found; none before it, or when it failed.
    std::optional<int> Waiting() const { return waiting_; }
    // A read or a drain runs.
    bool Working() const;
    bool Draining() const;
    // A drain runs and has not been told to stop.
    bool MayStop() const;
    // The drain stops before its next record; what is left stays in the outbox.
    void Stop();
    // No action round runs: a drain may start.
    void SetFree(bool free);

  signals:
    void LineWritten(const QString& line);
    // A drain started or ended.
    void DrainingChanged();

  private:
    struct Job;
    using Say = std::function<void(const std::string& line)>;
    // Books what waits (a drain), then reads how much still waits; on the worker.
    static void Run(Job& job, const DbParams& params, const Say& say);
    void Start(bool drain);
    void OnEnded();
    void Report(const Job& job);
    void ShowState();

    const std::function<DbParams()> params_;
    QLabel* label_;
    QPushButton* drain_;
    CSiteRoundThread* worker_;
    std::shared_ptr<Job> job_;  // the one under way, or the last
    bool again_ = false;        // a read was asked for while the worker was busy
    bool free_ = false;
    std::optional<int> waiting_;
    QString unread_;  // why the last read failed, said once until a read works again
};
