// The actions of "站点" on the chosen terminals (the selected rows, or every row when none is
// selected): the terminal actions the table offers the site (terminal_actions.h: 校时,
// 读取版本, ...), each a button, and 采集交易记录 (到文件... or 入库) and the downloads, which
// ask for their file or files first. Each runs as one
// round (site_action_round.h) on a worker thread of its own (site_round_thread.h); changes to the
// terminals are asked about once, naming how many terminals on how many lines. Each terminal's
// outcome goes to its row's 最后操作 and, with its line and address before the operation's own
// text, to the main window's log. A collection into the database books through one run
// (collected_booking.h): what the database refuses goes to the refused file, what it cannot
// take now to the outbox, which the bar shows and "重新入库" books (site_outbox.h).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "db_params.h"
#include "lines_file.h"
#include "site_action_round.h"
#include "terminal_actions.h"

class CFileChooser;
class CMessageBoxes;
class CSiteModel;
class CSiteOutbox;
class CSiteRoundThread;
class CollectedBookingRun;
class QAction;
class QHBoxLayout;
class QPushButton;
class QWidget;
class SiteTradeFile;

Q_DECLARE_METATYPE(SiteActionNote)

class CSiteActions : public QObject {
    Q_OBJECT
  public:
    struct Host {
        // The chosen terminals, by line in the file's order.
        std::function<std::vector<LineSpec>()> chosen;
        // The plan of a round over `lines`: what the main window's link asks of it.
        std::function<LinesPlan(std::vector<LineSpec> lines)> plan;
        // The database page's parameters.
        std::function<DbParams()> dbParams;
    };

    CSiteActions(QWidget* window, CFileChooser& chooser, CMessageBoxes& boxes, CSiteModel& model,
                 Host host);
    // Stops a round under way and waits for it.
    ~CSiteActions() override;

    // The buttons, for the window's layout.
    QHBoxLayout* Bar() const { return bar_; }
    // A round runs (a drain of the outbox is none).
    bool Running() const;
    // A round or a drain runs and 取消 has not been pressed.
    bool MayCancel() const;
    // Whether an action may start (a file is listed and no survey runs).
    void SetIdle(bool idle);
    void Cancel();
    void SetDbParams(std::function<DbParams()> params) { host_.dbParams = std::move(params); }
    // For the main window's bottom row: how far the action under way is, or how the last one
    // ended; empty before the first.
    QString StatusText() const;
    // What waits in the outbox, and 重新入库.
    CSiteOutbox* Outbox() const { return outbox_; }

    // Keeps one collected record of the terminal at `address`; false: it stays there.
    using KeepAt = std::function<bool(int address, const ComPtr<ITradeRecord>& record)>;
    // Where one line's collected records go: `keep` takes each; `collected`, when given, is
    // told once a terminal's collection has ended, for its closing line.
    struct Keeper {
        KeepAt keep;
        std::function<void(int address)> collected;
    };

    // The action of the table by its name (a button of its own), after the question it asks.
    void RunOffered(const std::string& name);
    void CollectToFile();
    void CollectToDatabase();
    void DownloadVoices();
    void DownloadUpgrade();
    void DownloadFonts();

  signals:
    void LineWritten(const QString& line);
    // A round started or ended.
    void RunningChanged();
    // StatusText changed.
    void StatusChanged();

  private:
    // "2 条线路上的 5 台终端", or empty with nothing chosen.
    static QString Amount(const std::vector<LineSpec>& lines);
    bool Confirm(const QString& text);
    // Made on each line's thread for a collection: where its records go.
    using MakeKeep = std::function<Keeper(const LineSpec& line, SiteActionLog& log)>;
    // False when it could not start (a round or a drain runs, or the window is not idle).
    bool Start(std::vector<LineSpec> lines, const QString& name, ActionStep step,
               MakeKeep keep = {});
    void OnNote(const SiteActionNote& note);
    void OnEnded();
    void ShowState();

    QWidget* window_;
    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    CSiteModel& model_;
    Host host_;
    QHBoxLayout* bar_;
    std::vector<QPushButton*> buttons_;  // every action's, in the bar's order
    QPushButton* collect_;
    QPushButton* download_;
    bool idle_ = false;
    QString name_;  // of the action under way
    int done_ = 0, failed_ = 0;
    int chosen_ = 0;    // terminals in the action under way
    bool ran_ = false;  // an action ran since the window opened
    CSiteRoundThread* round_;
    std::shared_ptr<SiteTradeFile> file_;  // the file of a collection into one
    QString filePath_;
    std::shared_ptr<CollectedBookingRun> booking_;  // of a collection into the database
    CSiteOutbox* outbox_;
};
