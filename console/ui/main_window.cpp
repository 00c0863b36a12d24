#include "main_window.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "about_box.h"
#include "app_icon.h"
#include "card_config_page.h"
#include "category_page.h"
#include "database_pages.h"
#include "date_time_page.h"
#include "device_pages.h"
#include "dialog_units.h"
#include "field_reader.h"
#include "file_page.h"
#include "line_check.h"
#include "line_check_dlg.h"
#include "line_check_fix.h"
#include "line_options_dlg.h"
#include "link_defaults.h"
#include "result_relay.h"
#include "scan_page.h"
#include "site_actions.h"
#include "trade_page.h"
#include "window_placement.h"

namespace {

// The window's size in dialog units.
constexpr int kDialogWidth = 469;
constexpr int kDialogHeight = 300;
// The smallest size, 600 × 450 pixels at the old dialog font's base units (6 × 12), in dialog
// units so that it grows with the font as the layout does.
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 300;
// The margin the log box keeps on the left, kept on the right of the top strip at the minimum.
constexpr int kMargin = 7;
// The longest wait of 线路检测 for one state reply (at the slowest rate it tries), rounded up.
constexpr int kLineCheckPollMs = 100;
// A tool window beside the window: never smaller than this, this far from it (pixels).
constexpr int kToolLeastWidth = 400;
constexpr int kToolLeastHeight = 200;
constexpr int kToolGap = 8;

template <class W>
W* Placed(W* widget, const DialogUnits& du, int id, int x, int y, int w, int h) {
    if (id)
        widget->setObjectName(ControlName(id));
    widget->setGeometry(du.Rect(x, y, w, h));
    return widget;
}

// The IP field as a dotted address: a blank or missing part reads 0 ("127.0.0." is 127.0.0.0).
// Text the field's validator would refuse is passed on as it is.
QString IpFieldAddress(const QString& text) {
    QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() > 4)
        return text;
    while (parts.size() < 4)
        parts << QString();
    for (QString& part : parts) {
        bool ok = true;
        const int value = part.isEmpty() ? 0 : part.toInt(&ok);
        if (!ok || value < 0 || value > 255)
            return text;
        part = QString::number(value);
    }
    return parts.join(QLatin1Char('.'));
}

QPushButton* PushButton(QWidget* parent, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), parent);
    b->setAutoDefault(false);  // Enter in a field must not press it
    return b;
}

}  // namespace

