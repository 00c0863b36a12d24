#include "site_actions.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <set>

#include "collected_booking.h"
#include "file_chooser.h"
#include "link_defaults.h"
#include "message_boxes.h"
#include "record_fields.h"
#include "site_model.h"
#include "site_trade_file.h"
#include "ui_text.h"

namespace {

using P = CFileDownloadPresenter;

QPushButton* Button(QWidget* parent, const QString& caption, const char* name) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

QAction* Item(QMenu* menu, const QString& caption, const char* name) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

// An action that runs one presenter command inside one link opening, as vktm's do.
template <class Op>
MakeSiteAction Linked(Op op) {
    return [op](const LineSpec&, P&, LogSink&) -> SiteTerminalAction {
        return [op](P& p, int) { return p.RunLinked([&] { return op(p); }); };
    };
}

// The clock just set, read back by the survey that fills the row's 时钟, 时差 and 最后应答.
void ReadClockBack(SiteActionLog& log) {
    const TerminalSurvey survey = log.SurveyAgain();
    if (survey.clock)
        return;
    if (!survey.failure.empty())
        log.Append("已校时，但读回时钟失败：" + survey.failure);
    else
        log.Append(survey.answered ? "已校时，但读回时钟失败。"
                                   : "已校时，但读回时钟失败：终端无应答。");
}

std::vector<std::string> Paths(const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(Std8(path));
    return paths;
}

}  // namespace

CSiteActions::CSiteActions(QWidget* window, CFileChooser& chooser, CMessageBoxes& boxes,
                           CSiteModel& model, Host host)
    : QObject(window),
      window_(window),
      chooser_(chooser),
      boxes_(boxes),
      model_(model),
      host_(std::move(host)),
      bar_(new QHBoxLayout),
      clock_(Button(window, QStringLiteral("校时"), "siteSyncClock")),
      version_(Button(window, QStringLiteral("读取版本"), "siteVersion")),
      collect_(Button(window, QStringLiteral("采集交易记录"), "siteCollect")),
      download_(Button(window, QStringLiteral("下载"), "siteDownload")) {
    qRegisterMetaType<SiteActionNote>();
    clock_->setToolTip(QStringLiteral("把所选终端的时钟设为本机时间"));
    auto* collect = new QMenu(collect_);
    connect(Item(collect, QStringLiteral("到文件..."), "siteCollectToFile"), &QAction::triggered,
            this, &CSiteActions::CollectToFile);
    connect(Item(collect, QStringLiteral("入库"), "siteCollectToDb"), &QAction::triggered, this,
            &CSiteActions::CollectToDatabase);
    collect_->setMenu(collect);
    auto* download = new QMenu(download_);
    connect(Item(download, QStringLiteral("下载语音..."), "siteVoice"), &QAction::triggered, this,
            &CSiteActions::DownloadVoices);
    connect(Item(download, QStringLiteral("下载程序..."), "siteUpgrade"), &QAction::triggered, this,
            &CSiteActions::DownloadUpgrade);
    connect(Item(download, QStringLiteral("下载字库..."), "siteFonts"), &QAction::triggered, this,
            &CSiteActions::DownloadFonts);
    download_->setMenu(download);
    connect(clock_, &QPushButton::clicked, this, &CSiteActions::SyncClocks);
    connect(version_, &QPushButton::clicked, this, &CSiteActions::ReadVersions);

    bar_->addWidget(new QLabel(QStringLiteral("所选终端（未选则全部）："), window));
    bar_->addWidget(clock_);
    bar_->addWidget(version_);
    bar_->addWidget(collect_);
    bar_->addWidget(download_);
    bar_->addStretch(1);
    ShowState();
}

CSiteActions::~CSiteActions() {
    if (round_) {
        round_->Stop();
        worker_.join();
    }
}

void CSiteActions::SetIdle(bool idle) {
    idle_ = idle;
    ShowState();
}

void CSiteActions::ShowState() {
    const bool may = idle_ && !round_;
    for (QPushButton* b : {clock_, version_, collect_, download_})
        b->setEnabled(may);
}

QString CSiteActions::Amount(const std::vector<LineSpec>& lines) {
    size_t terminals = 0;
    for (const LineSpec& line : lines)
        terminals += line.addresses.size();
    return QStringLiteral("%1 条线路上的 %2 台终端").arg(lines.size()).arg(terminals);
}

bool CSiteActions::Confirm(const QString& text) {
    return boxes_.Confirm(window_, text);
}

