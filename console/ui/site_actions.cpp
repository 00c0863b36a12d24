/*
 * Builds the site bar and runs each site action over the chosen terminals. Each button or menu
 * item takes the chosen lines, asks for files and confirmation where needed, and hands a step to
 * Start. Start marks the rows, wraps the step in a per-line SiteFace, and starts one round on the
 * round thread. The round's notes are posted back to this object's thread and handled by OnNote,
 * which updates rows, counts and the log. OnEnded closes a collection's file or reports its
 * booking run. Buttons stay enabled only while the window is idle and neither a round nor an
 * outbox drain runs.
 */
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
#include "site_outbox.h"
#include "site_round_thread.h"
#include "site_trade_file.h"
#include "state_files.h"
#include "terminal_actions.h"
#include "ui_text.h"

namespace {

// Turning autoDefault off keeps Enter in the window from pressing a bar button. The object name is
// how the button can be found later.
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

// The clock just set, read back by the survey that fills the row's 时钟, 时差 and 最后应答.
void ReadClockBack(SiteActionLog& log) {
    // A clock in the new survey means the read-back worked, so nothing is logged. Otherwise the
    // failure text wins, and without it `answered` tells a reply that lacked the clock from no
    // reply at all.
    const TerminalSurvey survey = log.SurveyAgain();
    if (survey.clock)
        return;
    if (!survey.failure.empty())
        log.Append("已校时，但读回时钟失败：" + survey.failure);
    else
        log.Append(survey.answered ? "已校时，但读回时钟失败。"
                                   : "已校时，但读回时钟失败：终端无应答。");
}

// A cancelled chooser gives an empty list, which every download caller treats as nothing to do.
std::vector<std::string> Paths(const QStringList& chosen) {
    std::vector<std::string> paths;
    for (const QString& path : chosen)
        paths.push_back(Std8(path));
    return paths;
}

// The table's step of the action `name` with these words after it.
ActionStep Step(const std::string& name, const std::vector<std::string>& args = {}) {
    // The action's table entry builds the step from `args`. Buttons pass no words, and the
    // downloads pass the chosen paths.
    return TerminalActions().at(name).build(args);
}

// The actions the window asks its own way about (a chooser, a menu of where records go);
// every other one the table offers the site gets a button of its own.
bool AskedItsOwnWay(const std::string& name) {
    // These four get no button from the constructor's loop. "trades" lives in the collect menu and
    // the other three in the download menu.
    return name == "trades" || name == "voice" || name == "upgrade" || name == "fonts";
}

// What the window does with an action's result on one line: a collection's records go to the
// chosen file or the database, and a clock set is read back into the terminal's row.
class SiteFace : public ActionFace {
  public:
    // One face is made per line by Start's factory. At() is called before each terminal's step, so
    // every kept record carries that terminal's address.
    SiteFace(SiteActionLog& log, CSiteActions::Keeper keeper)
        : log_(log), keeper_(std::move(keeper)) {}
    void At(int address) { address_ = address; }

    // Without a keep function this returns 0 and never calls `collect`, so no record is taken.
    // `collected` is told after `collect` returns, whatever its result.
    int Collect(const std::string&, const std::function<int(const Keep& keep)>& collect) override {
        if (!keeper_.keep)
            return 0;  // no collection starts without a place for its records
        // The lambda captures `keeper_` and `address_` by reference, which holds because `collect`
        // runs inside this call.
        const int result = collect(
            [&](const ComPtr<ITradeRecord>& record) { return keeper_.keep(address_, record); });
        if (keeper_.collected)
            keeper_.collected(address_);
        return result;
    }
    void ClockSet() override { ReadClockBack(log_); }