CTestDlg::CTestDlg(CFileChooser& chooser, CMessageBoxes& boxes)
    : chooser_(chooser), boxes_(boxes), runner_(this, boxes), context_{runner_, chooser, boxes} {
    setWindowTitle(QStringLiteral("VK-TM300 收费机测试软件"));
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    if (!runner_.Start())
        throw RuntimeInitFailed();
    runner_.SetSettingsSource([this] { return ReadLinkSettings(); });
    // Commands go to the terminal the last state poll selected, whichever action polled last
    // (a scan polls many).
    runner_.SetDefaultTerminal(
        [this] { return polled_ >= 0 ? QString::number(polled_) : QString(); });
    connect(&runner_, &CActionRunner::TerminalSelected, this,
            [this](int address) { polled_ = address; });
    presenter_ = runner_.Make<CCommandPresenter>();
    // A line check's result is offered to the link settings once the check has ended.
    auto* results = new CResultRelay(this);
    presenter_->SetResultSink(results);
    connect(
        results, &CResultRelay::Taken, this,
        [this](const ResultFields& r) {
            if (r.kind == "line-check")
                checkFix_ = FixFromCheck(r, baud_->currentText(), lineOptions_.echo);
        },
        Qt::QueuedConnection);

    const DialogUnits du(font());
    resize(du.X(kDialogWidth), du.Y(kDialogHeight));
    BuildTopStrip();
    BuildBottom();
    BuildSheet();
    BuildTraffic();
    BuildSite();
    runner_.TraceTo(traffic_->Sessions());

    // Anchors, registered from the initial rectangles.
    layout_.Attach(this);
    layout_.Add(log_, CResizeLayout::Fixed, CResizeLayout::Both);
    layout_.Add(tabs_, CResizeLayout::Fixed, CResizeLayout::Width);
    layout_.Add(sheet_, CResizeLayout::Fixed, CResizeLayout::Width);
    layout_.Add(exit_, CResizeLayout::Both, CResizeLayout::Both);
    // Controls of this window only: they stay on the bottom row.
    layout_.Add(about_, CResizeLayout::Both, CResizeLayout::Both);
    layout_.Add(cancel_, CResizeLayout::Both, CResizeLayout::Both);
    layout_.Add(saveLog_, CResizeLayout::Both, CResizeLayout::Both);
    layout_.Add(trafficButton_, CResizeLayout::Both, CResizeLayout::Both);
    layout_.Add(siteButton_, CResizeLayout::Both, CResizeLayout::Both);
    layout_.Add(progress_, CResizeLayout::Height, CResizeLayout::Both);
    // Never so narrow that the state button or 线路检测, the top strip's last controls, is
    // cut; it starts that wide at least.
    const int topStrip = std::max(state_->geometry().right(), checkButton_->geometry().right());
    setMinimumSize(std::max(du.X(kMinWidth), topStrip + 1 + du.X(kMargin)), du.Y(kMinHeight));
    resize(std::max(width(), minimumWidth()), height());
    SetTabOrder();

    port_->setText(QString::number(kDefaultSerialPort));
    baud_->setCurrentText(QString::number(kDefaultBaud));
    tcpPort_->setText(QString::number(kDefaultTcpPort));
    serialRadio_->setChecked(true);
    LoadSettings();

    connect(&runner_, &CActionRunner::LineWritten, log_, &CLogBox::AppendLine);
    connect(&runner_, &CActionRunner::BusyChanged, this, &CTestDlg::OnBusy);
    connect(&runner_, &CActionRunner::Progress, this, &CTestDlg::OnProgress);
    // An action waiting for a round of 站点 to let its line go may be cancelled meanwhile.
    connect(&runner_, &CActionRunner::WaitingForBus, this, [this] {
        cancel_->setEnabled(runner_.CanCancel());
        ShowStatus(runner_.StatusText(), counted_);
    });
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, &CTestDlg::SaveLog);
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, &CTestDlg::ShowAbout);
}

CTestDlg::~CTestDlg() {
    SaveSettings();
    runner_.Shutdown();
}

