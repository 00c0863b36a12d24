// "站点": every terminal of every line of a lines file in one table, refreshed by a round of
// surveys (site_round.h) on a worker thread of its own; the rows follow the answers as they
// come. The main window's link settings are only read, never changed.
#pragma once

#include <QSettings>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "link_snapshot.h"
#include "site_model.h"

class CFileChooser;
class CMessageBoxes;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;

Q_DECLARE_METATYPE(SiteAnswer)

class CSiteWindow : public QWidget {
    Q_OBJECT
  public:
    // The main window's link while it runs an action; none while it is idle.
    using LinkInUse = std::function<std::optional<LinkSnapshot>()>;
    // The TCP port of a converter line that names none, as vktm's default.
    static constexpr int kDefaultTcpPort = 1001;
    // The rate of a serial line that names none, as vktm's default.
    static constexpr int kDefaultBaud = 19200;

    CSiteWindow(CFileChooser& chooser, CMessageBoxes& boxes, LinkInUse linkInUse,
                QWidget* parent = nullptr);
    // Stops a round under way and waits for it: each line ends after the exchange in hand.
    ~CSiteWindow() override;

    CSiteModel* Model() const { return model_; }
    QTableView* Table() const { return table_; }
    // The lines file shown; empty before one is opened.
    const QString& FilePath() const { return path_; }
    // Reads the lines file at `path`; a refused one leaves the table as it was and says why in
    // a message box, or, when `quiet`, in a line for the main window's log. True when read.
    bool Open(const QString& path, bool quiet = false);
    // Starts a round over every listed terminal; false while one runs or none is listed.
    bool Refresh();
    void Cancel();
    bool RoundRunning() const { return round_ != nullptr; }
    // The rows shown (filtered, in the shown order) as CSV after a byte-order mark, with an
    // 异常 column of 1 or 0.
    bool SaveCsv(const QString& path) const;
    // "12 台终端，3 台需注意", and how many are shown while the filter hides some.
    QString CountText() const;

    // The last file opened (reopened here) and the drift bound.
    void LoadSettings(QSettings& settings);
    void SaveSettings(QSettings& settings) const;

  signals:
    void Closed();
    // A line for the main window's log (a file saved, a remembered file that no longer reads).
    void LineWritten(const QString& line);
    // From the lines' threads, once per terminal of a round; queued to the window.
    void Answered(const SiteAnswer& answer);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void ChooseFile();
    bool Save();
    bool SaveAs();
    bool WriteLines(const QString& path);
    void Export();
    void OnAnswer(const SiteAnswer& answer);
    void OnRoundEnded();
    void ShowState();

    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    LinkInUse linkInUse_;
    std::vector<LineSpec> lines_;
    QString path_;
    CSiteModel* model_;
    QSortFilterProxyModel* filter_;
    QTableView* table_;
    QPushButton* open_;
    QPushButton* save_;
    QPushButton* saveAs_;
    QPushButton* refresh_;
    QPushButton* cancel_;
    QPushButton* export_;
    QCheckBox* attentionOnly_;
    QSpinBox* maxDrift_;
    QLabel* file_;
    QLabel* count_;
    QProgressBar* progress_;
    std::unique_ptr<SiteRound> round_;
    bool stopping_ = false;  // 取消 pressed, the round not yet ended
    std::thread worker_;
};
