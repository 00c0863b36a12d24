// vktm-gui: the test console's window.
#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "application.h"
#include "file_chooser.h"
#include "message_boxes.h"
#include "raise_file_limit.h"
#include "ui_settings.h"
#include "vktm_version.h"

namespace {

// For bench/gui_start_bench only: with VKTM_GUI_BENCH_SHOWN set, the first exposed window
// prints "shown <CLOCK_MONOTONIC ns> <its title>" once its first paint is done, and the program
// ends.
class FirstShown : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window && window->isExposed() && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [title = window->title().toUtf8()] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("shown %lld %s\n", now.tv_sec * 1000000000LL + now.tv_nsec,
                            title.constData());
                std::fflush(stdout);
                QCoreApplication::exit(0);  // leaves the dialog's own loop
            });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("vktm-gui " VKTM_VERSION_TEXT);
        return 0;
    }
    RaiseOpenFilesLimit();
    QApplication qt(argc, argv);
    FirstShown firstShown;
    if (std::getenv("VKTM_GUI_BENCH_SHOWN"))
        qt.installEventFilter(&firstShown);
    QtFileChooser dialogs;
    CRememberingChooser chooser(dialogs);
    QtMessageBoxes boxes;
    CTestApp app(chooser, boxes);
    return app.Run();
}