void CTestDlg::BuildTopStrip() {
    const DialogUnits du(font());
    serialRadio_ =
        Placed(new QRadioButton(QStringLiteral("串口号："), this), du, 1024, 10, 9, 48, 10);
    // Room for three digits; the device it opens stands beside it.
    port_ = Placed(new QLineEdit(this), du, 1006, 62, 8, 22, 12);
    deviceBox_ = Placed(new CPortDeviceBox(this), du, 1070, 87, 7, 110, 14);
    Placed(new QLabel(QStringLiteral("波特率："), this), du, 0, 206, 11, 33, 8);
    baud_ = Placed(new QComboBox(this), du, 1023, 242, 7, 47, 14);
    baud_->setEditable(true);
    // Every rate 线路检测 tries, so that the one it finds can be picked.
    std::vector<long> rates = LineCheckPlan{}.rates;
    std::sort(rates.begin(), rates.end());
    for (const long rate : rates)
        baud_->addItem(QString::number(rate));
    Placed(new QLabel(QStringLiteral("设备地址(十进制)："), this), du, 0, 302, 11, 73, 8);
    address_ = Placed(new QLineEdit(this), du, 1009, 380, 9, 32, 12);
    state_ = Placed(PushButton(this, "读取设备状态"), du, 1010, 417, 7, 63, 16);
    runner_.AddActionControl(
        state_, {false, [] { return static_cast<int>(CTerminalProtocol::kStateTimeout); },
                 [this] { return QString::number(FieldInt(address_->text())); }});
    ipRadio_ = Placed(new QRadioButton(QStringLiteral("IP地址："), this), du, 1022, 10, 25, 48, 10);
    ip_ = Placed(new QLineEdit(this), du, 1033, 62, 23, 80, 14);
    // Four parts of 0 to 255; what cannot become one is refused as it is typed.
    ip_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])?"
                                          "(\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])?){0,3}")),
        ip_));
    Placed(new QLabel(QStringLiteral("端口："), this), du, 0, 150, 28, 25, 8);
    // Wide enough for five digits inside Qt's frame and margins, which are wider than the
    // 21 units a native edit control needs.
    tcpPort_ = Placed(new QLineEdit(this), du, 1008, 176, 24, 27, 14);
    // What listens at the address: the converter, or a terminal server speaking RFC 2217.
    linkKind_ = Placed(new QComboBox(this), du, 1034, 208, 23, 56, 14);
    linkKind_->addItems({QStringLiteral("串口服务器"), QStringLiteral("RFC 2217")});
    // For both modes: a converter's or server's bus can echo too.
    lineOptionsButton_ = Placed(PushButton(this, "串口设置…"), du, 1071, 349, 23, 63, 14);
    checkButton_ = Placed(PushButton(this, "线路检测"), du, 1072, 417, 23, 63, 14);
    // The check polls each address with a short wait at every rate it tries.
    runner_.AddActionControl(
        checkButton_, {true, [] { return kLineCheckPollMs; }, [this] { return checkAddresses_; }});

    auto* modes = new QButtonGroup(this);
    modes->addButton(serialRadio_);
    modes->addButton(ipRadio_);
    // However the check changes (click, keys, accessibility, code), the fields follow it.
    connect(serialRadio_, &QRadioButton::toggled, this, &CTestDlg::SetSerialMode);
    connect(state_, &QPushButton::clicked, this, &CTestDlg::QueryState);
    connect(lineOptionsButton_, &QPushButton::clicked, this, &CTestDlg::EditLineOptions);
    connect(checkButton_, &QPushButton::clicked, this, &CTestDlg::CheckLine);

    devices_ = new CSerialDeviceList(this);
    connect(devices_, &CSerialDeviceList::Changed, this, [this] {
        deviceBox_->SetDevices(devices_->Devices(), devices_->Roots());
        ShowPortDevice();
    });
    deviceBox_->SetDevices(devices_->Devices(), devices_->Roots());
    connect(port_, &QLineEdit::textChanged, this, &CTestDlg::ShowPortDevice);
    connect(deviceBox_, &CPortDeviceBox::DeviceChosen, this, &CTestDlg::BindPort);
}

