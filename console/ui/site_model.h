// The rows of "站点": one per terminal of the lines file, with what the last round of 刷新
// learned of it and when it last answered.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lines_file.h"
#include "site_round.h"

struct SiteRow {
    QString line;
    int address = 0;
    std::optional<SiteAnswer> last;  // none before the first round that reached it
    bool waiting = false;            // in the round under way, not answered yet
    QDateTime lastAnswer;            // when it last answered, in any round
    QDateTime lastSurvey;            // when a round last surveyed it
    QString action;                  // how the last action on it went, or goes
    QDateTime actionAt;
    bool actionFailed = false;  // that action failed on it
};

class CSiteModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        kLine,
        kAddress,
        kStatus,
        kVersion,
        kGid,
        kClock,
        kDrift,
        kLastAnswer,
        kLastAction,
        kColumns
    };
    static constexpr int kAttentionRole = Qt::UserRole + 1;  // "1" for a row to look at
    static constexpr int kSortRole = Qt::UserRole + 2;       // numbers and times as such
    static constexpr double kDefaultMaxDrift = 60;

    explicit CSiteModel(QObject* parent = nullptr);

    // A row per listed terminal, in the file's order, nothing known of them yet.
    void SetLines(const std::vector<LineSpec>& lines);
    // The same after the lines were edited: each terminal keeps what was known of it, but for
    // those of the lines named in `changed`, which start afresh.
    void Relist(const std::vector<LineSpec>& lines, const std::set<std::string>& changed);
    // Every row waits for the round about to start.
    void BeginRound();
    // A terminal's answer: its row shows it.
    void Take(const SiteAnswer& answer);
    // Answers as they came, in one change of the rows.
    void Take(const std::vector<SiteAnswer>& answers);
    // An action's word on a terminal (its outcome, its progress) for 最后操作; a failed one
    // needs attention until a later round surveys the terminal.
    void SetAction(const std::string& line, int address, const QString& text, bool failed = false);
    // A clock further off than this needs attention.
    void SetMaxDrift(double seconds);
    double MaxDrift() const { return maxDrift_; }

    const std::vector<SiteRow>& Rows() const { return rows_; }
    bool NeedsAttention(const SiteRow& row) const;
    // The row's texts, column by column, as the table shows them.
    QStringList Texts(const SiteRow& row) const;
    QString Text(const SiteRow& row, int column) const;
    static QStringList Headers();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QVariant SortKey(const SiteRow& row, int column) const;
    // The answer in its row, which it returns; none for a terminal no longer listed.
    std::optional<int> Apply(const SiteAnswer& answer);

    std::vector<SiteRow> rows_;
    std::map<std::pair<std::string, int>, size_t> index_;  // line and address to row
    double maxDrift_ = kDefaultMaxDrift;
};
