// "站点" with its lines file open on two simulated lines, east and west, each behind a loopback
// converter, for the actions on the chosen terminals.
#pragma once

#include <QTableView>
#include <map>
#include <string>

#include "gui_fixture.h"
#include "site_actions.h"
#include "site_outbox.h"
#include "site_window.h"

namespace uitest {

class SiteActionsTest : public WindowTest {
  protected:
    void TearDown() override {
        window_.reset();
        lines_.clear();
        converters_.clear();
        WindowTest::TearDown();
    }

    // Simulated lines of these names with these terminals; `listed` is the addresses text of
    // each in the lines file (the simulated ones when empty).
    void Serve(const std::map<std::string, std::vector<uint8_t>>& lines,
               const std::map<std::string, std::string>& listed = {}) {
        std::string text = "# the site\n";
        for (const auto& [name, addresses] : lines) {
            lines_[name] = std::make_shared<Line>(LineConfig{addresses});
            converters_[name] = ConverterEndpoint::OnFreeLoopback(lines_[name]);
            std::string list;
            for (uint8_t a : addresses)
                list += (list.empty() ? "" : ",") + std::to_string(a);
            const auto given = listed.find(name);
            text += name + " tcp://" + converters_[name]->Ip() + ":" +
                    std::to_string(converters_[name]->TcpPort()) + " " +
                    (given != listed.end() ? given->second : list) + "\n";
        }
        const std::string path = WriteFile("site.txt", Bytes(text.begin(), text.end()));
        window_->findChild<QAbstractButton*>("siteButton")->click();
        chooser_.Answer({QString::fromStdString(path)});
        Button("siteOpen")->click();
        ASSERT_EQ(Site()->Model()->rowCount(), Site()->Table()->model()->rowCount());
    }

    CSiteWindow* Site() { return window_->Site(); }
    QAbstractButton* Button(const char* name) { return Site()->findChild<QAbstractButton*>(name); }
    QAction* Item(const char* name) { return Site()->findChild<QAction*>(name); }
    Line& Sim(const std::string& name) { return *lines_.at(name); }

    // Adds the rows of these terminals ("east 3") to the selection.
    void Choose(const std::vector<std::string>& terminals) {
        QAbstractItemModel* shown = Site()->Table()->model();
        for (const std::string& t : terminals) {
            bool found = false;
            for (int r = 0; r < shown->rowCount(); ++r) {
                const QString text = shown->index(r, CSiteModel::kLine).data().toString() + " " +
                                     shown->index(r, CSiteModel::kAddress).data().toString();
                if (text.toStdString() == t) {
                    Site()->Table()->selectionModel()->select(
                        shown->index(r, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
                    found = true;
                }
            }
            EXPECT_TRUE(found) << t;
        }
    }
    // Runs `start` (a click) answering the confirmation with `yes`, and waits for the round
    // and the reading of the outbox after it.
    void Act(const std::function<void()>& start, bool yes = true) {
        boxes_.answers.push_back(yes);
        start();
        ASSERT_TRUE(ProcessUntil(
            [&] {
                return !Site()->Actions()->Running() && !Site()->Actions()->Outbox()->Working();
            },
            120000));
        QApplication::processEvents();
    }
    // The 最后操作 text of a terminal's row.
    QString LastAction(const std::string& line, int address) {
        return Texts(line, address).value(CSiteModel::kLastAction, QStringLiteral("(no row)"));
    }
    // A terminal's row as the table shows it, and whether it is red.
    QStringList Texts(const std::string& line, int address) {
        const SiteRow* row = Row(line, address);
        return row ? Site()->Model()->Texts(*row) : QStringList();
    }
    bool Red(const std::string& line, int address) {
        const SiteRow* row = Row(line, address);
        return row && Site()->Model()->NeedsAttention(*row);
    }
    const SiteRow* Row(const std::string& line, int address) {
        for (const SiteRow& row : Site()->Model()->Rows()) {
            if (row.line.toStdString() == line && row.address == address)
                return &row;
        }
        return nullptr;
    }
    void Refresh() {
        ASSERT_TRUE(Site()->Refresh());
        ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
        QApplication::processEvents();
    }
    size_t Uncollected(const std::string& line, uint8_t address) {
        size_t n = 0;
        for (const auto& r : Sim(line).Snapshot(address).records)
            n += r.collected ? 0 : 1;
        return n;
    }

    std::map<std::string, std::shared_ptr<Line>> lines_;
    std::map<std::string, std::unique_ptr<ConverterEndpoint>> converters_;
};

}  // namespace uitest