  private:
    SiteActionLog& log_;
    const CSiteActions::Keeper keeper_;
    int address_ = 0;
};

// A terminal's closing line when some of its records are not in the books: how many the
// database refused and how many wait for it, and in which files; empty when none.
QString NotBookedText(const KeptCounts& terminal, const CollectedBookingRun& run) {
    // With refused 2 and toOutbox 3 the two parts are joined with "；". With both counts at 0 the
    // text is empty and the caller writes nothing.
    QStringList parts;
    if (terminal.refused > 0)
        parts << QStringLiteral("%1 条被数据库拒收，已存入被拒记录文件：%2")
                     .arg(terminal.refused)
                     .arg(Qt8(run.Refused().Path()));
    if (terminal.toOutbox > 0)
        parts << QStringLiteral("%1 条存入待入库文件：%2")
                     .arg(terminal.toOutbox)
                     .arg(Qt8(run.Outbox().Path()));
    return parts.join(QStringLiteral("；"));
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
      collect_(Button(window, Qt8(TerminalActions().at("trades").site.name),
                      TerminalActions().at("trades").site.object)),
      download_(Button(window, QStringLiteral("下载"), "siteDownload")),
      round_(new CSiteRoundThread(this)),
      outbox_(new CSiteOutbox(
          window, [this] { return host_.dbParams ? host_.dbParams() : DbParams::TradePage(); })) {
    // Registers the note type with Qt's meta-type system before any round can produce notes.
    qRegisterMetaType<SiteActionNote>();
    bar_->addWidget(new QLabel(QStringLiteral("所选终端（未选则全部）："), window));
    // Entries without a site name, those asked their own way, and those needing words are skipped,
    // since a plain button has no words to give.
    for (const auto& [name, entry] : TerminalActions()) {
        if (!entry.site.name || AskedItsOwnWay(name) || entry.minArgs > 0)
            continue;
        QPushButton* b = Button(window, Qt8(entry.site.name), entry.site.object);
        if (entry.site.tip)
            b->setToolTip(Qt8(entry.site.tip));
        connect(b, &QPushButton::clicked, this, [this, action = name] { RunOffered(action); });
        bar_->addWidget(b);
        buttons_.push_back(b);
    }
    // Collect and download join the list after the offered buttons, so ShowState enables and
    // disables them with the rest.
    buttons_.push_back(collect_);
    buttons_.push_back(download_);
    auto* collect = new QMenu(collect_);
    connect(Item(collect, QStringLiteral("到文件..."), "siteCollectToFile"), &QAction::triggered,
            this, &CSiteActions::CollectToFile);
    connect(Item(collect, QStringLiteral("入库"), "siteCollectToDb"), &QAction::triggered, this,
            &CSiteActions::CollectToDatabase);
    collect_->setMenu(collect);
    auto* download = new QMenu(download_);
    // Each asks for its files first.
    const auto downloadItem = [&](const char* name, void (CSiteActions::*run)()) {
        const SiteOffer& offer = TerminalActions().at(name).site;
        connect(Item(download, Qt8(offer.name) + QStringLiteral("..."), offer.object),
                &QAction::triggered, this, run);
    };
    downloadItem("voice", &CSiteActions::DownloadVoices);
    downloadItem("upgrade", &CSiteActions::DownloadUpgrade);
    downloadItem("fonts", &CSiteActions::DownloadFonts);
    download_->setMenu(download);
    connect(round_, &CSiteRoundThread::Ended, this, &CSiteActions::OnEnded);
    connect(outbox_, &CSiteOutbox::LineWritten, this, &CSiteActions::LineWritten);
    // A drain starting or stopping changes which buttons may be used and what the status says.
    connect(outbox_, &CSiteOutbox::DrainingChanged, this, [this] {
        ShowState();
        emit RunningChanged();
        emit StatusChanged();
    });

    bar_->addWidget(collect_);
    bar_->addWidget(download_);
    bar_->addStretch(1);
    bar_->addWidget(outbox_->Label());
    bar_->addWidget(outbox_->Button());
    // `idle_` starts false, so every button stays disabled until SetIdle(true).
    ShowState();
}

CSiteActions::~CSiteActions() {
    delete round_;  // stops a round under way and waits for it, while its notes may still come
    delete outbox_;
}

bool CSiteActions::Running() const {
    return round_->Running();
}

bool CSiteActions::MayCancel() const {
    // Once Stop was asked of a running round, the round alone no longer allows cancelling. The
    // outbox may still allow it.
    return (round_->Running() && !round_->Stopping()) || outbox_->MayStop();
}

void CSiteActions::SetIdle(bool idle) {
    idle_ = idle;
    ShowState();
}

void CSiteActions::ShowState() {
    // The outbox is told it is free whenever no round runs, whether or not the window is idle.
    const bool may = idle_ && !round_->Running() && !outbox_->Draining();
    for (QPushButton* b : buttons_)
        b->setEnabled(may);
    outbox_->SetFree(!round_->Running());
}

// Lines holding 3 and 2 addresses give "2 条线路上的 5 台终端".
QString CSiteActions::Amount(const std::vector<LineSpec>& lines) {
    size_t terminals = 0;
    for (const LineSpec& line : lines)
        terminals += line.addresses.size();
    return QStringLiteral("%1 条线路上的 %2 台终端").arg(lines.size()).arg(terminals);
}

bool CSiteActions::Confirm(const QString& text) {
    return boxes_.Confirm(window_, text);
}

void CSiteActions::RunOffered(const std::string& name) {
    const SiteOffer& offer = TerminalActions().at(name).site;
    std::vector<LineSpec> lines = host_.chosen();
    // An empty choice returns silently. An offer without a question runs without asking.
    if (lines.empty() || (offer.question && !Confirm(Qt8(offer.question).arg(Amount(lines)))))
        return;
    Start(std::move(lines), Qt8(offer.name), Step(name));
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
    // The file is opened before the round starts. If it fails to open, a message box shows why and
    // nothing starts.
    auto file = std::make_shared<SiteTradeFile>();
    if (const std::string why = file->Open(*path); !why.empty()) {
        boxes_.Show(window_, QStringLiteral("%1 %2").arg(*path, Qt8(why)),
                    MessageIcon::Exclamation);
        return;
    }
    // Kept so OnEnded can close the file and say where the records went.
    file_ = file;
    filePath_ = *path;
    Start(std::move(lines), QStringLiteral("采集交易记录"), Step("trades"),
          [file, where = *path](const LineSpec& line, SiteActionLog& log) -> Keeper {
              // Each record is on the disk before the terminal may drop it; one that is not is
              // never acknowledged.
              return {[file, where, name = line.name, &log](int address,
                                                            const ComPtr<ITradeRecord>& record) {
                          // This runs on the line's thread for each record, and the one file is
                          // shared by every line's keeper. Returning false leaves the record on
                          // the terminal.
                          std::string why;
                          if (file->Keep(name, address, TradeResult(record), why))
                              return true;
                          log.Append(Std8(QStringLiteral("写入 %1 失败：%2，该记录留在终端上。")
                                              .arg(where, Qt8(why))));
                          return false;
                      },
                      {}};
          });
}

void CSiteActions::CollectToDatabase() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    // The same fallback the outbox uses when the host gives no database parameters.
    const DbParams params = host_.dbParams ? host_.dbParams() : DbParams::TradePage();
    if (!Confirm(QStringLiteral("将采集 %1的全部交易记录存入数据库 %2（服务器 %3），"
                                "入库后记录从终端上清除，继续吗？")
                     .arg(Amount(lines), Qt8(params.database), Qt8(params.server))))
        return;
    // Every line books through one run: one database, one outbox and one refused file; a
    // database that fails is said once and the rest of the round goes to the outbox.
    if (const std::optional<std::string> why = MakeStateFolder())
        emit LineWritten(QStringLiteral("采集入库：%1").arg(Qt8(*why)));
    // One run is shared by every line, so the database, outbox and refused file are the same for
    // all.
    auto run =
        std::make_shared<CollectedBookingRun>(params, DefaultOutboxPath(), DefaultRefusedPath());
    // Set before Start so OnEnded can report the run. It is cleared at the end when the round did
    // not start.
    booking_ = run;
    const bool started = Start(
        std::move(lines), QStringLiteral("采集入库"), Step("trades"),
        [run, params](const LineSpec& spec, SiteActionLog& log) -> Keeper {
            // A line's own equipment lookup values over the window's.
            auto booking = std::make_shared<CollectedTradeBooking>(
                run, LineLookup::Of(params, spec.manager, spec.equipmentPort),
                [&log](const std::string& line) { log.Append(line); });
            // A refused record and one in the outbox are kept: the terminal's action
            // succeeds, and its closing line says where they are.
            auto before = std::make_shared<KeptCounts>();
            return {[booking, &log](int, const ComPtr<ITradeRecord>& record) {
                        if (booking->Keep(record))
                            return true;
                        log.Failed();  // the booking's last line says why
                        return false;
                    },
                    [booking, before, run, &log](int) {
                        KeptCounts terminal = booking->Counts();
                        terminal.refused -= before->refused;
                        terminal.toOutbox -= before->toOutbox;
                        *before = booking->Counts();
                        if (const QString text = NotBookedText(terminal, *run); !text.isEmpty())
                            log.Append(Std8(text));
                    }};
        });
    if (!started)
        booking_.reset();
}

// The choosers of the download page; the download checks the files at each terminal.
void CSiteActions::DownloadVoices() {
    std::vector<LineSpec> lines = host_.chosen();
    if (lines.empty())
        return;
    const std::vector<std::string> paths = Paths(chooser_.OpenFiles(
        window_, {{}, QStringLiteral("语音文件(*.wav)|*.wav||"), QStringLiteral("*.wav")}));
    // A cancelled chooser or a declined question ends here, before any row is marked.
    if (paths.empty() ||
        !Confirm(
            QStringLiteral("将向 %1下载语音文件（%2 个），终端原有的语音提示将被清除，继续吗？")
                .arg(Amount(lines))
                .arg(paths.size())))
        return;
    Start(std::move(lines), QStringLiteral("下载语音"), Step("voice", paths));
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
    // The single upgrade path is the step's only word.
    Start(std::move(lines), QStringLiteral("下载程序"), Step("upgrade", {Std8(*path)}));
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
    Start(std::move(lines), QStringLiteral("下载字库"), Step("fonts", paths));
}

bool CSiteActions::Start(std::vector<LineSpec> lines, const QString& name, ActionStep step,
                         MakeKeep keep) {
    // Refuses while a round or a drain runs or the window is busy. CollectToDatabase checks the
    // result.
    if (round_->Running() || !idle_ || outbox_->Draining())
        return false;
    name_ = name;
    // `ran_` makes StatusText report the last action from now on, even after it ends.
    done_ = failed_ = chosen_ = 0;
    ran_ = true;
    for (const LineSpec& line : lines) {
        chosen_ += static_cast<int>(line.addresses.size());
        // Every chosen row shows "<name>中" before the round begins.
        for (int address : line.addresses)
            model_.SetAction(line.name, address, name + QStringLiteral("中"));
    }
    // Without a host plan, the plan holds just the lines.
    LinesPlan plan = host_.plan ? host_.plan(std::move(lines)) : LinesPlan{std::move(lines)};
    // Each line's face over the line's log; the step runs on its operations for each terminal.
    MakeSiteAction make = [step = std::move(step), keep = std::move(keep)](
                              const LineSpec& line, TerminalOperations&,
                              SiteActionLog& log) -> SiteTerminalAction {
        const auto face = std::make_shared<SiteFace>(log, keep ? keep(line, log) : Keeper{});
        return [step, face](TerminalOperations& ops, int address) {
            face->At(address);
            ActionContext context{ops, *face, 0, {}};
            return step(context);
        };
    };
    // Notes arrive on the worker thread. The queued invokeMethod copies each note and handles it
    // on this object's thread, where the model and widgets live.
    round_->Start(std::make_shared<SiteActionRound>(
        std::move(plan), Std8(name), std::move(make), [this](const SiteActionNote& note) {
            QMetaObject::invokeMethod(
                this, [this, note] { OnNote(note); }, Qt::QueuedConnection);
        }));
    // Buttons go disabled and listeners learn that a round started.
    ShowState();
    emit RunningChanged();
    emit StatusChanged();
    return true;
}

QString CSiteActions::StatusText() const {
    if (outbox_->Draining())
        return QStringLiteral("站点：重新入库进行中");
    // With 4 terminals finished out of 5 this reads "4 / 5 台".
    if (round_->Running())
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
    // Both are asked to stop, whichever of them is running.
    round_->Stop();
    outbox_->Stop();
}

void CSiteActions::OnNote(const SiteActionNote& note) {
    switch (note.kind) {
        case SiteActionNote::Kind::Line:
            emit LineWritten(Qt8(note.text));
            break;
        case SiteActionNote::Kind::Progress:
            // The row shows the action name with the percent, such as "下载语音 40%".
            model_.SetAction(note.line, note.address,
                             QStringLiteral("%1 %2%").arg(name_).arg(note.percent));
            break;
        // Each outcome counts once toward done or failed. The row is flagged as a fault only when
        // the terminal failed and was not skipped.
        case SiteActionNote::Kind::Outcome:
            (note.done ? done_ : failed_) += 1;
            // A terminal never asked (cancelled, or the main window's line) is no fault of its.
            model_.SetAction(note.line, note.address,
                             QStringLiteral("%1：%2").arg(name_, Qt8(note.text)),
                             !note.done && !note.skipped);
            emit StatusChanged();
            break;
        case SiteActionNote::Kind::Survey:
            // A survey answer, such as the clock read back after a clock set, updates the
            // terminal's row.
            if (note.answer)
                model_.Take(*note.answer);
            break;
    }
}

void CSiteActions::OnEnded() {
    if (file_) {
        // An empty reason means the appended records were written.
        const std::string why = file_->Close();
        emit LineWritten(why.empty() ? QStringLiteral("已追加到 %1").arg(filePath_)
                                     : QStringLiteral("写入 %1 失败：%2，未写入的记录留在终端上。")
                                           .arg(filePath_, Qt8(why)));
        file_.reset();
    }
    if (booking_) {
        // Reports the whole run's totals, then recounts the outbox, since the round may have added
        // records to it.
        emit LineWritten(Qt8(booking_->Counts().Text("采集入库")));
        booking_.reset();
        outbox_->Count();
    }
    // The closing status, such as "站点：校时结束，成功 4 台，未成功 1 台。".
    emit LineWritten(StatusText());
    ShowState();
    emit RunningChanged();
    emit StatusChanged();
}
