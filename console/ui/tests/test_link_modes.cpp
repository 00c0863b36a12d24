// The link the mode radios show is the link every action takes from then on: one window
// switched back and forth between a serial port (a pseudo-terminal), a converter and an
// RFC 2217 server (ser2net), each in front of a line of its own, with a poll from the top strip
// and a read from a page after each switch, and the traffic view's "打开" rows.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>

#include "gui_fixture.h"
#include "ser2net_line.h"

namespace uitest {
namespace {

enum class Peer { Serial, Converter, Rfc2217 };

const char* Name(Peer p) {
    return p == Peer::Serial ? "serial" : p == Peer::Converter ? "converter" : "RFC 2217";
}

class LinkModes : public ::testing::Test {
  protected:
    LinkModes() {
        // Terminal 1 of each line tells its line apart by its version.
        for (Peer p : {Peer::Serial, Peer::Converter, Peer::Rfc2217}) {
            lines_[p] = std::make_shared<Line>(LineConfig{});
            lines_[p]->With(1, [&](Terminal& t) { t.State().hardwareVersion = Version(p); });
        }
        pty_ = std::make_unique<PtyEndpoint>(lines_[Peer::Serial]);
        setenv("VKTM_COM1", pty_->SlavePath().c_str(), 1);
        converter_ = ConverterEndpoint::OnFreeLoopback(lines_[Peer::Converter]);
        ser2net_ = std::make_unique<ser2nettest::Ser2netLine>(lines_[Peer::Rfc2217]);
        window_.show();
    }
    ~LinkModes() override { unsetenv("VKTM_COM1"); }

    static uint16_t Version(Peer p) { return static_cast<uint16_t>(0x0310 + static_cast<int>(p)); }
    // The error code each line's terminal 1 reports in its next state reply.
    void MarkStates() {
        for (auto& [p, line] : lines_)
            line->With(1, [p = p](Terminal& t) {
                t.State().errorCode = static_cast<uint8_t>(0x20 + static_cast<int>(p));
                t.State().requestCode = 0;
            });
    }
    size_t Requests(Peer p) const { return lines_.at(p)->Snapshot(1).log.size(); }

    // The network fields for a peer behind an address: its port and what listens there.
    void AimAt(Peer p) {
        const bool rfc2217 = p == Peer::Rfc2217;
        Find<QLineEdit>(&window_, 1033)
            ->setText(QString::fromStdString(rfc2217 ? "127.0.0.1" : converter_->Ip()));
        Find<QLineEdit>(&window_, 1008)
            ->setText(QString::number(rfc2217 ? ser2net_->Port() : converter_->TcpPort()));
        Find<QComboBox>(&window_, 1034)->setCurrentIndex(rfc2217 ? 1 : 0);
    }
    // What the traffic view says an opened link was, for each peer.
    QString OpenedPrefix(Peer p) const {
        switch (p) {
            case Peer::Serial:
                return QStringLiteral("链路打开：串口 1 %1")
                    .arg(QString::fromStdString(pty_->SlavePath()));
            case Peer::Converter:
                return QStringLiteral("链路打开：%1:%2 ")
                    .arg(QString::fromStdString(converter_->Ip()))
                    .arg(converter_->TcpPort());
            case Peer::Rfc2217:
                break;
        }
        return QStringLiteral("链路打开：127.0.0.1:%1 ").arg(ser2net_->Port());
    }
    QStringList OpenedRows() const {
        QStringList opened;
        for (const TrafficRow& r : window_.Traffic()->Model()->Rows())
            if (r.direction == "打开")
                opened << r.meaning;
        return opened;
    }
    std::string Log() const { return window_.LogBox()->toPlainText().toStdString(); }
    void Press(QWidget* root, int id) {
        Find<QAbstractButton>(root, id)->click();
        ASSERT_TRUE(ProcessUntil([&] { return !window_.Runner().Busy(); }));
    }
    QWidget* DeviceInfoPage() {
        QTabWidget* tabs = window_.Sheet();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "设备信息") {
                tabs->setCurrentIndex(i);
                return tabs->widget(i);
            }
        return nullptr;
    }

    std::map<Peer, std::shared_ptr<Line>> lines_;
    std::unique_ptr<PtyEndpoint> pty_;
    std::unique_ptr<ConverterEndpoint> converter_;
    std::unique_ptr<ser2nettest::Ser2netLine> ser2net_;
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
    CTestDlg window_{chooser_, boxes_};
};

void Click(QAbstractButton* b) {
    b->click();
}

void PressByAccessibility(QAbstractButton* b) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(ProcessUntil([b] { return b->isChecked(); }));
}

