/*
 * Shows every traced byte group from the links as a capped, filterable table and saves the shown
 * rows as text or CSV. Link threads call Take, which only queues a Pending entry under mutex_. A
 * timer on the GUI thread calls Drain, which swaps the queue out, decodes each group with the
 * decoder kept for its link, and appends the rows to CTrafficModel. The model drops its oldest
 * rows past kCapacity. A QSortFilterProxyModel on kFaultRole sits between the model and the table.
 * Its row signals drive the count label, which also reports the groups lost when the queue
 * overflowed.
 */
#include "traffic_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app_icon.h"
#include "csv_text.h"
#include "file_chooser.h"
#include "message_boxes.h"
#include "traffic_tap.h"

namespace {

// The column order matches Fields and the header names; kColumns is the count, 5.
enum Column { kTime, kLine, kDirection, kHex, kMeaning, kColumns };

// Sent groups carry a mark or space suffix by parity. Control leaves the switch and is labelled by
// whether it carries a setting.
QString DirectionText(const TrafficGroup& g) {
    switch (g.direction) {
        case TrafficDirection::Sent:
            return g.parity == TrafficParity::Mark    ? QStringLiteral("发 标记")
                   : g.parity == TrafficParity::Space ? QStringLiteral("发 空格")
                                                      : QStringLiteral("发");
        case TrafficDirection::Received:
            return QStringLiteral("收");
        case TrafficDirection::Opened:
            return QStringLiteral("打开");
        case TrafficDirection::Discarded:
            return QStringLiteral("丢弃");
        case TrafficDirection::Echo:
            return QStringLiteral("回显");
        case TrafficDirection::Control:
            break;
    }
    return g.setting ? QStringLiteral("RFC 2217") : QStringLiteral("转换器");
}

// A control group shows its command and then either the acknowledgement text or the one answer
// byte in hex. "无" stands in when there was no reply. Every other group shows its bytes in hex.
QString HexText(const TrafficGroup& g) {
    if (g.direction == TrafficDirection::Control && g.setting) {
        return QString::fromStdString(g.command) + QStringLiteral(" -> ") +
               (g.acknowledged ? QString::fromStdString(*g.acknowledged) : QStringLiteral("无"));
    }
    if (g.direction == TrafficDirection::Control) {
        return QString::fromStdString(g.command) + QStringLiteral(" -> ") +
               (g.answer ? QString::fromStdString(TrafficHex({*g.answer})) : QStringLiteral("无"));
    }
    return QString::fromStdString(TrafficHex(g.bytes));
}

// Kept in Column order, so data() can pick a field by column index; an index past the end gives an
// empty string.
QStringList Fields(const TrafficRow& r) {
    return {r.time, r.line, r.direction, r.hex, r.meaning};
}

}  // namespace

CTrafficModel::CTrafficModel(int capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(capacity) {}

// Returning early on an empty batch avoids beginInsertRows with a last row before the first.
// Example with capacity 5000: with 4990 rows held and 30 arriving, over is 20, so rows 0–19 are
// removed and the 30 land at 4970–4999. A batch of 6000 is first cut to its newest 5000, and then
// all old rows go.
void CTrafficModel::Append(std::vector<TrafficRow> rows) {
    if (rows.empty())
        return;
    const auto cap = static_cast<size_t>(capacity_);
    if (rows.size() > cap)
        rows.erase(rows.begin(), rows.end() - static_cast<long>(cap));
    // The comparison comes first so the unsigned subtraction cannot wrap below zero.
    const size_t over = rows_.size() + rows.size() > cap ? rows_.size() + rows.size() - cap : 0;
    if (over > 0) {
        beginRemoveRows({}, 0, static_cast<int>(over) - 1);
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<long>(over));
        endRemoveRows();
    }
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (TrafficRow& r : rows)
        rows_.push_back(std::move(r));
    endInsertRows();
}

// A reset rather than a row removal; the proxy passes modelReset on, and the view's count follows
// it.
void CTrafficModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int CTrafficModel::rowCount(const QModelIndex& parent) const {
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CTrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// The tooltip repeats the display text, so a cell cut short by its width can still be read whole.
// kFaultRole is answered for every column, so the proxy's default key column 0 sees it.
QVariant CTrafficModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TrafficRow& r = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return Fields(r).value(index.column());
        case Qt::BackgroundRole:
            return r.fault ? QVariant(QColor(0xFF, 0xD6, 0xD6)) : QVariant();
        case Qt::ForegroundRole:
            return r.fault ? QVariant(QColor(0xA0, 0x00, 0x00)) : QVariant();
        case kFaultRole:
            // Text rather than a bool, so the proxy's fixed-string filter can match "1".
            return r.fault ? QStringLiteral("1") : QStringLiteral("0");
        default:
            return {};
    }
}

