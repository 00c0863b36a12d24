// The window against a simulated line on a loopback converter, with file choosers and message
// boxes that tests script and read.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "db_params_dlg.h"
#include "main_window.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "test_support.h"
#include "ui_text.h"

namespace uitest {

using namespace vktm::sim;
using Bytes = std::vector<uint8_t>;

// Hands out the answers queued by the test, and records what was asked.
class ScriptedChooser : public CFileChooser {
  public:
    std::optional<QString> OpenFile(QWidget*, const FileRequest& r) override {
        requests.push_back(r);
        const QStringList a = Take();
        if (a.isEmpty())
            return std::nullopt;
        return a.first();
    }
    QStringList OpenFiles(QWidget*, const FileRequest& r) override {
        requests.push_back(r);
        return Take();
    }
    std::optional<QString> SaveFile(QWidget* owner, const FileRequest& r) override {
        return OpenFile(owner, r);
    }
    // The next answer; an empty list means "cancelled".
    void Answer(QStringList files) { answers.push_back(std::move(files)); }

    std::deque<QStringList> answers;
    std::vector<FileRequest> requests;

  private:
    QStringList Take() {
        if (answers.empty())
            return {};
        QStringList a = answers.front();
        answers.pop_front();
        return a;
    }
};

class RecordingBoxes : public CMessageBoxes {
  public:
    void Show(QWidget*, const QString& text, MessageIcon) override { shown << text; }
    // Records the question; answers 是 only when the test queued that answer, as the real
    // box's default is 否.
    bool Confirm(QWidget*, const QString& text) override {
        asked << text;
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    // Records the question; answers 取消 unless the test queued another answer.
    SaveAnswer AskSave(QWidget*, const QString& text) override {
        asked << text;
        if (saveAnswers.empty())
            return SaveAnswer::Cancel;
        const SaveAnswer answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    // Records the question; answers `first` only when the test queued 是, as Confirm.
    bool Choose(QWidget* owner, const QString& text, const QString&, const QString&) override {
        return Confirm(owner, text);
    }
    QStringList shown;
    QStringList asked;
    std::deque<bool> answers;
    std::deque<SaveAnswer> saveAnswers;
};

// Runs the event loop until `done` or 60 s, the bound of any one exchange in these tests.
template <class F>
bool ProcessUntil(F done, int limitMs = 60000) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Answers the next modal database-parameters dialog with `answer` once the event loop runs it.
inline void OnNextDialog(std::function<void(CDbParamsDlg&)> answer) {
    QTimer::singleShot(0, [answer] {
        ProcessUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000);
        auto* dialog = qobject_cast<CDbParamsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(*dialog);
    });
}

template <class W>
W* Find(QWidget* root, int id) {
    W* w = root->findChild<W*>(ControlName(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(LineConfig{}); }
    void TearDown() override {
        window_.reset();
        converter_.reset();
    }

    // A new line from `config` and a new window on it, in IP mode.
    void Start(LineConfig config) {
        window_.reset();
        converter_.reset();
        line_ = std::make_shared<Line>(config);
        converter_ = ConverterEndpoint::OnFreeLoopback(line_);
        window_ = std::make_unique<CTestDlg>(chooser_, boxes_);
        window_->show();
        Find<QAbstractButton>(window_.get(), 1022)->click();
        Find<QLineEdit>(window_.get(), 1033)->setText(QString::fromStdString(converter_->Ip()));
        Find<QLineEdit>(window_.get(), 1008)->setText(QString::number(converter_->TcpPort()));
    }

    // The tab with this caption, made current.
    QWidget* Tab(const QString& caption) {
        QTabWidget* tabs = window_->Sheet();
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == caption) {
                tabs->setCurrentIndex(i);
                return tabs->widget(i);
            }
        }
        ADD_FAILURE() << "no tab " << caption.toStdString();
        return nullptr;
    }
    void SetText(QWidget* root, int id, const QString& text) {
        Find<QLineEdit>(root, id)->setText(text);
    }
    // Presses a button and waits until the action it started has ended.
    void Press(QWidget* root, int id) {
        Find<QAbstractButton>(root, id)->click();
        WaitIdle();
    }
    void WaitIdle() {
        ASSERT_TRUE(ProcessUntil([&] { return !window_->Runner().Busy(); }));
    }
    // "读取设备状态" with this address.
    void PollState(int address = 1) {
        SetText(window_.get(), 1009, QString::number(address));
        Press(window_.get(), 1010);
    }
    std::string Log() const { return window_->LogBox()->toPlainText().toStdString(); }

    TerminalState State(uint8_t address = 1) const { return line_->Snapshot(address); }

    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        return scratch_.Write(name, bytes);
    }

    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
    std::shared_ptr<Line> line_;
    std::unique_ptr<ConverterEndpoint> converter_;
    std::unique_ptr<CTestDlg> window_;
    testsupport::ScratchFolder scratch_;
};

// The window with its own defaults (serial port 1, 19200 baud) on a line served as a
// pseudo-terminal, which serial port 1 reaches.
struct PtyWindow {
    explicit PtyWindow(std::shared_ptr<Line> line) : pty(std::move(line)) {
        setenv("VKTM_COM1", pty.SlavePath().c_str(), 1);
        window.show();
    }
    // "读取设备状态" for terminal 1, until the action has ended.
    bool PollTerminal1() {
        Find<QLineEdit>(&window, 1009)->setText("1");
        Find<QAbstractButton>(&window, 1010)->click();
        return ProcessUntil([&] { return !window.Runner().Busy(); });
    }

    PtyEndpoint pty;
    ScriptedChooser chooser;
    RecordingBoxes boxes;
    CTestDlg window{chooser, boxes};
};

using testsupport::BookableTrade;
using testsupport::Counting;
using testsupport::ErrorTradeLine;
using testsupport::Lines;
using testsupport::SomeTrade;
using testsupport::Wav;

}  // namespace uitest
