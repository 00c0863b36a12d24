// Where 通信监视 and 站点 open: inside the available area of the window's screen, clear of the
// window's top strip and pages and of each other where there is room, and where the operator
// left them when that place is still on a screen. main.cpp gives the tests two screens, of
// 1280 × 900 and, right of it, 1600 × 1000.
#include <QScreen>

#include "gui_fixture.h"
#include "ui_settings.h"
#include "window_placement.h"

namespace uitest {
namespace {

// The traffic window's wanted size, the same 760 × 420 that CTrafficView resizes itself to, and
// the least size it may be narrowed or shortened to when the wanted size does not fit.
const QSize kTraffic(760, 420), kTrafficLeast(400, 200);
// The site window's wanted and least sizes as these placement cases hand them to ToolWindowRect.
const QSize kSite(1060, 460), kSiteLeast(830, 240);

// Each case traces one placement, with an 8-pixel gap beside a neighbour. In the first, the window
// ends at x 799, so the traffic window starts at 808; only 1280 − 808 = 472 pixels remain, which
// is at least 400, so it is narrowed to 472 and keeps its full height. In the second, 472 is below
// the site's least width of 830, so the site goes below the window at 590 + 8 = 598, with 900 −
// 598 = 302 pixels of height left.
TEST(ToolPlace, BesideBelowOrOverTheLogOnly) {
    struct Case {
        const char* name;
        QRect screen;
        QRect main;
        QSize size, least;
        std::vector<QRect> others;
        QRect placed;
    };
    const QRect small(0, 0, 1280, 900), large(0, 0, 1600, 1000);
    // The main window sits in the screen's top-left corner in most cases, leaving room to its
    // right and below it.
    const QRect corner(0, 0, 800, 590);
    for (const Case& c : std::vector<Case>{
             {"1280: traffic right of the window, narrowed",
              small,
              corner,
              kTraffic,
              kTrafficLeast,
              {},
              {808, 0, 472, 420}},
             {"1280: the site, too wide beside, below and clear of the traffic",
              small,
              corner,
              kSite,
              kSiteLeast,
              {{808, 0, 472, 420}},
              {0, 598, 1060, 302}},
             {"1280: traffic right of the window above the site",
              small,
              corner,
              kTraffic,
              kTrafficLeast,
              {{0, 598, 1060, 302}},
              {808, 0, 472, 420}},
             {"1600: traffic right, whole",
              large,
              corner,
              kTraffic,
              kTrafficLeast,
              {},
              {808, 0, 760, 420}},
             {"1600: the site below", large, corner, kSite, kSiteLeast, {}, {0, 598, 1060, 402}},
             {"1600: traffic right, below the site's place there",
              large,
              corner,
              kTraffic,
              kTrafficLeast,
              {{808, 0, 780, 500}},
              {808, 508, 760, 420}},
             {"1280: right edge, traffic left",
              small,
              {480, 0, 800, 590},
              kTraffic,
              kTrafficLeast,
              {},
              {0, 0, 472, 420}},
             {"1280 centred: the site over the log, kept on the screen",
              small,
              {240, 155, 800, 590},
              kSite,
              kSiteLeast,
              {},
              {220, 455, 1060, 445}},
             {"1600 centred: traffic over the log",
              large,
              {400, 205, 800, 590},
              kTraffic,
              kTrafficLeast,
              {},
              {400, 505, 760, 420}},
             {"a second screen",
              {1280, 0, 1600, 1000},
              {1280, 0, 800, 590},
              kTraffic,
              kTrafficLeast,
              {},
              {2088, 0, 760, 420}},
         }) {
        ToolPlace p;
        p.screen = c.screen;
        p.main = c.main;
        // The log starts 300 pixels below the window's top in every case. In the centred 1280 case
        // that is 155 + 300 = 455, where the site opens. Its x is pulled from 240 back to 1280 −
        // 1060 = 220 so that its right edge stays on the screen.
        p.logTop = c.main.top() + 300;
        p.size = c.size;
        p.minimum = c.least;
        p.others = c.others;
        const QRect placed = ToolWindowRect(p);
        EXPECT_EQ(placed, c.placed) << c.name;
        // Whatever the case, the result must lie wholly inside the given screen rectangle.
        EXPECT_TRUE(c.screen.contains(placed)) << c.name;
    }
}

// SavedFrame returns the stored rectangle even for a place where no screen is; here the widget was
// never shown. It returns nullopt for bytes that are not a saved geometry and for an empty array.
TEST(ToolPlace, TheSavedFrameIsReadBack) {
    QWidget w(nullptr, Qt::Window);
    w.setGeometry(5000, 3000, 900, 300);
    EXPECT_EQ(SavedFrame(w.saveGeometry()), QRect(5000, 3000, 900, 300));
    EXPECT_EQ(SavedFrame(QByteArray("not a geometry")), std::nullopt);
    EXPECT_EQ(SavedFrame({}), std::nullopt);
}

class ToolWindows : public WindowTest {
  protected:
    QAbstractButton* Button(const char* name) { return window_->findChild<QAbstractButton*>(name); }
    // The window's top strip and pages, which no tool window may cover where there is room.
    QRect Controls() {
        // QRect built from two points includes both corners, so the −1 stops the strip one row
        // above the log box's global top, and the log itself stays coverable.
        const QRect main = window_->frameGeometry();
        return {main.topLeft(),
                QPoint(main.right(), window_->LogBox()->mapToGlobal(QPoint()).y() - 1)};
    }
};

// Every screen is tried with both opening orders, so the window opened second must fit around the
// one opened first.
TEST_F(ToolWindows, OpenInsideTheScreenClearOfTheWindowAndOfEachOther) {
    for (QScreen* screen : QGuiApplication::screens()) {
        for (const bool siteFirst : {true, false}) {
            const QRect area = screen->availableGeometry();
            const std::string name =
                screen->name().toStdString() + (siteFirst ? " site" : " traffic");
            window_.reset();  // it keeps its tool windows shown for the next one
            // With the settings cleared, no saved place is read back and both windows take their
            // fresh placement.
            OpenUiSettings()->clear();
            Start(LineConfig{});
            // The window is moved to the area's corner so it belongs to that screen; the assertion
            // stops the case if it does not.
            window_->move(area.topLeft());
            ASSERT_EQ(window_->screen(), screen) << name;
            Button(siteFirst ? "siteButton" : "trafficButton")->click();
            Button(siteFirst ? "trafficButton" : "siteButton")->click();
            const QRect site = window_->Site()->frameGeometry();
            const QRect traffic = window_->Traffic()->frameGeometry();
            for (const QRect& tool : {site, traffic}) {
                EXPECT_TRUE(area.contains(tool))
                    << name << " " << tool.x() << "," << tool.y() << " " << tool.width() << "x"
                    << tool.height() << " area " << area.x() << "," << area.width() << "x"
                    << area.height();
                EXPECT_FALSE(tool.intersects(Controls())) << name;
            }
            EXPECT_FALSE(site.intersects(traffic))
                << name << " site " << site.x() << "," << site.y() << " " << site.width() << "x"
                << site.height() << " traffic " << traffic.x() << "," << traffic.y() << " "
                << traffic.width() << "x" << traffic.height();
            // Narrowing the site to fit must not go below the width its own layout asks for.
            EXPECT_GE(site.width(), window_->Site()->minimumSizeHint().width()) << name;
        }
    }
}

TEST_F(ToolWindows, ReopenWhereTheyWereLeftWhenThatIsOnAScreen) {
    const QRect first = QGuiApplication::screens().at(0)->availableGeometry();
    // Where means the saved frame comes back exactly, MovedUp means it is shifted up onto the
    // first screen, and Afresh means the fresh placement is used as if nothing were saved.
    enum Opens { Where, MovedUp, Afresh };
    QRect fresh;  // where it opens when nothing was saved
    struct Case {
        const char* name;
        QRect saved;
        Opens opens;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing saved", {}, Afresh},
             {"on the first screen", {100, 520, 900, 300}, Where},
             {"on the second screen", {1400, 100, 900, 400}, Where},
             {"partly below the first screen", {100, 800, 900, 300}, MovedUp},
             {"where no screen is", {5000, 3000, 900, 300}, Afresh},
         }) {
        window_.reset();
        OpenUiSettings()->clear();
        // Saved as the window saves it: shown, with its frame.
        QWidget w(nullptr, Qt::Window);
        w.show();
        // The geometry is set after show so that frameGeometry includes the window frame, which is
        // the rectangle the site is expected to reopen with.
        w.setGeometry(c.saved);
        const QRect frame = w.frameGeometry();
        // An empty rectangle stands for nothing saved, so no key is written at all.
        if (!c.saved.isEmpty())
            OpenUiSettings()->setValue(QStringLiteral("site/geometry"), w.saveGeometry());
        Start(LineConfig{});
        Button("siteButton")->click();
        const QRect site = window_->Site()->frameGeometry();
        if (c.opens == Where) {
            EXPECT_EQ(site, frame) << c.name;
        } else if (c.opens == MovedUp) {
            // The shift is first.bottom() − frame.bottom(), which puts the frame's bottom row on
            // the area's bottom row. The x and the size stay unchanged.
            EXPECT_EQ(site, frame.translated(0, first.bottom() + 1 - frame.bottom() - 1)) << c.name;
        } else {
            EXPECT_TRUE(first.contains(site)) << c.name;
            EXPECT_FALSE(site.intersects(Controls())) << c.name;
            // The first Afresh case records the fresh place. The later one, saved where no screen
            // is, must then open at exactly the same place.
            if (fresh.isEmpty())
                fresh = site;
            EXPECT_EQ(site, fresh) << c.name;
        }
    }
    // Where it was left is kept for the next window, which shows it as it was.
    window_->Site()->setGeometry(200, 560, 880, 280);
    const QRect left = window_->Site()->frameGeometry();
    Start(LineConfig{});
    // The site was left visible, so the next window must show it without a click.
    ASSERT_TRUE(window_->Site()->isVisible());
    EXPECT_EQ(window_->Site()->frameGeometry(), left);
}

}  // namespace
}  // namespace uitest