void CSiteActions::SyncClocks() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty() || !Confirm(QStringLiteral("将对 %1校时，继续吗？").arg(Amount(lines))))
        return;
    Start(std::move(lines), QStringLiteral("校时"),
          [](const LineSpec&, P&, SiteActionLog& log) -> SiteTerminalAction {
              return [&log](P& p, int) {
                  return p.RunLinked([&] {
                      if (p.SyncClockWithPc() != 1)
                          return 0;
                      ReadClockBack(log);
                      return 1;
                  });
              };
          });
}

void CSiteActions::ReadVersions() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    Start(std::move(lines), QStringLiteral("读取版本"),
          Linked([](P& p) { return p.QueryVersion(); }));
}

void CSiteActions::CollectToFile() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    FileRequest request{QStringLiteral("采集交易记录追加到文件"),
                        QStringLiteral("CSV 文件(*.csv)|*.csv||"), QStringLiteral("*.csv")};
    request.appends = true;  // records are added to what it holds
    const auto path = chooser_.SaveFile(window_, request);
    if (!path || !Confirm(QStringLiteral("将采集 %1的全部交易记录，追加到文件 %2，"
                                         "采集后记录从终端上清除，继续吗？")
                              .arg(Amount(lines), *path)))
        return;
    auto file = std::make_shared<SiteTradeFile>();
    if (const std::string why = file->Open(*path); !why.empty()) {
        boxes_.Show(window_, QStringLiteral("%1 %2").arg(*path, Qt8(why)),
                    MessageIcon::Exclamation);
        return;
    }
    file_ = file;
    filePath_ = *path;
    Start(std::move(lines), QStringLiteral("采集交易记录"),
          [file, where = *path](const LineSpec& line, P&, LogSink& log) -> SiteTerminalAction {
              return [file, where, name = line.name, &log](P& p, int address) {
                  return p.RunLinked([&] {
                      // Each record is on the disk before the terminal may drop it; one that
                      // is not is never acknowledged.
                      return p.CollectAllTrades([&](const ComPtr<ITradeRecord>& record) {
                          std::string why;
                          if (file->Keep(name, address, TradeResult(record), why))
                              return true;
                          log.Append(Std8(QStringLiteral("写入 %1 失败：%2，该记录留在终端上。")
                                              .arg(where, Qt8(why))));
                          return false;
                      });
                  });
              };
          });
}

void CSiteActions::CollectToDatabase() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    const DbParams params = host_.dbParams ? host_.dbParams() : DbParams::TradePage();
    if (!Confirm(QStringLiteral("将采集 %1的全部交易记录存入数据库 %2（服务器 %3），"
                                "入库后记录从终端上清除，继续吗？")
                     .arg(Amount(lines), Qt8(params.database), Qt8(params.server))))
        return;
    // One database takes the bookings of every line in turn.
    auto turns = std::make_shared<std::mutex>();
    Start(std::move(lines), QStringLiteral("采集入库"),
          [params, turns](const LineSpec&, P&, SiteActionLog& log) -> SiteTerminalAction {
              auto booking = std::make_shared<CollectedTradeBooking>(
                  params, turns, [&log](const std::string& line) { log.Append(line); });
              return [booking, &log](P& p, int) {
                  return p.RunLinked([&] {
                      return p.CollectAllTrades([&](const ComPtr<ITradeRecord>& record) {
                          if (booking->Keep(record))
                              return true;
                          log.Failed();  // the booking's last line says why
                          return false;
                      });
                  });
              };
          });
}

// The choosers of the download page; the presenter checks the files on each line.
void CSiteActions::DownloadVoices() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    const std::vector<std::string> paths = Paths(chooser_.OpenFiles(
        window_, {{}, QStringLiteral("语音文件(*.wav)|*.wav||"), QStringLiteral("*.wav")}));
    if (paths.empty() ||
        !Confirm(
            QStringLiteral("将向 %1下载语音文件（%2 个），终端原有的语音提示将被清除，继续吗？")
                .arg(Amount(lines))
                .arg(paths.size())))
        return;
    Start(std::move(lines), QStringLiteral("下载语音"),
          [paths](const LineSpec&, P& presenter, LogSink&) -> SiteTerminalAction {
              presenter.OpenVoiceFiles(paths);
              return [](P& p, int) { return p.DownloadVoiceFiles(); };
          });
}

