// "站点": every terminal of every line of a lines file in one table, refreshed by a round of
// surveys (site_round.h) on a worker thread of its own (site_round_thread.h); the rows follow the
// answers as they come. The file's lines can be added, changed and removed, and are saved keeping
// the rest of its text (site_lines_file.h). The main window's link settings are only read, never
// changed.
#pragma once

#include <QSettings>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "link_snapshot.h"
#include "site_answer_queue.h"
#include "site_lines_file.h"
#include "site_model.h"

class CFileChooser;
class CMessageBoxes;
class CSiteActions;
class CSiteRoundThread;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;
class QTimer;

Q_DECLARE_METATYPE(SiteAnswer)

class CSiteWindow : public QWidget {
    Q_OBJECT
  public:
    // The main window's link as it is set, and whether an action of the window runs on it.
    struct MainLink {
        LinkSnapshot link;
        bool busy = false;
    };
    using MainLinkSource = std::function<MainLink()>;

    CSiteWindow(CFileChooser& chooser, CMessageBoxes& boxes, MainLinkSource mainLink,
                QWidget* parent = nullptr);
    // Stops a round under way and waits for it: each line ends after the exchange in hand.
    ~CSiteWindow() override;

    CSiteModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    // The lines file shown; empty before one is opened.
    const QString& FilePath() const { return lines_.Path(); }
    // Reads the lines file at `path`; a refused one leaves the table as it was and says why in
    // a message box, or, when `quiet`, in a line for the main window's log. True when read.
    bool Open(const QString& path, bool quiet = false);
    // Starts a round over every listed terminal; false while one runs or none is listed.
    bool Refresh();
    void Cancel();
    bool RoundRunning() const;
    // 校时, 采集, the downloads... on the chosen terminals (site_actions.h).
    CSiteActions* Actions() const { return actions_; }
    // The terminals the actions are for: the selected rows, or every shown row when none is
    // selected; by line, in the file's order.
    std::vector<LineSpec> Chosen() const;
    // Fires every few minutes while "自动刷新" is on; a tick starts a round when none runs.
    QTimer* AutoRefreshTimer() const { return autoTimer_; }
    // "12 台终端，3 台需注意", and how many are shown while the filter hides some.
    QString CountText() const;
    // Lines added, changed or removed since the file was opened or saved.
    bool Unsaved() const { return lines_.Unsaved(); }
    // With unsaved changes, asks whether to save them first: true once they are saved or let
    // go (they stay shown), false to stay.
    bool MayLeaveChanges();

    // The last file opened (reopened here), the drift bound and the automatic refresh.
    void LoadSettings(QSettings& settings);
    void SaveSettings(QSettings& settings) const;

  signals:
    void Closed();
    // A line for the main window's log (a file saved, a remembered file that no longer reads).
    void LineWritten(const QString& line);

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Reads again what waits in the outbox: another program may have added or booked some.
    void showEvent(QShowEvent* event) override;

  private:
    void ChooseFile();
    bool Save();
    bool SaveAs();
    bool WriteLines(const QString& path);
    // Before writing over the file read: when another program changed it since, asks whether
    // to read it again or write over it. True to write.
    bool MayWriteOver();
    // The line of the selected terminal, if one is selected.
    std::optional<size_t> SelectedLine() const;
    void AddLine();
    void ChangeLine();
    void RemoveLine();
    // The lines were edited; the terminals of the lines named start afresh.
    void Edited(const std::set<std::string>& changed);
    void Export();
    // The answers that came since the last batch, into the rows.
    void TakeAnswers();
    void OnRoundEnded();
    // The plan of a round over `lines`: the main window's link keeps its port number, and
    // its line while it runs an action.
    LinesPlan Plan(std::vector<LineSpec> lines) const;
    void ShowState();
    // A survey or an action runs.
    bool Busy() const;
    void AutoRefreshChanged();
    void AutoRefreshTick();

    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    MainLinkSource mainLink_;
    SiteLinesFile lines_;
    CSiteModel* model_;
    QSortFilterProxyModel* filter_;
    QTableView* table_;
    QPushButton* open_;
    QPushButton* save_;
    QPushButton* saveAs_;
    QPushButton* add_;
    QPushButton* change_;
    QPushButton* remove_;
    QPushButton* refresh_;
    QPushButton* cancel_;
    QPushButton* export_;
    QCheckBox* attentionOnly_;
    QSpinBox* maxDrift_;
    QCheckBox* autoRefresh_;
    QSpinBox* autoMinutes_;
    QTimer* autoTimer_;
    QTimer* answerTimer_;
    SiteAnswerQueue answers_;
    QLabel* file_;
    QLabel* count_;
    QProgressBar* progress_;
    CSiteRoundThread* round_;
    CSiteActions* actions_ = nullptr;
};