QVariant CTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal display header has text; a section out of range gives an empty string.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList names{QStringLiteral("时间"), QStringLiteral("线路"),
                                   QStringLiteral("方向"), QStringLiteral("字节"),
                                   QStringLiteral("含义")};
    return names.value(section);
}

CTrafficView::CTrafficView(CFileChooser& chooser, CMessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window),
      chooser_(chooser),
      boxes_(boxes),
      model_(new CTrafficModel(kCapacity, this)),
      filter_(new QSortFilterProxyModel(this)),
      table_(new QTableView(this)),
      faultsOnly_(new QCheckBox(QStringLiteral("只显示故障"), this)),
      count_(new QLabel(this)) {
    setObjectName(QStringLiteral("traffic"));
    setWindowTitle(QStringLiteral("通信监视"));
    setWindowIcon(AppIcon());
    resize(760, 420);
    filter_->setSourceModel(model_);
    // The filter reads kFaultRole instead of the display text, so the checkbox's "1" selects fault
    // rows only.
    filter_->setFilterRole(CTrafficModel::kFaultRole);
    table_->setModel(filter_);
    table_->setObjectName(QStringLiteral("trafficTable"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    // Fixed row heights: a view that measured every row would not keep up.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height comes from the font, with 4 pixels of padding.
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    table_->verticalHeader()->hide();
    // The meaning column, the last, takes whatever width the four fixed columns leave.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kTime, 95);
    table_->setColumnWidth(kLine, 70);
    table_->setColumnWidth(kDirection, 55);
    table_->setColumnWidth(kHex, 230);

    auto* clear = new QPushButton(QStringLiteral("清除"), this);
    clear->setObjectName(QStringLiteral("trafficClear"));
    auto* saveText = new QPushButton(QStringLiteral("保存文本..."), this);
    saveText->setObjectName(QStringLiteral("trafficSaveText"));
    auto* saveCsv = new QPushButton(QStringLiteral("保存 CSV..."), this);
    saveCsv->setObjectName(QStringLiteral("trafficSaveCsv"));
    faultsOnly_->setObjectName(QStringLiteral("trafficFaultsOnly"));
    count_->setObjectName(QStringLiteral("trafficCount"));
    auto* bar = new QHBoxLayout;
    bar->addWidget(clear);
    bar->addWidget(faultsOnly_);
    bar->addWidget(saveText);
    bar->addWidget(saveCsv);
    bar->addStretch(1);
    bar->addWidget(count_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(table_);

    connect(clear, &QPushButton::clicked, model_, &CTrafficModel::Clear);
    connect(faultsOnly_, &QCheckBox::toggled, this, [this](bool on) {
        // An empty fixed string matches every row, which turns the filter off.
        filter_->setFilterFixedString(on ? QStringLiteral("1") : QString());
    });
    // Rows come, go (the oldest past the capacity, clearing) and are filtered.
    connect(filter_, &QAbstractItemModel::rowsInserted, this, &CTrafficView::ShowCount);
    connect(filter_, &QAbstractItemModel::rowsRemoved, this, &CTrafficView::ShowCount);
    connect(filter_, &QAbstractItemModel::modelReset, this, &CTrafficView::ShowCount);
    connect(filter_, &QAbstractItemModel::layoutChanged, this, &CTrafficView::ShowCount);
    // Sets the label once before any rows arrive.
    ShowCount();
    connect(saveText, &QPushButton::clicked, this, [this] { Save(false); });
    connect(saveCsv, &QPushButton::clicked, this, [this] { Save(true); });
    connect(&timer_, &QTimer::timeout, this, &CTrafficView::Drain);
    timer_.start(kBatchMs);
    // Take is registered with this view as its context, so from here on link threads call into it.
    SetTrafficSink(&CTrafficView::Take, this);
}

CTrafficView::~CTrafficView() {
    // Once this returns no link thread is inside Take.
    SetTrafficSink(nullptr, nullptr);
}

// Runs on a link thread. The Pending entry is built before the lock is taken, so the lock covers
// only the queue change.
void CTrafficView::Take(const TrelkonTraceEvent* event, void* context) {
    auto* self = static_cast<CTrafficView*>(context);
    Pending p{QDateTime::currentDateTime(), event->link, TracedLine::Here(),
              GroupFromEvent(*event, self->sessions_.SilenceExpectedHere())};
    std::lock_guard lock(self->mutex_);
    // A window that cannot keep up loses its oldest groups, never holds the link.
    if (self->pending_.size() >= static_cast<size_t>(kCapacity)) {
        // The queue is capped at kCapacity. dropped_ is only ever incremented, so it is a running
        // total of groups lost since the view was made.
        self->pending_.pop_front();
        ++self->dropped_;
    }
    self->pending_.push_back(std::move(p));
}

void CTrafficView::Drain() {
    std::deque<Pending> taken;
    size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue at once, so decoding happens without holding the lock that
        // link threads wait on.
        taken.swap(pending_);
        dropped = dropped_;
    }
    if (taken.empty())
        return;
    std::vector<TrafficRow> rows;
    rows.reserve(taken.size());
    for (const Pending& p : taken) {
        // The map creates a link's decoder on that link's first group, so each link's decoding
        // state carries from batch to batch.
        const TrafficMeaning m = decoders_[p.link].Decode(p.group);
        rows.push_back({p.time.toString(QStringLiteral("HH:mm:ss.zzz")),
                        p.line.empty() ? MainLinkText() : QString::fromStdString(p.line),
                        DirectionText(p.group), HexText(p.group), QString::fromStdString(m.text),
                        m.fault});
    }
    QScrollBar* bar = table_->verticalScrollBar();
    // Read before Append changes the scroll range. The view follows new rows only when the
    // operator was already at the bottom.
    const bool atEnd = bar->value() == bar->maximum();
    // Set before Append, so the counts that rowsInserted triggers already show the new loss total.
    droppedShown_ = dropped;
    model_->Append(std::move(rows));
    if (atEnd)
        table_->scrollToBottom();
    ShowCount();
}

QString CTrafficView::MainLinkText() {
    return QStringLiteral("主窗口");
}

QString CTrafficView::CountText() const {
    // Example: 12 rows held, with 3 passing the fault filter, gives "3 / 12 行"; when all pass, it
    // gives just "12 行".
    const int all = model_->rowCount();
    const int shown = filter_->rowCount();
    QString text = shown == all ? QStringLiteral("%1 行").arg(all)
                                : QStringLiteral("%1 / %2 行").arg(shown).arg(all);
    if (droppedShown_)
        text += QStringLiteral("（%1 组未显示）").arg(droppedShown_);
    return text;
}

void CTrafficView::ShowCount() {
    count_->setText(CountText());
}

void CTrafficView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Emitted after the base class handles the close.
    emit Closed();
}

void CTrafficView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    table_->scrollToBottom();
}