void CSiteActions::DownloadUpgrade() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    const auto path = chooser_.OpenFile(
        window_, {QStringLiteral("打开"), QStringLiteral("升级文件(*.bin)|*.bin||"),
                  QStringLiteral("*.bin")});
    if (!path ||
        !Confirm(QStringLiteral("将向 %1下载升级文件 %2，继续吗？").arg(Amount(lines), *path)))
        return;
    Start(std::move(lines), QStringLiteral("下载程序"),
          [chosen = Std8(*path)](const LineSpec&, P& presenter, LogSink&) -> SiteTerminalAction {
              presenter.OpenUpgradeFile(chosen);
              return [](P& p, int) { return p.DownloadUpgradeFile(); };
          });
}

void CSiteActions::DownloadFonts() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    const std::vector<std::string> paths = Paths(chooser_.OpenFiles(
        window_, {{}, QStringLiteral("字库或图标(*.*)|*.*||"), QStringLiteral("*.*")}));
    if (paths.empty() || !Confirm(QStringLiteral("将向 %1下载字库图标文件（%2 个），继续吗？")
                                      .arg(Amount(lines))
                                      .arg(paths.size())))
        return;
    Start(std::move(lines), QStringLiteral("下载字库"),
          [paths](const LineSpec&, P& presenter, LogSink&) -> SiteTerminalAction {
              presenter.OpenFontIconFiles(paths);
              return [](P& p, int) { return p.DownloadFontIconFiles(); };
          });
}

void CSiteActions::Start(std::vector<LineSpec> lines, const QString& name, MakeSiteAction make) {
    if (round_ || !idle_)
        return;
    name_ = name;
    done_ = failed_ = chosen_ = 0;
    ran_ = true;
    for (const LineSpec& line : lines) {
        chosen_ += static_cast<int>(line.addresses.size());
        for (int address : line.addresses)
            model_.SetAction(line.name, address, name + QStringLiteral("中"));
    }
    CSiteActions::MainUse use = host_.mainUse ? host_.mainUse() : MainUse{};
    stopping_ = false;
    round_ = std::make_unique<SiteActionRound>(
        LinesPlan{std::move(lines), kDefaultBaud, {}, std::move(use.reserved)},
        std::move(use.inUse), Std8(name), std::move(make), [this](const SiteActionNote& note) {
            QMetaObject::invokeMethod(
                this, [this, note] { OnNote(note); }, Qt::QueuedConnection);
        });
    SiteActionRound* round = round_.get();
    worker_ = std::thread([this, round] {
        round->Run();
        QMetaObject::invokeMethod(this, &CSiteActions::OnEnded, Qt::QueuedConnection);
    });
    ShowState();
    emit RunningChanged();
    emit StatusChanged();
}

QString CSiteActions::StatusText() const {
    if (round_)
        return QStringLiteral("站点：%1进行中，%2 / %3 台")
            .arg(name_)
            .arg(done_ + failed_)
            .arg(chosen_);
    if (!ran_)
        return {};
    return QStringLiteral("站点：%1结束，成功 %2 台，未成功 %3 台。")
        .arg(name_)
        .arg(done_)
        .arg(failed_);
}

void CSiteActions::Cancel() {
    if (!round_)
        return;
    round_->Stop();
    stopping_ = true;
}

void CSiteActions::OnNote(const SiteActionNote& note) {
    switch (note.kind) {
        case SiteActionNote::Kind::Line:
            emit LineWritten(Qt8(note.text));
            break;
        case SiteActionNote::Kind::Progress:
            model_.SetAction(note.line, note.address,
                             QStringLiteral("%1 %2%").arg(name_).arg(note.percent));
            break;
        case SiteActionNote::Kind::Outcome:
            (note.done ? done_ : failed_) += 1;
            // A terminal never asked (cancelled, or the main window's line) is no fault of its.
            model_.SetAction(note.line, note.address,
                             QStringLiteral("%1：%2").arg(name_, Qt8(note.text)),
                             !note.done && !note.skipped);
            emit StatusChanged();
            break;
        case SiteActionNote::Kind::Survey:
            if (note.answer)
                model_.Take(*note.answer);
            break;
    }
}

void CSiteActions::OnEnded() {
    if (!round_)
        return;
    worker_.join();  // it has only this call left to return from
    round_.reset();
    if (file_) {
        const std::string why = file_->Close();
        emit LineWritten(why.empty() ? QStringLiteral("已追加到 %1").arg(filePath_)
                                     : QStringLiteral("写入 %1 失败：%2，未写入的记录留在终端上。")
                                           .arg(filePath_, Qt8(why)));
        file_.reset();
    }
    emit LineWritten(StatusText());
    ShowState();
    emit RunningChanged();
    emit StatusChanged();
}
