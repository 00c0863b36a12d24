#include "site_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "app_icon.h"
#include "csv_text.h"
#include "file_chooser.h"
#include "lines_file_text.h"
#include "message_boxes.h"
#include "shown_text.h"
#include "ui_settings.h"
#include "ui_text.h"

namespace {

const QString kFileKey = QStringLiteral("site/file");
const QString kMaxDriftKey = QStringLiteral("site/max_drift");
// Beyond a day the clock is wrong whatever the bound.
constexpr int kMaxDriftLimit = 86400;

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

CSiteWindow::CSiteWindow(CFileChooser& chooser, CMessageBoxes& boxes, LinkInUse linkInUse,
                         QWidget* parent)
    : QWidget(parent, Qt::Window),
      chooser_(chooser),
      boxes_(boxes),
      linkInUse_(std::move(linkInUse)),
      model_(new CSiteModel(this)),
      filter_(new QSortFilterProxyModel(this)),
      table_(new QTableView(this)),
      open_(Button(this, QStringLiteral("打开..."), "siteOpen")),
      save_(Button(this, QStringLiteral("保存"), "siteSave")),
      saveAs_(Button(this, QStringLiteral("另存为..."), "siteSaveAs")),
      refresh_(Button(this, QStringLiteral("刷新"), "siteRefresh")),
      cancel_(Button(this, QStringLiteral("取消"), "siteCancel")),
      export_(Button(this, QStringLiteral("导出..."), "siteExport")),
      attentionOnly_(new QCheckBox(QStringLiteral("只显示异常"), this)),
      maxDrift_(new QSpinBox(this)),
      file_(new QLabel(this)),
      count_(new QLabel(this)),
      progress_(new QProgressBar(this)) {
    qRegisterMetaType<SiteAnswer>();
    setObjectName(QStringLiteral("site"));
    setWindowTitle(QStringLiteral("站点"));
    setWindowIcon(AppIcon());
    resize(1060, 460);

    filter_->setSourceModel(model_);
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
    maxDrift_->setRange(1, kMaxDriftLimit);
    maxDrift_->setValue(static_cast<int>(CSiteModel::kDefaultMaxDrift));
    maxDrift_->setSuffix(QStringLiteral(" 秒"));
    maxDrift_->setToolTip(QStringLiteral("时钟与本机相差超过此值的终端算作异常"));
    file_->setObjectName(QStringLiteral("siteFile"));
    file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    count_->setObjectName(QStringLiteral("siteCount"));
    progress_->setObjectName(QStringLiteral("siteProgress"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v / %m"));

    auto* files = new QHBoxLayout;
    files->addWidget(open_);
    files->addWidget(save_);
    files->addWidget(saveAs_);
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
    connect(refresh_, &QPushButton::clicked, this, &CSiteWindow::Refresh);
    connect(cancel_, &QPushButton::clicked, this, &CSiteWindow::Cancel);
    connect(export_, &QPushButton::clicked, this, &CSiteWindow::Export);
    connect(attentionOnly_, &QCheckBox::toggled, this, [this](bool on) {
        filter_->setFilterFixedString(on ? QStringLiteral("1") : QString());
        ShowState();
    });
    connect(maxDrift_, &QSpinBox::valueChanged, this, [this](int seconds) {
        model_->SetMaxDrift(seconds);
        ShowState();
    });
    connect(this, &CSiteWindow::Answered, this, &CSiteWindow::OnAnswer, Qt::QueuedConnection);
    ShowState();
}

CSiteWindow::~CSiteWindow() {
    if (round_) {
        round_->Stop();
        worker_.join();
    }
}

bool CSiteWindow::Open(const QString& path, bool quiet) {
    std::vector<LineSpec> lines;
    try {
        lines = LoadLinesFile(QFile::encodeName(path).toStdString(), kDefaultTcpPort);
    } catch (const LinesFileError& e) {
        // As vktm --lines refuses it.
        const QString text = Qt8(ShownText(Std8(path) + ": " + e.what()));
        if (quiet)
            emit LineWritten(QStringLiteral("站点：") + text);
        else
            boxes_.Show(this, text, MessageIcon::Exclamation);
        return false;
    }
    lines_ = std::move(lines);
    path_ = path;
    model_->SetLines(lines_);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    ShowState();
    return true;
}

void CSiteWindow::ChooseFile() {
    if (round_)
        return;
    FileRequest request = kLinesFileRequest;
    request.title = QStringLiteral("打开线路文件");
    if (const auto path = chooser_.OpenFile(this, request))
        Open(*path);
}

bool CSiteWindow::Save() {
    if (path_.isEmpty())
        return SaveAs();
    return WriteLines(path_);
}

bool CSiteWindow::SaveAs() {
    FileRequest request = kLinesFileRequest;
    request.title = QStringLiteral("保存线路文件");
    const auto path = chooser_.SaveFile(this, request);
    if (!path || !WriteLines(*path))
        return false;
    path_ = *path;
    ShowState();
    return true;
}

bool CSiteWindow::WriteLines(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QByteArray::fromStdString(LinesFileText(lines_))) < 0 || !file.commit()) {
        boxes_.Show(this, QStringLiteral("无法写入文件 %1 。").arg(path), MessageIcon::Exclamation);
        return false;
    }
    emit LineWritten(QStringLiteral("已保存到 %1").arg(path));
    return true;
}

bool CSiteWindow::Refresh() {
    if (round_ || lines_.empty())
        return false;
    std::optional<LineSpec> inUse;
    if (linkInUse_) {
        if (const std::optional<LinkSnapshot> link = linkInUse_())
            inUse = LineOfLink(*link);
    }
    model_->BeginRound();
    progress_->setRange(0, model_->rowCount());
    progress_->setValue(0);
    round_ = std::make_unique<SiteRound>(LinesPlan{lines_, kDefaultBaud, {}}, std::move(inUse),
                                         [this](const SiteAnswer& a) { emit Answered(a); });
    stopping_ = false;
    SiteRound* round = round_.get();
    worker_ = std::thread([this, round] {
        round->Run();
        QMetaObject::invokeMethod(this, &CSiteWindow::OnRoundEnded, Qt::QueuedConnection);
    });
    ShowState();
    return true;
}

void CSiteWindow::Cancel() {
    if (!round_)
        return;
    round_->Stop();
    stopping_ = true;
    ShowState();
}

void CSiteWindow::OnAnswer(const SiteAnswer& answer) {
    model_->Take(answer);
    progress_->setValue(std::min(progress_->value() + 1, progress_->maximum()));
    ShowState();
}

void CSiteWindow::OnRoundEnded() {
    if (!round_)
        return;
    worker_.join();  // it has only this call left to return from
    round_.reset();
    ShowState();
}

QString CSiteWindow::CountText() const {
    int attention = 0;
    for (const SiteRow& row : model_->Rows())
        attention += model_->NeedsAttention(row) ? 1 : 0;
    QString text = QStringLiteral("%1 台终端，%2 台需注意").arg(model_->rowCount()).arg(attention);
    if (filter_->rowCount() != model_->rowCount())
        text += QStringLiteral("（显示 %1 台）").arg(filter_->rowCount());
    return text;
}

void CSiteWindow::ShowState() {
    const bool running = round_ != nullptr;
    const bool listed = !lines_.empty();
    open_->setEnabled(!running);
    save_->setEnabled(listed);
    saveAs_->setEnabled(listed);
    refresh_->setEnabled(!running && listed);
    cancel_->setEnabled(running && !stopping_);
    export_->setEnabled(listed);
    file_->setText(path_.isEmpty() ? QStringLiteral("未打开线路文件")
                                   : QStringLiteral("线路文件：%1").arg(path_));
    file_->setToolTip(path_);
    count_->setText(CountText());
}

bool CSiteWindow::SaveCsv(const QString& path) const {
    QString text = CsvRecord(CSiteModel::Headers() << QStringLiteral("异常"));
    for (int r = 0; r < filter_->rowCount(); ++r) {
        const int source = filter_->mapToSource(filter_->index(r, 0)).row();
        const SiteRow& row = model_->Rows()[static_cast<size_t>(source)];
        text +=
            CsvRecord(model_->Texts(row)
                      << (model_->NeedsAttention(row) ? QStringLiteral("1") : QStringLiteral("0")));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CsvFileBytes(text));
    return file.commit();
}

void CSiteWindow::Export() {
    const auto path = chooser_.SaveFile(
        this, FileRequest{QStringLiteral("导出站点表"), QStringLiteral("CSV 文件(*.csv)|*.csv||"),
                          QStringLiteral("*.csv")});
    if (!path)
        return;
    if (!SaveCsv(*path))
        boxes_.Show(this, QStringLiteral("无法写入文件 %1 。").arg(*path),
                    MessageIcon::Exclamation);
    else
        emit LineWritten(QStringLiteral("已保存到 %1").arg(*path));
}

void CSiteWindow::LoadSettings(QSettings& settings) {
    QString note;
    const QString drift = LoadNumberText(settings, kMaxDriftKey, "时差上限", 1, kMaxDriftLimit,
                                         QString::number(maxDrift_->value()), note);
    if (!note.isEmpty())
        emit LineWritten(note);
    if (!drift.isEmpty())
        maxDrift_->setValue(drift.toInt());
    const QString path = settings.value(kFileKey).toString();
    if (!path.isEmpty())
        Open(path, true);
}

void CSiteWindow::SaveSettings(QSettings& settings) const {
    settings.setValue(kFileKey, path_);
    settings.setValue(kMaxDriftKey, maxDrift_->value());
}

void CSiteWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit Closed();
}