// Maps each proxy row back to its model row. The pointers refer into the model's deque and are
// meant for immediate use, before any further Append or Clear.
std::vector<const TrafficRow*> CTrafficView::ShownRows() const {
    std::vector<const TrafficRow*> rows;
    for (int r = 0; r < filter_->rowCount(); ++r) {
        const int source = filter_->mapToSource(filter_->index(r, 0)).row();
        rows.push_back(&model_->Rows()[static_cast<size_t>(source)]);
    }
    return rows;
}

bool CTrafficView::SaveText(const QString& path) const {
    QString text;
    for (const TrafficRow* r : ShownRows()) {
        text += QStringList{r->time, r->line, r->direction, r->hex,
                            (r->fault ? QStringLiteral("故障：") : QString()) + r->meaning}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\n');
    }
    // QSaveFile writes to a temporary and replaces the target only on commit, so an open or commit
    // failure returns false and leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool CTrafficView::SaveCsv(const QString& path) const {
    QString text =
        CsvRecord({QStringLiteral("时间"), QStringLiteral("线路"), QStringLiteral("方向"),
                   QStringLiteral("字节"), QStringLiteral("含义"), QStringLiteral("故障")});
    for (const TrafficRow* r : ShownRows())
        text += CsvRecord(Fields(*r) << (r->fault ? QStringLiteral("1") : QStringLiteral("0")));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CsvFileBytes(text));
    return file.commit();
}

void CTrafficView::Save(bool csv) {
    const FileRequest request =
        csv ? FileRequest{QStringLiteral("保存通信记录"), QStringLiteral("CSV 文件(*.csv)|*.csv||"),
                          QStringLiteral("*.csv")}
            : FileRequest{QStringLiteral("保存通信记录"), QStringLiteral("文本文件(*.txt)|*.txt||"),
                          QStringLiteral("*.txt")};
    // A nullopt path means the operator cancelled, and nothing is written.
    const auto path = chooser_.SaveFile(this, request);
    if (!path)
        return;
    // A failed write opens a message box; a successful one sends the main window a log line naming
    // the path.
    if (!(csv ? SaveCsv(*path) : SaveText(*path)))
        boxes_.Show(this, QStringLiteral("无法写入文件 %1 。").arg(*path),
                    MessageIcon::Exclamation);
    else
        emit LineWritten(QStringLiteral("已保存到 %1").arg(*path));
}
