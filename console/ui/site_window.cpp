/*
 * Builds the 站点 window: a table of each line's terminals from CSiteModel behind a sort and filter
 * proxy, buttons to open, edit and save the lines file, and a refresh round that polls the
 * terminals on a CSiteRoundThread. The worker only pushes answers into answers_, and a 50 ms timer
 * on the window's thread moves them into the model and the progress bar. OnRoundEnded takes what
 * is left and sorts once. CSiteActions adds actions on the chosen terminals and shares Busy with
 * the round, so ShowState enables the controls for both.
 */
#include "site_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app_icon.h"
#include "file_chooser.h"
#include "link_defaults.h"
#include "message_boxes.h"
#include "shown_text.h"
#include "site_actions.h"
#include "site_line_dlg.h"
#include "site_outbox.h"
#include "site_round_thread.h"
#include "site_table_csv.h"
#include "ui_settings.h"
#include "ui_text.h"

namespace {

const QString kFileKey = QStringLiteral("site/file");
const QString kMaxDriftKey = QStringLiteral("site/max_drift");
// Beyond a day the clock is wrong whatever the bound.
constexpr int kMaxDriftLimit = 86400;
// Interval of answerTimer_: queued answers reach the model at most every 50 ms, about twenty
// batches a second.
constexpr int kAnswerBatchMs = 50;
const QString kAutoRefreshKey = QStringLiteral("site/auto_refresh");
const QString kAutoMinutesKey = QStringLiteral("site/auto_refresh_minutes");
constexpr int kAutoMinutesDefault = 5;
// The auto refresh interval runs from one minute to 1440 minutes, a day.
constexpr int kAutoMinutesLimit = 1440;

// Shared by opening and saving; each caller sets its own title on a copy.
const FileRequest kLinesFileRequest{QStringLiteral("线路文件"),
                                    QStringLiteral("线路文件(*.txt)|*.txt|所有文件(*.*)|*.*||"),
                                    QStringLiteral("*.txt")};

QPushButton* Button(QWidget* parent, const QString& caption, const char* name) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

CSiteWindow::CSiteWindow(CFileChooser& chooser, CMessageBoxes& boxes, MainLinkSource mainLink,
                         QWidget* parent)
    : QWidget(parent, Qt::Window),
      chooser_(chooser),
      boxes_(boxes),
      mainLink_(std::move(mainLink)),
      model_(new CSiteModel(this)),
      filter_(new QSortFilterProxyModel(this)),
      table_(new QTableView(this)),
      open_(Button(this, QStringLiteral("打开..."), "siteOpen")),
      save_(Button(this, QStringLiteral("保存"), "siteSave")),
      saveAs_(Button(this, QStringLiteral("另存为..."), "siteSaveAs")),
      add_(Button(this, QStringLiteral("添加线路"), "siteAdd")),
      change_(Button(this, QStringLiteral("修改线路"), "siteChange")),
      remove_(Button(this, QStringLiteral("删除线路"), "siteRemove")),
      refresh_(Button(this, QStringLiteral("刷新"), "siteRefresh")),
      cancel_(Button(this, QStringLiteral("取消"), "siteCancel")),
      export_(Button(this, QStringLiteral("导出..."), "siteExport")),
      attentionOnly_(new QCheckBox(QStringLiteral("只显示异常"), this)),
      maxDrift_(new QSpinBox(this)),
      autoRefresh_(new QCheckBox(QStringLiteral("自动刷新"), this)),
      autoMinutes_(new QSpinBox(this)),
      autoTimer_(new QTimer(this)),
      answerTimer_(new QTimer(this)),
      file_(new QLabel(this)),
      count_(new QLabel(this)),
      progress_(new QProgressBar(this)),
      round_(new CSiteRoundThread(this)) {
    // Registers SiteAnswer with Qt's meta-type system, so values of it can travel in queued
    // signals and QVariant.
    qRegisterMetaType<SiteAnswer>();
    setObjectName(QStringLiteral("site"));
    setWindowTitle(QStringLiteral("站点"));
    setWindowIcon(AppIcon());
    resize(1060, 460);

    filter_->setSourceModel(model_);
    // The filter matches the attention role's text. With the fixed string "1" set by 只显示异常, only
    // rows that need attention stay; with an empty string, every row stays.
    filter_->setFilterRole(CSiteModel::kAttentionRole);
    filter_->setSortRole(CSiteModel::kSortRole);
    table_->setModel(filter_);
    table_->setObjectName(QStringLiteral("siteTable"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->setSortingEnabled(true);
    table_->sortByColumn(-1, Qt::AscendingOrder);  // the file's order until a header is clicked
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionsMovable(false);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int han = fontMetrics().horizontalAdvance(QStringLiteral("汉"));
    // Room for the header's arrow beside its caption.
    const auto width = [&](int column, int content) {
        const int header =
            fontMetrics().horizontalAdvance(CSiteModel::Headers().value(column)) + 3 * han;
        table_->setColumnWidth(column, std::max(content, header));
    };
    // Each width is the larger of the content and the caption plus three 汉 widths. For example,
    // the address column gets four digits' width unless its caption is wider.
    width(CSiteModel::kLine, 6 * han);
    width(CSiteModel::kAddress, 4 * digit);
    width(CSiteModel::kStatus, 15 * han);
    width(CSiteModel::kVersion, 7 * digit);
    width(CSiteModel::kGid, 25 * digit);
    width(CSiteModel::kClock, 20 * digit);
    width(CSiteModel::kDrift, 7 * digit);
    width(CSiteModel::kLastAnswer, 20 * digit);

    attentionOnly_->setObjectName(QStringLiteral("siteAttentionOnly"));
    maxDrift_->setObjectName(QStringLiteral("siteMaxDrift"));
    // The bound runs from one second to a day; the model's default is shown until the settings
    // load another value.
    maxDrift_->setRange(1, kMaxDriftLimit);
    maxDrift_->setValue(static_cast<int>(CSiteModel::kDefaultMaxDrift));
    maxDrift_->setSuffix(QStringLiteral(" 秒"));
    maxDrift_->setToolTip(QStringLiteral("时钟与本机相差超过此值的终端算作异常"));
    autoRefresh_->setObjectName(QStringLiteral("siteAutoRefresh"));
    autoMinutes_->setObjectName(QStringLiteral("siteAutoMinutes"));
    autoMinutes_->setRange(1, kAutoMinutesLimit);
    autoMinutes_->setValue(kAutoMinutesDefault);
    autoMinutes_->setSuffix(QStringLiteral(" 分钟"));
    autoMinutes_->setToolTip(QStringLiteral("窗口打开时每隔这么久刷新一次"));
    autoTimer_->setObjectName(QStringLiteral("siteAutoTimer"));
    file_->setObjectName(QStringLiteral("siteFile"));
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    count_->setObjectName(QStringLiteral("siteCount"));
    progress_->setObjectName(QStringLiteral("siteProgress"));
    // A range of 0 to 1 at value 0 shows an empty "0 / 1" bar until a refresh sets the row count
    // as the maximum.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v / %m"));

    auto* files = new QHBoxLayout;
    files->addWidget(open_);
    files->addWidget(save_);
    files->addWidget(saveAs_);
    files->addSpacing(han);
    files->addWidget(add_);
    files->addWidget(change_);
    files->addWidget(remove_);
    files->addSpacing(han);
    files->addWidget(refresh_);
    files->addWidget(cancel_);
    files->addSpacing(han);
    files->addWidget(export_);
    files->addStretch(1);
    auto* view = new QHBoxLayout;
    view->addWidget(file_, 1);
    view->addWidget(attentionOnly_);
    view->addSpacing(han);
    view->addWidget(new QLabel(QStringLiteral("时差上限："), this));
    view->addWidget(maxDrift_);
    view->addSpacing(han);
    view->addWidget(autoRefresh_);
    view->addWidget(autoMinutes_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addWidget(count_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(view);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);

    connect(open_, &QPushButton::clicked, this, &CSiteWindow::ChooseFile);
    connect(save_, &QPushButton::clicked, this, &CSiteWindow::Save);
    connect(saveAs_, &QPushButton::clicked, this, &CSiteWindow::SaveAs);
    connect(add_, &QPushButton::clicked, this, &CSiteWindow::AddLine);
    connect(change_, &QPushButton::clicked, this, &CSiteWindow::ChangeLine);
    connect(remove_, &QPushButton::clicked, this, &CSiteWindow::RemoveLine);
    connect(table_, &QTableView::doubleClicked, this, &CSiteWindow::ChangeLine);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CSiteWindow::ShowState);
    connect(refresh_, &QPushButton::clicked, this, &CSiteWindow::Refresh);
    connect(cancel_, &QPushButton::clicked, this, &CSiteWindow::Cancel);
    connect(export_, &QPushButton::clicked, this, &CSiteWindow::Export);
    connect(attentionOnly_, &QCheckBox::toggled, this, [this](bool on) {
        filter_->setFilterFixedString(on ? QStringLiteral("1") : QString());
        ShowState();
    });
    // A new bound changes which rows need attention, so the counts are shown again.
    connect(maxDrift_, &QSpinBox::valueChanged, this, [this](int seconds) {
        model_->SetMaxDrift(seconds);
        ShowState();
    });
    connect(autoRefresh_, &QCheckBox::toggled, this, &CSiteWindow::AutoRefreshChanged);
    connect(autoMinutes_, &QSpinBox::valueChanged, this, &CSiteWindow::AutoRefreshChanged);
    connect(autoTimer_, &QTimer::timeout, this, &CSiteWindow::AutoRefreshTick);
    // Sets the timer from the checkbox's starting state before any settings are loaded.
    AutoRefreshChanged();
    // Rows follow the answers a few times a second, however many come at once.
    answerTimer_->setInterval(kAnswerBatchMs);
    connect(answerTimer_, &QTimer::timeout, this, &CSiteWindow::TakeAnswers);
    // Ended arrives on the window's thread only after the round's Run has returned, so every
    // answer has been pushed by then.
    connect(round_, &CSiteRoundThread::Ended, this, &CSiteWindow::OnRoundEnded);

    // The actions on the chosen terminals, in a row of their own above the table.
    actions_ = new CSiteActions(this, chooser_, boxes_, *model_,
                                {[this] { return Chosen(); },
                                 [this](std::vector<LineSpec> lines) { return Plan(lines); },
                                 {}});
    // The action bar goes in at the table's current index, so it sits directly above the table.
    layout->insertLayout(layout->indexOf(table_), actions_->Bar());
    connect(actions_, &CSiteActions::LineWritten, this, &CSiteWindow::LineWritten);
    connect(actions_, &CSiteActions::RunningChanged, this, &CSiteWindow::ShowState);
    ShowState();
}

CSiteWindow::~CSiteWindow() {
    delete round_;  // stops a round under way and waits for it, while its answers may still come
}

// Plans the lines at the default baud. When a main link source was given, the main window's link
// and its busy state are passed to KeepClearOf.
LinesPlan CSiteWindow::Plan(std::vector<LineSpec> lines) const {
    LinesPlan plan{std::move(lines), kDefaultBaud};
    if (mainLink_) {
        const MainLink main = mainLink_();
        plan.KeepClearOf(main.link, main.busy);
    }
    return plan;
}

// A refused file leaves the model untouched. With quiet set, as at startup or when closing, the
// reason goes to the log instead of a message box.
bool CSiteWindow::Open(const QString& path, bool quiet) {
    try {
        lines_.Open(path);
    } catch (const LinesFileError& e) {
        // As vktm --lines refuses it.
        const QString text = Qt8(ShownText(Std8(path) + ": " + e.what()));
        if (quiet)
            emit LineWritten(QStringLiteral("站点：") + text);
        else
            boxes_.Show(this, text, MessageIcon::Exclamation);
        return false;
    }
    model_->SetLines(lines_.Lines());
    // The bar goes back to empty because the new rows have no answers yet.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    ShowState();
    return true;
}

void CSiteWindow::ChooseFile() {
    // Opening is blocked while a round or action runs. Unsaved edits are asked about first, and
    // cancelling that question keeps the current file.
    if (Busy() || !MayLeaveChanges())
        return;
    FileRequest request = kLinesFileRequest;
    request.title = QStringLiteral("打开线路文件");
    if (const auto path = chooser_.OpenFile(this, request))
        Open(*path);
}

// Without a path, Save acts as Save As. Otherwise, a change on disk since opening is asked about
// before the file is written over.
bool CSiteWindow::Save() {
    if (lines_.Path().isEmpty())
        return SaveAs();
    if (!MayWriteOver())
        return false;
    return WriteLines(lines_.Path());
}

// Returns true only for 覆盖. 重新读取 reopens the file and returns false, so the caller's write is
// dropped and the window shows the disk's content; 取消 is the default choice.
bool CSiteWindow::MayWriteOver() {
    if (!lines_.ChangedOnDisk())
        return true;
    enum { Reload, Overwrite, Keep };
    switch (boxes_.Choose(
        this,
        QStringLiteral("线路文件 %1 在打开后已被其他程序修改。\n"
                       "重新读取：放弃本窗口的修改，显示文件现在的内容；\n"
                       "覆盖：用本窗口的内容替换文件，其他程序的修改将丢失。")
            .arg(lines_.Path()),
        {QStringLiteral("重新读取"), QStringLiteral("覆盖"), QStringLiteral("取消")}, Keep)) {
        case Reload:
            Open(lines_.Path());
            return false;
        case Overwrite:
            return true;
        default:
            return false;
    }
}

bool CSiteWindow::SaveAs() {
    FileRequest request = kLinesFileRequest;
    request.title = QStringLiteral("保存线路文件");
    const auto path = chooser_.SaveFile(this, request);
    return path && WriteLines(*path);
}

bool CSiteWindow::WriteLines(const QString& path) {
    if (!lines_.Listed())
        return false;
    // The text is built before the file is opened, so a line list that would be refused never
    // replaces the file on disk.
    std::string text;
    try {
        text = lines_.Text();
    } catch (const LinesFileError& e) {
        // Written, it would be refused as vktm --lines refuses it.
        boxes_.Show(this, Qt8(ShownText(Std8(path) + ": " + e.what())), MessageIcon::Exclamation);
        return false;
    }
    // QSaveFile keeps the old file when opening, writing or committing fails; Written then records
    // the new path only after a commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(text)) < 0 ||
        !file.commit()) {
        boxes_.Show(this, QStringLiteral("无法写入文件 %1 。").arg(path), MessageIcon::Exclamation);
        return false;
    }
    lines_.Written(path);
    emit LineWritten(QStringLiteral("已保存到 %1").arg(path));
    ShowState();
    return true;
}

// Returns whether the caller may go on: true after a successful save or a discard, false on cancel
// or when the save fails.
bool CSiteWindow::MayLeaveChanges() {
    if (!lines_.Unsaved())
        return true;
    switch (boxes_.AskSave(this, QStringLiteral("线路文件有尚未保存的修改，是否保存？"))) {
        case SaveAnswer::Save:
            return Save();
        case SaveAnswer::Discard:
            return true;
        case SaveAnswer::Cancel:
            return false;
    }
    return false;
}

// Maps the first selected shown row back to the model, then finds its line by name in the
// document. An index past the end of the lines means the name was not found, and no line is
// returned.
std::optional<size_t> CSiteWindow::SelectedLine() const {
    if (!lines_.Listed())
        return std::nullopt;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const int row = filter_->mapToSource(rows.first()).row();
    const size_t line =
        lines_.Document().Find(Std8(model_->Rows().at(static_cast<size_t>(row)).line));
    if (line >= lines_.Lines().size())
        return std::nullopt;
    return line;
}

void CSiteWindow::AddLine() {
    if (!lines_.Listed() || Busy())
        return;
    CSiteLineDlg dialog(
        QStringLiteral("添加线路"), LinesRow{},
        [this](const LinesRow& row) { Edited(lines_.Add(row)); }, this);
    dialog.exec();
}

void CSiteWindow::ChangeLine() {
    const std::optional<size_t> line = SelectedLine();
    if (!line || Busy())
        return;
    CSiteLineDlg dialog(
        QStringLiteral("修改线路"), lines_.Document().Row(*line),
        [this, i = *line](const LinesRow& row) { Edited(lines_.Replace(i, row)); }, this);
    dialog.exec();
}

void CSiteWindow::RemoveLine() {
    const std::optional<size_t> line = SelectedLine();
    if (!line || Busy())
        return;
    const LineSpec& spec = lines_.Lines()[*line];
    // Asks with the line's name and its terminal count, for example 删除线路 A（3 台终端）？
    if (!boxes_.Confirm(this, QStringLiteral("删除线路 %1（%2 台终端）？")
                                  .arg(Qt8(ShownText(spec.name)))
                                  .arg(spec.addresses.size())))
        return;
    // When Remove throws LinesFileError, its reason is shown and nothing is relisted.
    std::set<std::string> changed;
    try {
        changed = lines_.Remove(*line);
    } catch (const LinesFileError& e) {
        boxes_.Show(this, Qt8(ShownText(e.what())), MessageIcon::Exclamation);
        return;
    }
    Edited(changed);
}

// An empty set means the edit left every line as it was, so the model and the bar are kept.
void CSiteWindow::Edited(const std::set<std::string>& changed) {
    if (changed.empty())
        return;  // the line as it was
    model_->Relist(lines_.Lines(), changed);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    ShowState();
}

bool CSiteWindow::Refresh() {
    if (Busy() || !lines_.Listed())
        return false;
    // The rows shown stay where they are while answers come, and are sorted and filtered once
    // at the end: a thousand rows sorted again on every batch stall the window.
    filter_->setDynamicSortFilter(false);
    // BeginRound readies the rows for new answers. The bar's maximum is the row count, and each
    // answer moves it one step.
    model_->BeginRound();
    progress_->setRange(0, model_->rowCount());
    progress_->setValue(0);
    // The callback runs on the worker and only pushes into answers_; the model is changed only on
    // the window's thread, by TakeAnswers.
    round_->Start(std::make_shared<SiteRound>(Plan(lines_.Lines()),
                                              [this](const SiteAnswer& a) { answers_.Push(a); }));
    answerTimer_->start();
    ShowState();
    return true;
}

// Restarting the timer on each change counts the new interval from now; for example, 5 gives a
// tick every 300000 ms.
void CSiteWindow::AutoRefreshChanged() {
    autoMinutes_->setEnabled(autoRefresh_->isChecked());
    if (autoRefresh_->isChecked())
        autoTimer_->start(std::chrono::minutes(autoMinutes_->value()));
    else
        autoTimer_->stop();
}

// A tick while a round runs, a dialog is open or the window is closed waits for the next one.
void CSiteWindow::AutoRefreshTick() {
    if (!isVisible() || QApplication::activeModalWidget())
        return;
    Refresh();  // not while a round or an action runs
}

// An action that runs is cancelled first; the round is stopped only when no action runs.
void CSiteWindow::Cancel() {
    if (actions_->Running()) {
        actions_->Cancel();
        ShowState();
        return;
    }
    if (!round_->Running())
        return;
    // Stop only asks the round to end; it ends later, and OnRoundEnded then brings the table up to
    // date.
    round_->Stop();
    ShowState();
}

// Take empties the queue at once. The bar moves by the batch size, capped at its maximum: 40
// answers at 990 of 1000 show 1000, not 1030.
void CSiteWindow::TakeAnswers() {
    const std::vector<SiteAnswer> answers = answers_.Take();
    if (answers.empty())
        return;
    model_->Take(answers);
    progress_->setValue(
        std::min(progress_->value() + static_cast<int>(answers.size()), progress_->maximum()));
    ShowState();
}

// The timer stops first, then the last queued answers are taken, and only then is dynamic sorting
// turned back on and the proxy sorted and filtered once.
void CSiteWindow::OnRoundEnded() {
    answerTimer_->stop();
    TakeAnswers();
    filter_->setDynamicSortFilter(true);
    filter_->invalidate();
    ShowState();
}

// Attention is counted over all model rows, not only the shown ones. The shown count is added only
// when the filter hides some, for example "120 台终端，3 台需注意（显示 3 台）".
QString CSiteWindow::CountText() const {
    int attention = 0;
    for (const SiteRow& row : model_->Rows())
        attention += model_->NeedsAttention(row) ? 1 : 0;
    QString text = QStringLiteral("%1 台终端，%2 台需注意").arg(model_->rowCount()).arg(attention);
    if (filter_->rowCount() != model_->rowCount())
        text += QStringLiteral("（显示 %1 台）").arg(filter_->rowCount());
    return text;
}

bool CSiteWindow::RoundRunning() const {
    return round_->Running();
}

bool CSiteWindow::Busy() const {
    return round_->Running() || (actions_ && actions_->Running());
}

// With nothing selected, every shown row counts, so filtering to 异常 limits an action to those
// terminals. The picked pairs are matched against the lines file, so each line keeps its own
// settings and address order, and lines with no picked terminal are left out.
std::vector<LineSpec> CSiteWindow::Chosen() const {
    if (!lines_.Listed())
        return {};
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        for (int r = 0; r < filter_->rowCount(); ++r)
            rows << filter_->index(r, 0);
    }
    std::set<std::pair<std::string, int>> picked;
    for (const QModelIndex& index : rows) {
        const SiteRow& row =
            model_->Rows().at(static_cast<size_t>(filter_->mapToSource(index).row()));
        picked.insert({Std8(row.line), row.address});
    }
    std::vector<LineSpec> lines;
    for (const LineSpec& line : lines_.Lines()) {
        LineSpec chosen = line;
        chosen.addresses.clear();
        for (int address : line.addresses) {
            if (picked.count({line.name, address}))
                chosen.addresses.push_back(address);
        }
        if (!chosen.addresses.empty())
            lines.push_back(std::move(chosen));
    }
    return lines;
}

// Save and Save As stay enabled during a run, while opening and editing do not. Cancel is enabled
// only while a round runs and has not yet been stopped, or while an action can be cancelled.
void CSiteWindow::ShowState() {
    const bool running = Busy();
    const bool listed = lines_.Listed();
    const bool selected = !table_->selectionModel()->selectedRows().isEmpty();
    open_->setEnabled(!running);
    save_->setEnabled(listed);
    saveAs_->setEnabled(listed);
    add_->setEnabled(listed && !running);
    change_->setEnabled(listed && !running && selected);
    remove_->setEnabled(listed && !running && selected);
    refresh_->setEnabled(!running && listed);
    cancel_->setEnabled((round_->Running() && !round_->Stopping()) ||
                        (actions_ && actions_->MayCancel()));
    if (actions_)
        actions_->SetIdle(listed && !running);
    export_->setEnabled(listed);
    const QString& path = lines_.Path();
    file_->setText(path.isEmpty() ? QStringLiteral("未打开线路文件")
                                  : QStringLiteral("线路文件：%1").arg(path));
    file_->setToolTip(path);
    setWindowTitle(lines_.Unsaved() ? QStringLiteral("站点 — 未保存") : QStringLiteral("站点"));
    count_->setText(CountText());
}

// Exports the rows as the view shows them, with filter and sort order included.
void CSiteWindow::Export() {
    const auto path = chooser_.SaveFile(
        this, FileRequest{QStringLiteral("导出站点表"), QStringLiteral("CSV 文件(*.csv)|*.csv||"),
                          QStringLiteral("*.csv")});
    if (!path)
        return;
    if (!SaveSiteTableCsv(*path, *model_, *filter_))
        boxes_.Show(this, QStringLiteral("无法写入文件 %1 。").arg(*path),
                    MessageIcon::Exclamation);
    else
        emit LineWritten(QStringLiteral("已保存到 %1").arg(*path));
}

// Each number is read within its spin box's range, and any note about the stored value goes to the
// log; an empty result leaves the spin box as it is. The lines file opens quietly, so a file that
// is missing or refused only writes a log line.
void CSiteWindow::LoadSettings(QSettings& settings) {
    QString note;
    const QString drift = LoadNumberText(settings, kMaxDriftKey, "时差上限", 1, kMaxDriftLimit,
                                         QString::number(maxDrift_->value()), note);
    if (!note.isEmpty())
        emit LineWritten(note);
    if (!drift.isEmpty())
        maxDrift_->setValue(drift.toInt());
    QString minutesNote;
    const QString minutes =
        LoadNumberText(settings, kAutoMinutesKey, "自动刷新间隔", 1, kAutoMinutesLimit,
                       QString::number(autoMinutes_->value()), minutesNote);
    if (!minutesNote.isEmpty())
        emit LineWritten(minutesNote);
    if (!minutes.isEmpty())
        autoMinutes_->setValue(minutes.toInt());
    // The interval is loaded before the flag, so when toggled starts the timer, it uses the loaded
    // minutes.
    autoRefresh_->setChecked(LoadFlag(settings, kAutoRefreshKey, false));
    const QString path = settings.value(kFileKey).toString();
    if (!path.isEmpty())
        Open(path, true);
}

void CSiteWindow::SaveSettings(QSettings& settings) const {
    // When no file is open, an empty path is stored, and LoadSettings then opens nothing.
    settings.setValue(kFileKey, lines_.Path());
    settings.setValue(kMaxDriftKey, maxDrift_->value());
    settings.setValue(kAutoRefreshKey, autoRefresh_->isChecked());
    settings.setValue(kAutoMinutesKey, autoMinutes_->value());
}

void CSiteWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The outbox count is read again each time the window is shown.
    actions_->Outbox()->Count();
}

void CSiteWindow::closeEvent(QCloseEvent* event) {
    // Hidden, an action would go on unseen: the main window's bottom row follows it.
    if (actions_->MayCancel() &&
        boxes_.Choose(this,
                      QStringLiteral("%1。关闭窗口时要取消它，还是让它在后台做完？"
                                     "（进度和结果见主窗口底部和日志）")
                          .arg(actions_->StatusText()),
                      {QStringLiteral("取消操作"), QStringLiteral("后台继续")}, 1) == 0) {
        // Only 取消操作, index 0, cancels. 后台继续 is the default and leaves the action running after the
        // window hides.
        actions_->Cancel();
        ShowState();
    }
    // Cancelling the save question keeps the window open.
    if (!MayLeaveChanges()) {
        event->ignore();
        return;
    }
    // Let go: shown again, the window shows the file as it is.
    if (lines_.Unsaved() && !Open(lines_.Path(), true)) {
        // When the file cannot be read back, the window forgets the file and empties the table.
        lines_.Forget();
        model_->SetLines({});
        ShowState();
    }
    QWidget::closeEvent(event);
    emit Closed();
}
