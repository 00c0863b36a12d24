/*
 * Turns the lines of the lines file into one table row per terminal, keeping each row's last
 * answer, survey time and action. SetLines and Relist rebuild rows_ in file order, with index_
 * mapping line and address to a row position, and carry over rows of unchanged lines by that key.
 * BeginRound marks every row as waiting; Take applies a batch of answers through Apply and emits
 * one dataChanged over the span touched. Text builds each cell on demand, SortKey gives numeric
 * keys where text would sort wrongly, and data serves both plus the attention colours through the
 * roles the header declares.
 */
#include "site_model.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <limits>

#include "command_presenter.h"
#include "date_text.h"
#include "ui_text.h"

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// "0x05", "0x0301": as the log writes codes and versions.
QString Hex(unsigned value, int digits) {
    // The value is padded to at least `digits` hex digits and then uppercased, so Hex(0x301, 4)
    // gives 0x0301; the prefix is added afterwards and keeps its lowercase x.
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Cases are tried in order: waiting, no answer yet, a note, a survey failure, no answer, a device
// error code, a plain answer. An earlier case hides every later one.
QString StatusText(const SiteRow& row) {
    if (row.waiting)
        return QStringLiteral("刷新中");
    if (!row.last)
        return {};
    const SiteAnswer& a = *row.last;
    if (!a.note.empty())
        return Qt8(a.note);
    if (!a.survey.failure.empty())
        return Qt8(a.survey.failure);
    if (!a.survey.answered)
        return QStringLiteral("无应答");
    if (a.survey.errorCode != 0) {
        // As the log has it, with a blank for its tab.
        return QStringLiteral("错误码：%1 请求码：%2")
            .arg(Hex(a.survey.errorCode, 2), Hex(a.survey.requestCode, 2));
    }
    return QStringLiteral("应答");
}

// The values of a round that reached the terminal; "读取失败" for one it did not give.
template <class T, class F>
QString Value(const SiteAnswer& a, const std::optional<T>& value, F text) {
    // A note or an unanswered survey gives a blank cell rather than 读取失败, since nothing was read
    // at all.
    if (!a.note.empty() || !a.survey.answered)
        return {};
    if (value)
        return text(*value);
    return QStringLiteral("读取失败");
}

// "+300", "-2", "+0" (never "-0").
QString DriftText(double seconds) {
    // Rounding happens first: 299.6 gives +300, while -0.4 rounds to -0.0, which equals 0 and is
    // replaced by 0.0, so it prints as +0.
    const double whole = std::round(seconds);
    return QString::asprintf("%+.0f", whole == 0 ? 0.0 : whole);
}

QString DateTimeText(const QDateTime& time) {
    return time.isValid() ? time.toString(kTimeFormat) : QString();
}

}  // namespace

CSiteModel::CSiteModel(QObject* parent) : QAbstractTableModel(parent) {}

// Every line counts as changed, so no row carries anything over from before.
void CSiteModel::SetLines(const std::vector<LineSpec>& lines) {
    std::set<std::string> all;
    for (const LineSpec& line : lines)
        all.insert(line.name);
    Relist(lines, all);
}

void CSiteModel::Relist(const std::vector<LineSpec>& lines, const std::set<std::string>& changed) {
    beginResetModel();
    // The old rows are moved aside so that a kept row is moved, not copied, into its new place.
    std::vector<SiteRow> old = std::move(rows_);
    const auto oldIndex = std::move(index_);
    rows_.clear();
    index_.clear();
    for (const LineSpec& line : lines) {
        for (int address : line.addresses) {
            const auto found = oldIndex.find({line.name, address});
            // Recorded before the push, so it equals the new row's position.
            index_[{line.name, address}] = rows_.size();
            // A row is kept only when its terminal was listed before and its line is not in
            // `changed`; otherwise it starts with nothing known.
            if (found != oldIndex.end() && !changed.count(line.name))
                rows_.push_back(std::move(old[found->second]));
            else
                rows_.push_back(
                    SiteRow{Qt8(line.name), address, std::nullopt, false, {}, {}, {}, {}, false});
        }
    }
    endResetModel();
}

void CSiteModel::BeginRound() {
    for (SiteRow& row : rows_)
        row.waiting = true;
    // With no rows there is no range to report.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

void CSiteModel::Take(const SiteAnswer& answer) {
    Take(std::vector<SiteAnswer>{answer});
}

void CSiteModel::Take(const std::vector<SiteAnswer>& answers) {
    // One change over the rows touched: the view and the sorting proxy go through it once.
    int first = rowCount();
    int last = -1;
    for (const SiteAnswer& answer : answers) {
        if (const std::optional<int> r = Apply(answer)) {
            first = std::min(first, *r);
            last = std::max(last, *r);
        }
    }
    // Nothing is emitted when every answer was for a terminal no longer listed.
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, kColumns - 1));
}

std::optional<int> CSiteModel::Apply(const SiteAnswer& answer) {
    const auto found = index_.find({answer.survey.line, answer.survey.address});
    if (found == index_.end())
        return std::nullopt;  // of a file no longer shown
    SiteRow& row = rows_[found->second];
    // The answer's time is cut to whole seconds for display and sorting.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(answer.at.time_since_epoch()).count());
    row.waiting = false;
    row.last = answer;
    // An answer with a note does not count as a survey and sets neither time; only a noteless,
    // answered one sets lastAnswer.
    if (answer.note.empty())
        row.lastSurvey = at;
    if (answer.note.empty() && answer.survey.answered)
        row.lastAnswer = at;
    return static_cast<int>(found->second);
}