void CTestDlg::SetTabOrder() {
    // The top strip in reading order, the sheet's tabs and the shown page, the log, and the
    // bottom row left to right. Hidden pages' controls are passed over.
    QList<QWidget*> chain{serialRadio_, port_,          deviceBox_,         baud_,
                          address_,     state_,         ipRadio_,           ip_,
                          tcpPort_,     linkKind_,      lineOptionsButton_, checkButton_,
                          tabs_,        tabs_->tabBar()};
    for (int i = 0; i < tabs_->count(); ++i)
        chain << static_cast<CCommandPage*>(tabs_->widget(i))->ReadingOrder();
    chain << log_ << cancel_ << saveLog_ << trafficButton_ << siteButton_ << about_ << exit_
          << serialRadio_;
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CTestDlg::BuildSheet() {
    const DialogUnits du(font());
    sheet_ = new QWidget(this);
    sheet_->setObjectName(QStringLiteral("sheet"));
    tabs_ = new QTabWidget(sheet_);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setFocusPolicy(Qt::TabFocus);
    // Narrow tabs, so that all twelve captions fit the window's starting width.
    tabs_->setStyleSheet(QStringLiteral(
        "QTabBar::tab { padding: 3px 3px; border: 1px solid #a0a0a0; border-bottom: none;"
        " border-top-left-radius: 3px; border-top-right-radius: 3px; background: #e2e2e2; }"
        "QTabBar::tab:selected { background: #f6f6f6; }"
        "QTabBar::tab:!selected { margin-top: 2px; }"));
    const auto add = [&](CCommandPage* page) { tabs_->addTab(page, page->Caption()); };
    add(new CPageGetVer(context_));
    add(new CPageGetTaskID(context_));
    add(new CPageCardConfig(context_));
    add(new CPageDateTime(context_));
    add(new CPageDaySum(context_));
    auto* trade = new CPageGetTrade(context_);
    add(trade);
    add(new CPageSort(context_));
    add(new CPageReadFlash(context_));
    add(new CPageReadErrTrade(context_));
    add(new CPageLogIntoDB(context_));
    add(new CPageSetVoice(context_));
    auto* scan = new CPageScan(context_);
    add(scan);
    tabs_->setCurrentIndex(0);
    connect(trade, &CPageGetTrade::RecordCollected, this, [this] { unsavedRecords_ = true; });
    connect(scan, &CPageScan::TerminalChosen, this, &CTestDlg::ChooseTerminal);

    // At (3, 60) pixels, as wide as the window less 6, down to just above the log box; the
    // tab control 11 pixels narrower and 6 lower than the sheet.
    const int width = this->width();
    const int height = log_->geometry().top() - 60 - 4;
    sheet_->setGeometry(3, 60, width - 6, height);
    tabs_->setGeometry(0, 0, width - 17, height - 6);
}

void CTestDlg::BuildBottom() {
    const DialogUnits du(font());
    log_ = Placed(new CLogBox(chooser_, boxes_, this), du, 1000, 7, 140, 455, 132);
    // However the log was saved (button, Ctrl+S, context menu), its records are kept.
    connect(log_, &CLogBox::Saved, this, [this] { unsavedRecords_ = false; });
    progress_ = Placed(new QProgressBar(this), du, 0, 7, 281, 144, 10);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setRange(0, 1);
    progress_->setValue(0);
    // While an action runs: what it waits for, and a download's blocks.
    progress_->setTextVisible(false);
    // The bar's text moves at least once a second, however long one exchange waits.
    tick_ = new QTimer(this);
    tick_->setObjectName(QStringLiteral("progressTick"));
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, &CTestDlg::ShowBarText);
    cancel_ = Placed(PushButton(this, "取消"), du, 0, 156, 279, 40, 14);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setEnabled(false);
    // Also in the log's context menu, where no one looks for it.
    saveLog_ = Placed(PushButton(this, "保存日志..."), du, 0, 201, 279, 52, 14);
    saveLog_->setObjectName(QStringLiteral("saveLog"));
    about_ = Placed(PushButton(this, "关于..."), du, 0, 366, 279, 40, 14);
    about_->setObjectName(QStringLiteral("about"));
    exit_ = Placed(PushButton(this, "退出"), du, 2, 412, 279, 50, 14);
    connect(cancel_, &QPushButton::clicked, &runner_, &CActionRunner::Cancel);
    connect(saveLog_, &QPushButton::clicked, this, &CTestDlg::SaveLog);
    connect(about_, &QPushButton::clicked, this, &CTestDlg::ShowAbout);
    connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
}

// "通信监视": a window of its own, so that the pages keep their places.
void CTestDlg::BuildTraffic() {
    const DialogUnits du(font());
    traffic_ = new CTrafficView(chooser_, boxes_, this);
    trafficButton_ = Placed(PushButton(this, "通信监视"), du, 0, 258, 279, 58, 14);
    trafficButton_->setObjectName(QStringLiteral("trafficButton"));
    trafficButton_->setCheckable(true);
    connect(trafficButton_, &QPushButton::toggled, this, [this](bool shown) {
        if (shown)
            PlaceBeside(traffic_);
        traffic_->setVisible(shown);
    });
    connect(traffic_, &CTrafficView::Closed, this, [this] { trafficButton_->setChecked(false); });
    connect(traffic_, &CTrafficView::LineWritten, log_, &CLogBox::AppendLine);
}

