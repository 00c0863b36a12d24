// The main window: the link settings and the state button on top, the sheet of command pages,
// the log box, and the exit and About buttons. Its own presenter reads the device state.
#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <vector>

#include "action_runner.h"
#include "command_page.h"
#include "line_check_fix.h"
#include "log_box.h"
#include "port_device_box.h"
#include "resize_layout.h"
#include "serial_device_list.h"
#include "site_window.h"
#include "traffic_view.h"

// The component runtime of the worker thread could not be initialised.
struct RuntimeInitFailed : std::runtime_error {
    RuntimeInitFailed() : std::runtime_error("COM 初始化失败！") {}
};

class CTestDlg : public QDialog {
    Q_OBJECT

  public:
    // Starts the worker thread and creates every presenter on it. Throws std::runtime_error
    // when the component runtime or the link components cannot be set up. The seams must
    // outlive the window.
    CTestDlg(CFileChooser& chooser, CMessageBoxes& boxes);
    ~CTestDlg() override;

    // The link settings as the fields show them now.
    LinkSnapshot ReadLinkSettings() const;
    CActionRunner& Runner() { return runner_; }
    CResizeLayout& Layout() { return layout_; }
    CLogBox* LogBox() const { return log_; }
    QTabWidget* Sheet() const { return tabs_; }
    QWidget* SheetWindow() const { return sheet_; }
    // What the bottom row says about the action in flight; empty when none runs.
    QString StatusText() const { return status_; }
    CTrafficView* Traffic() const { return traffic_; }
    CSiteWindow* Site() const { return site_; }
    void ShowAbout();

    // The serial devices beside the port number: where they are looked for (tests and the
    // screenshot tool use a tree of their own), the list and the drop-down.
    void SetSystemRoots(const trelkon::SystemRoots& roots) { devices_->SetRoots(roots); }
    CPortDeviceBox* DeviceBox() const { return deviceBox_; }
    // "串口设置…": the echo and RS-485 settings the link gets; "线路检测": checks the line.
    void EditLineOptions();
    void CheckLine();
    // "保存日志...": asks for a file and writes the log to it; true once it is written.
    bool SaveLog();

    // A running action is cancelled and waited for before the window closes.
    void done(int result) override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildTopStrip();
    void BuildSheet();
    void BuildBottom();
    void SetTabOrder();
    void BuildTraffic();
    void BuildSite();
    void SetSerialMode(bool serial);
    void QueryState();
    // A scan table row chosen: its address into the field, and a state poll of it.
    void ChooseTerminal(int address);
    // Before a tool window (通信监视, 站点) opens: the place it had (shown before, or kept in
    // the settings), moved onto the screen it is on, unless that covers this window's controls
    // or is on no screen; else a place of its own (window_placement.h).
    void PlaceBeside(QWidget* tool);
    // A tool window's saved geometry, taken only where it is still on a screen.
    void RestoreTool(QWidget* tool, const QByteArray& saved);
    // The device the port number opens, after the number or the devices changed.
    void ShowPortDevice();
    // Binds the port number to `device` for this user.
    void BindPort(const trelkon::SerialPortInfo& device);
    void OnBusy(bool busy);
    // After 线路检测: offers to set the rate and echo it found ("应用").
    void OfferCheckFix();
    void OnProgress(int sent, int total);
    // The bottom row's status: `text`, and the blocks sent when `counted`.
    void ShowStatus(const QString& text, bool counted);
    // The bar's short text, cut to its width; the status itself is its tooltip.
    void ShowBarText();
    // main_window_settings.cpp: the link fields, the pages' fields and the window's geometry.
    void LoadSettings();
    void SaveSettings() const;

    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    CActionRunner runner_;
    PageContext context_;
    CResizeLayout layout_;
    CCommandPresenter* presenter_ = nullptr;

    QRadioButton* serialRadio_ = nullptr;
    QRadioButton* ipRadio_ = nullptr;
    QLineEdit* port_ = nullptr;
    CPortDeviceBox* deviceBox_ = nullptr;
    CSerialDeviceList* devices_ = nullptr;
    QComboBox* baud_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* state_ = nullptr;
    QLineEdit* ip_ = nullptr;
    QLineEdit* tcpPort_ = nullptr;
    QComboBox* linkKind_ = nullptr;
    QPushButton* lineOptionsButton_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    trelkon::LineOptions lineOptions_;
    QString checkAddresses_ = QStringLiteral("1-32");
    std::optional<LineCheckFix> checkFix_;  // of the last check, until it is offered
    QWidget* sheet_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    CLogBox* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* saveLog_ = nullptr;
    QPushButton* about_ = nullptr;
    QPushButton* exit_ = nullptr;
    QString status_;
    bool counted_ = false;
    QString siteStatus_;      // the site window's action, shown while this window runs nothing
    QTimer* tick_ = nullptr;  // while an action runs
    QElapsedTimer busyFor_;
    int polled_ = -1;                       // the address of the last state poll
    QPushButton* trafficButton_ = nullptr;  // shows or hides traffic_
    CTrafficView* traffic_ = nullptr;
    QPushButton* siteButton_ = nullptr;  // shows or hides site_
    CSiteWindow* site_ = nullptr;
    bool closePending_ = false;
    int closeResult_ = 0;
    bool unsavedRecords_ = false;         // trade records shown since the log was last saved
    std::vector<const QWidget*> placed_;  // tool windows that have a place of their own
};
