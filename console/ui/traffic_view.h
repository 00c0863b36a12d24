// "通信监视": every byte group on the links as a row (time, line, direction, bytes, meaning),
// faults highlighted; the line is the lines file's name of a site round's line, or 主窗口 for
// the main window's own link. The link's threads only queue the groups (traffic_tap.h); a timer on
// the GUI thread decodes and adds them in batches, so neither the link nor the window waits.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "traced_sessions.h"
#include "traffic_decode.h"
#include "trelkon/link_trace_sink.h"

class CFileChooser;
class CMessageBoxes;
class QCheckBox;
class QLabel;
class QSortFilterProxyModel;
class QTableView;

struct TrafficRow {
    QString time;
    QString line;
    QString direction;
    QString hex;
    QString meaning;
    bool fault = false;
};

// The rows, oldest first, at most `capacity`: the oldest go when more come.
class CTrafficModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kFaultRole = Qt::UserRole + 1;  // "1" for a fault row
    explicit CTrafficModel(int capacity, QObject* parent = nullptr);

    void Append(std::vector<TrafficRow> rows);
    void Clear();
    const std::deque<TrafficRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    int capacity_;
    std::deque<TrafficRow> rows_;
};

class CTrafficView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCapacity = 5000;
    static constexpr int kBatchMs = 50;

    // Receives the link's groups from now until destroyed (one view per process at a time).
    CTrafficView(CFileChooser& chooser, CMessageBoxes& boxes, QWidget* parent = nullptr);
    ~CTrafficView() override;

    // The sessions whose scans mark silent addresses as silences, not as faults.
    TracedSessions& Sessions() { return sessions_; }
    CTrafficModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    // The line column of a group from the main window's own link.
    static QString MainLinkText();
    // The rows shown (all, or the faults only): tab-separated text with faults marked "故障：",
    // or CSV (after a UTF-8 byte-order mark) with a header and a fault column of 1 or 0.
    bool SaveText(const QString& path) const;
    bool SaveCsv(const QString& path) const;
    // Decodes and shows what the link queued; the timer calls it every kBatchMs.
    void Drain();
    // "12 行", or "3 / 12 行" while the filter hides some; the groups lost when it lagged.
    QString CountText() const;

  signals:
    // The operator closed the window.
    void Closed();
    // A line for the main window's log (a file saved).
    void LineWritten(const QString& line);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Opened again, it shows the newest rows.
    void showEvent(QShowEvent* event) override;

  private:
    struct Pending {
        QDateTime time;
        const void* link;
        std::string line;  // empty: the main window's link
        TrafficGroup group;
    };
    static void Take(const TrelkonTraceEvent* event, void* context);
    std::vector<const TrafficRow*> ShownRows() const;
    void Save(bool csv);
    void ShowCount();

    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    CTrafficModel* model_;
    QSortFilterProxyModel* filter_;
    QTableView* table_;
    QCheckBox* faultsOnly_;
    QLabel* count_;
    QTimer timer_;
    std::map<const void*, TrafficDecoder> decoders_;  // one per link object
    TracedSessions sessions_;

    std::mutex mutex_;  // guards the two below, filled on the link's threads
    std::deque<Pending> pending_;
    size_t dropped_ = 0;
    size_t droppedShown_ = 0;  // dropped_ as the count last said it (GUI thread)
};