// "站点": the terminals of a whole site, in a window of its own beside 通信监视. While an
// action runs it leaves the line of the window's link alone, and it never takes the window's
// port number for a line of its own.
void CTestDlg::BuildSite() {
    const DialogUnits du(font());
    site_ = new CSiteWindow(
        chooser_, boxes_,
        [this] {
            return CSiteWindow::MainLink{ReadLinkSettings(), runner_.Busy()};
        },
        this);
    siteButton_ = Placed(PushButton(this, "站点"), du, 0, 321, 279, 40, 14);
    siteButton_->setObjectName(QStringLiteral("siteButton"));
    siteButton_->setCheckable(true);
    connect(siteButton_, &QPushButton::toggled, this, [this](bool shown) {
        if (shown)
            PlaceBeside(site_);
        site_->setVisible(shown);
    });
    connect(site_, &CSiteWindow::Closed, this, [this] { siteButton_->setChecked(false); });
    connect(site_, &CSiteWindow::LineWritten, log_, &CLogBox::AppendLine);
    connect(site_->Actions(), &CSiteActions::StatusChanged, this,
            [this] { ShowStatus(status_, counted_); });
    // The site's collection into the database books with the trade page's parameters.
    if (const auto* trade = findChild<CPageGetTrade*>())
        site_->Actions()->SetDbParams([trade] { return trade->Params(); });
}

LinkSnapshot CTestDlg::ReadLinkSettings() const {
    LinkSnapshot s;
    s.serial = serialRadio_->isChecked();
    s.port = Std8(port_->text());
    s.baud = Std8(baud_->currentText());
    s.ip = Std8(IpFieldAddress(ip_->text()));
    s.tcpPort = Std8(tcpPort_->text());
    s.rfc2217 = linkKind_->currentIndex() == 1;
    s.line = lineOptions_;
    return s;
}

void CTestDlg::SetSerialMode(bool serial) {
    port_->setEnabled(serial);
    deviceBox_->setEnabled(serial);
    ip_->setEnabled(!serial);
    tcpPort_->setEnabled(!serial);
    linkKind_->setEnabled(!serial);
}

void CTestDlg::QueryState() {
    // Empty is terminal 0, as it always was; text or a number no address byte holds is refused.
    FieldReader fields;
    const int address = fields.Int("设备地址(十进制)", Std8(address_->text()), 0, 255, 0);
    if (!fields.Ok()) {
        runner_.WriteLine(Qt8(fields.Refusal()));
        return;
    }
    polled_ = address;
    runner_.Run(
        [p = presenter_, address] { p->RunLinked([&] { return p->QueryState(address); }); });
}

void CTestDlg::ChooseTerminal(int address) {
    if (!state_->isEnabled()) {
        log_->AppendLine(QStringLiteral("命令进行中：结束后再选择设备 %1。").arg(address));
        return;
    }
    address_->setText(QString::number(address));
    state_->click();  // as the operator's own click, so the status line names the terminal
}

namespace {

std::vector<QRect> AvailableAreas() {
    std::vector<QRect> areas;
    for (const QScreen* s : QGuiApplication::screens())
        areas.push_back(s->availableGeometry());
    return areas;
}

}  // namespace

void CTestDlg::RestoreTool(QWidget* tool, const QByteArray& saved) {
    const std::optional<QRect> frame = SavedFrame(saved);
    if (!frame || !AreaHolding(*frame, AvailableAreas()))
        return;  // placed afresh when it opens
    tool->restoreGeometry(saved);
    placed_.push_back(tool);
}

void CTestDlg::PlaceBeside(QWidget* tool) {
    if (tool->isVisible())
        return;
    // The view's frame is known once it has been shown; until then the window's own frame is
    // the likely one.
    const QMargins margins(geometry().left() - frameGeometry().left(),
                           geometry().top() - frameGeometry().top(),
                           frameGeometry().right() - geometry().right(),
                           frameGeometry().bottom() - geometry().bottom());
    const QRect view =
        tool->windowHandle() ? tool->frameGeometry() : tool->geometry().marginsAdded(margins);
    const QSize frameMargins = view.size() - tool->geometry().size();
    const QRect main = frameGeometry();
    const int logTop = log_->mapToGlobal(QPoint(0, 0)).y();
    const QRect controls(main.topLeft(), QPoint(main.right(), logTop - 1));
    const auto place = [&](const QRect& frame) {
        tool->move(frame.topLeft());
        tool->resize(frame.size() - frameMargins);
    };
    const bool placed = std::find(placed_.begin(), placed_.end(), tool) != placed_.end();
    if (placed && !view.intersects(controls)) {
        if (const std::optional<QRect> area = AreaHolding(view, AvailableAreas())) {
            // Where the operator left it; moved only where it is partly off the screen.
            if (const QRect kept = ClampedInto(view, *area); kept != view)
                place(kept);
            return;
        }
    }
    ToolPlace p;
    p.screen = screen()->availableGeometry();
    p.main = main;
    p.logTop = logTop;
    p.size = view.size();
    // Never so small that the view is of little use, however little its layout needs.
    p.minimum = (tool->minimumSizeHint().expandedTo(tool->minimumSize()) + frameMargins)
                    .expandedTo(QSize(kToolLeastWidth, kToolLeastHeight).boundedTo(view.size()));
    for (const QWidget* other : {static_cast<QWidget*>(traffic_), static_cast<QWidget*>(site_)}) {
        if (other != tool && other->isVisible())
            p.others.push_back(other->frameGeometry());
    }
    p.gap = kToolGap;
    place(ToolWindowRect(p));
    if (!placed)
        placed_.push_back(tool);
}