void CSiteModel::SetAction(const std::string& line, int address, const QString& text, bool failed) {
    const auto found = index_.find({line, address});
    if (found == index_.end())
        return;  // of a file no longer shown
    SiteRow& row = rows_[found->second];
    row.action = text;
    // Stamped now so that ActionShown can compare it with the next survey's time.
    row.actionAt = QDateTime::currentDateTime();
    row.actionFailed = failed;
    const int r = static_cast<int>(found->second);
    // The whole row: its colour follows a failure.
    emit dataChanged(index(r, 0), index(r, kColumns - 1));
}

// The later of the last survey and the last action.
static bool ActionShown(const SiteRow& row) {
    // At equal times the action wins over the survey.
    return !row.action.isEmpty() && (!row.lastSurvey.isValid() || row.actionAt >= row.lastSurvey);
}

void CSiteModel::SetMaxDrift(double seconds) {
    maxDrift_ = seconds;
    // Any row's colour may change with the limit, so the whole table is reported.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

bool CSiteModel::NeedsAttention(const SiteRow& row) const {
    // A failed action marks the row only while it is still shown, that is, until a later survey; a
    // waiting row is never marked.
    if (!row.waiting && row.actionFailed && ActionShown(row))
        return true;
    // Otherwise the survey decides against the current drift limit; an answer carrying a note
    // never marks its row.
    return !row.waiting && row.last && row.last->note.empty() &&
           row.last->survey.NeedsAttention(maxDrift_);
}

QStringList CSiteModel::Headers() {
    return {QStringLiteral("线路"), QStringLiteral("地址"),     QStringLiteral("状态"),
            QStringLiteral("版本"), QStringLiteral("GID"),      QStringLiteral("时钟"),
            QStringLiteral("时差"), QStringLiteral("最后应答"), QStringLiteral("最后操作")};
}

QStringList CSiteModel::Texts(const SiteRow& row) const {
    QStringList texts;
    for (int column = 0; column < kColumns; ++column)
        texts << Text(row, column);
    return texts;
}

// One column alone: the view and the sorting proxy ask for one cell at a time.
QString CSiteModel::Text(const SiteRow& row, int column) const {
    // While a row waits, the survey columns are blank even though its last answer is kept, so
    // values from the previous round are not shown during this one.
    const bool known = row.last && !row.waiting;
    switch (column) {
        case kLine:
            return row.line;
        case kAddress:
            return QString::number(row.address);
        case kStatus:
            return StatusText(row);
        case kVersion:
            return known ? Value(*row.last, row.last->survey.version,
                                 [](USHORT v) { return Hex(v, 4); })
                         : QString();
        case kGid:
            return known ? Value(*row.last, row.last->survey.gid,
                                 [](const std::array<ULONG, 2>& g) { return Qt8(GidText(g)); })
                         : QString();
        case kClock:
            return known ? Value(*row.last, row.last->survey.clock,
                                 [](DATE d) {
                                     // The ISO T between date and time becomes a blank to match
                                     // kTimeFormat.
                                     return Qt8(IsoDateText(d))
                                         .replace(QLatin1Char('T'), QLatin1Char(' '));
                                 })
                         : QString();
        case kDrift:
            return known && row.last->survey.driftSeconds
                       ? DriftText(*row.last->survey.driftSeconds)
                       : QString();
        case kLastAnswer:
            return DateTimeText(row.lastAnswer);
        case kLastAction:
            if (ActionShown(row))
                return row.action;
            // Without a shown action the column falls back to the last survey's time, prefixed
            // with 刷新.
            return row.lastSurvey.isValid() ? QStringLiteral("刷新 ") + DateTimeText(row.lastSurvey)
                                            : QString();
        default:
            return {};
    }
}

QVariant CSiteModel::SortKey(const SiteRow& row, int column) const {
    switch (column) {
        case kLine:  // a line's terminals stay in address order
            // The address is padded to three digits so that address 9 sorts before 10 (009 < 010).
            // The \x01 sorts below any printable character, so a line's rows come before those of
            // a longer name that starts with it.
            return row.line + QStringLiteral("\x01%1").arg(row.address, 3, 10, QLatin1Char('0'));
        case kAddress:
            return row.address;
        case kDrift:
            if (!row.waiting && row.last && row.last->survey.driftSeconds)
                return *row.last->survey.driftSeconds;
            // A row without a drift sorts below every real value.
            return std::numeric_limits<double>::lowest();
        case kLastAnswer:
            // A terminal that never answered sorts as 0, before any real time.
            return row.lastAnswer.isValid() ? row.lastAnswer.toSecsSinceEpoch() : qint64(0);
        case kLastAction: {
            // Sorts by the same time the column shows, action or survey.
            const QDateTime& at = ActionShown(row) ? row.actionAt : row.lastSurvey;
            return at.isValid() ? at.toSecsSinceEpoch() : qint64(0);
        }
        default:
            return Text(row, column);
    }
}

int CSiteModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CSiteModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant CSiteModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes and rows beyond the current list.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SiteRow& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return Text(row, index.column());
        case Qt::TextAlignmentRole:
            return index.column() == kAddress || index.column() == kDrift
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant();
        // As 通信监视 marks a fault.
        case Qt::BackgroundRole:
            // Both colours come from NeedsAttention, so the background and the text change
            // together.
            return NeedsAttention(row) ? QVariant(QColor(0xFF, 0xD6, 0xD6)) : QVariant();
        case Qt::ForegroundRole:
            return NeedsAttention(row) ? QVariant(QColor(0xA0, 0x00, 0x00)) : QVariant();
        case kAttentionRole:
            return NeedsAttention(row) ? QStringLiteral("1") : QStringLiteral("0");
        case kSortRole:
            return SortKey(row, index.column());
        default:
            return {};
    }
}

QVariant CSiteModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // value() gives an empty string for a section beyond the headers.
    return Headers().value(section);
}