TEST_F(LinkModes, EveryActionAfterASwitchGoesToThePeerTheRadiosShow) {
    auto* serialRadio = Find<QAbstractButton>(&window_, 1024);
    auto* ipRadio = Find<QAbstractButton>(&window_, 1022);
    struct Step {
        Peer peer;
        void (*choose)(QAbstractButton*);
        const char* how;
    };
    const std::vector<Step> steps{
        {Peer::Converter, Click, "click"},
        {Peer::Serial, PressByAccessibility, "a11y"},
        {Peer::Converter, PressByAccessibility, "a11y"},
        {Peer::Serial, Click, "click"},
        {Peer::Rfc2217, Click, "click"},
        {Peer::Serial, PressByAccessibility, "a11y"},
        {Peer::Rfc2217, PressByAccessibility, "a11y"},
        {Peer::Converter, nullptr, "kind only"},
        {Peer::Serial, Click, "click"},
    };
    QWidget* page = DeviceInfoPage();
    ASSERT_NE(page, nullptr);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const std::string at = std::to_string(i) + " " + Name(s.peer) + " by " + s.how;
        if (s.peer != Peer::Serial)
            AimAt(s.peer);
        if (s.choose)
            s.choose(s.peer == Peer::Serial ? serialRadio : ipRadio);
        ASSERT_EQ(serialRadio->isChecked(), s.peer == Peer::Serial) << at;
        const QStringList openedBefore = OpenedRows();
        std::map<Peer, size_t> before;
        for (Peer p : {Peer::Serial, Peer::Converter, Peer::Rfc2217})
            before[p] = Requests(p);

        // The top strip's poll: the state reply carries that line's mark.
        MarkStates();
        window_.LogBox()->clear();
        Find<QLineEdit>(&window_, 1009)->setText("1");
        Press(&window_, 1010);
        EXPECT_EQ(Log(), Lines({QString::asprintf("错误码：0x%02X\t请求码：0x00",
                                                  0x20 + static_cast<int>(s.peer))
                                    .toStdString()}))
            << at;
        // A page's read, on the page's own link object.
        window_.LogBox()->clear();
        Press(page, 1012);
        EXPECT_EQ(Log(),
                  Lines({QString::asprintf("设备版本号为：0x%04X", Version(s.peer)).toStdString()}))
            << at;
        for (Peer p : {Peer::Serial, Peer::Converter, Peer::Rfc2217})
            EXPECT_EQ(Requests(p), before[p] + (p == s.peer ? 1 : 0)) << at << " at " << Name(p);

        // Each of the two links opened says where it went.
        ASSERT_TRUE(ProcessUntil([&] { return OpenedRows().size() >= openedBefore.size() + 2; }))
            << at;
        const QStringList opened = OpenedRows().mid(openedBefore.size());
        for (const QString& row : opened)
            EXPECT_TRUE(row.startsWith(OpenedPrefix(s.peer)))
                << at << ": " << row.toStdString() << " / " << OpenedPrefix(s.peer).toStdString();
    }
}

// A control row names what the link sent it to: an RFC 2217 setting the server, a parity
// command the converter.
TEST_F(LinkModes, ControlRowsNameTheirPeer) {
    struct Case {
        Peer peer;
        QString meaning;  // how the rows of its commands start
        QString direction;
    };
    Find<QLineEdit>(&window_, 1009)->setText("1");
    for (const Case& c : std::vector<Case>{{Peer::Rfc2217, "RFC 2217：", "RFC 2217"},
                                           {Peer::Converter, "转换器：", "转换器"}}) {
        SCOPED_TRACE(Name(c.peer));
        AimAt(c.peer);
        Find<QAbstractButton>(&window_, 1022)->click();
        window_.Traffic()->Model()->Clear();
        Press(&window_, 1010);
        window_.Traffic()->Drain();
        int commands = 0;
        for (const TrafficRow& r : window_.Traffic()->Model()->Rows()) {
            if (r.meaning.startsWith(c.meaning)) {
                ++commands;
                EXPECT_EQ(r.direction, c.direction) << r.meaning.toStdString();
            }
        }
        EXPECT_GT(commands, 0);
    }
}

}  // namespace
}  // namespace uitest