bool CTestDlg::SaveLog() {
    return log_->SaveLog();
}

void CTestDlg::ShowPortDevice() {
    deviceBox_->ShowPort(FieldInt(port_->text()));
}

void CTestDlg::BindPort(const trelkon::SerialPortInfo& device) {
    const int port = FieldInt(port_->text());
    if (port < 1 || port > 255) {
        boxes_.Show(this, QStringLiteral("请先填写串口号（1 到 255）。"), MessageIcon::Exclamation);
        ShowPortDevice();
        return;
    }
    // By its stable name, so that the binding survives a replug that renumbers the adapters.
    const std::string target = device.stablePath.empty() ? device.path : device.stablePath;
    std::string error;
    if (!trelkon::WritePortBinding(port, target, &error)) {
        boxes_.Show(this, QStringLiteral("无法保存串口 %1 的设备：%2").arg(port).arg(Qt8(error)),
                    MessageIcon::Exclamation);
    } else {
        // Named by hand, the number keeps opening that; the choice waits until it is unnamed.
        const trelkon::PortDevice opens = trelkon::ResolvePortDevice(port, devices_->Roots());
        const QString named = opens.source == trelkon::PortSource::Environment
                                  ? QStringLiteral("VKTM_COM%1 环境变量").arg(port)
                              : opens.source == trelkon::PortSource::MapFile
                                  ? QStringLiteral("VKTM_SERIAL_MAP 文件")
                                  : QString();
        if (!named.isEmpty())
            boxes_.Show(this,
                        QStringLiteral("串口 %1 现由 %2指定为 %3；选择的设备在它取消后才起作用。")
                            .arg(port)
                            .arg(named, Qt8(opens.path)),
                        MessageIcon::Information);
        devices_->Refresh();  // the list shows the numbers as they open now
    }
    ShowPortDevice();
}

void CTestDlg::EditLineOptions() {
    CLineOptionsDlg dialog(lineOptions_, this);
    if (dialog.exec() == QDialog::Accepted)
        lineOptions_ = dialog.Options();
}

void CTestDlg::CheckLine() {
    CLineCheckDlg dialog(checkAddresses_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    checkAddresses_ = dialog.AddressText();
    LineCheckPlan plan;
    plan.addresses = dialog.Addresses();
    plan.inWindow = true;
    checkFix_.reset();
    // The check opens the link itself, once per rate it tries.
    runner_.Run([p = presenter_, plan] { p->CheckLine(plan); });
}

void CTestDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CTestDlg::OnBusy(bool busy) {
    cancel_->setEnabled(runner_.CanCancel());
    if (busy) {
        progress_->setRange(0, 1);
        progress_->setValue(0);
        busyFor_.start();
        tick_->start();
        ShowStatus(runner_.StatusText(), false);
    } else {
        tick_->stop();
        ShowStatus({}, counted_);  // a download's count stays
        if (closePending_) {
            closePending_ = false;
            done(closeResult_);
            return;
        }
        if (checkFix_)  // once the controls are usable again
            QTimer::singleShot(0, this, &CTestDlg::OfferCheckFix);
    }
}

void CTestDlg::OfferCheckFix() {
    const std::optional<LineCheckFix> fix = std::exchange(checkFix_, std::nullopt);
    if (!fix || runner_.Busy())
        return;
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("线路检测"),
        QStringLiteral("线路检测找到的设置：%1。\n应用到本窗口的链路设置？").arg(FixText(*fix)),
        QMessageBox::NoButton, this);
    QPushButton* apply = box.addButton(QStringLiteral("应用"), QMessageBox::AcceptRole);
    apply->setObjectName(QStringLiteral("applyCheck"));
    box.setDefaultButton(apply);
    box.setEscapeButton(box.addButton(QStringLiteral("关闭"), QMessageBox::RejectRole));
    box.exec();
    if (box.clickedButton() != apply)
        return;
    baud_->setCurrentText(fix->baud);
    lineOptions_.echo = fix->echo;
    log_->AppendLine(QStringLiteral("已应用线路检测的结果：%1。").arg(FixText(*fix)));
}

void CTestDlg::ShowStatus(const QString& text, bool counted) {
    status_ = text;
    counted_ = counted;
    // While this window runs nothing, the row tells of the site window's action, which goes
    // on while that window is hidden.
    siteStatus_ = site_ && text.isEmpty() ? site_->Actions()->StatusText() : QString();
    progress_->setToolTip(siteStatus_.isEmpty() ? text : siteStatus_);
    ShowBarText();
}

void CTestDlg::ShowBarText() {
    const QFontMetrics metrics = progress_->fontMetrics();
    const int room = progress_->contentsRect().width() - 2 * metrics.averageCharWidth();
    if (!siteStatus_.isEmpty()) {
        progress_->setFormat(metrics.elidedText(siteStatus_, Qt::ElideRight, room)
                                 .replace(QLatin1Char('%'), QStringLiteral("%%")));
        progress_->setTextVisible(true);
        return;
    }
    // The command, its count and the seconds it has run; the whole status is the tooltip.
    QString head = status_.section(QStringLiteral("："), 0, 0);
    QStringList tail;
    if (counted_)
        tail << QStringLiteral("%1/%2").arg(progress_->value()).arg(progress_->maximum());
    if (runner_.Busy() && busyFor_.isValid() && busyFor_.elapsed() >= 1000)
        tail << QStringLiteral("%1 秒").arg(busyFor_.elapsed() / 1000);
    const QString rest = tail.join(QLatin1Char(' '));
    if (!head.isEmpty() && !rest.isEmpty())
        head = metrics.elidedText(head, Qt::ElideRight,
                                  room - metrics.horizontalAdvance(QLatin1Char(' ') + rest));
    const QString text = head.isEmpty() || rest.isEmpty() ? head + rest : head + ' ' + rest;
    progress_->setFormat(metrics.elidedText(text, Qt::ElideRight, room)
                             .replace(QLatin1Char('%'), QStringLiteral("%%")));
    progress_->setTextVisible(!text.isEmpty());
}

void CTestDlg::OnProgress(int sent, int total) {
    progress_->setRange(0, std::max(total, 1));
    progress_->setValue(std::min(sent, std::max(total, 1)));
    ShowStatus(status_, true);
}

void CTestDlg::done(int result) {
    if (runner_.Busy()) {
        // Closes once the action in flight has ended.
        closePending_ = true;
        closeResult_ = result;
        runner_.Cancel();
        ShowStatus(QStringLiteral("当前命令结束后关闭窗口……"), counted_);
        return;
    }
    // The site window's edits of its lines file go with the window.
    if (!site_->MayLeaveChanges())
        return;
    // The log is the only copy of the records collected; the terminal has let them go.
    if (unsavedRecords_) {
        switch (boxes_.AskSave(this, QStringLiteral("有尚未保存的采集记录，是否保存？"))) {
            case SaveAnswer::Save:
                if (!SaveLog())
                    return;
                break;
            case SaveAnswer::Discard:
                break;
            case SaveAnswer::Cancel:
                return;
        }
    }
    QDialog::done(result);
}

void CTestDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layout_.Resize(width(), height());
    ShowBarText();  // cut to the bar's new width
}

void CTestDlg::keyPressEvent(QKeyEvent* event) {
    // Enter in a field used to end the program and lose the log; now it does nothing.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
