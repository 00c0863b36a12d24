// The application: Qt, the component runtime of the GUI thread, and the main window run until
// it closes.
#pragma once

#include <QApplication>
#include <functional>

#include "file_chooser.h"
#include "message_boxes.h"
#include "runtime/types.h"

class CTestApp {
  public:
    // `initialise` stands in for the runtime's initialisation (tests make it fail).
    CTestApp(CFileChooser& chooser, CMessageBoxes& boxes,
             std::function<HRESULT()> initialise = nullptr);

    // Sets up fonts and the runtime, shows the window and runs it; the exit status.
    int Run();
    // Runtime, fonts and the application name; false (after the message box) on failure.
    bool InitInstance();
    void ExitInstance();
    // The number locale, the window's font and its language; the window's tests and
    // benchmarks use it too.
    static void ApplyLook();

  private:
    CFileChooser& chooser_;
    CMessageBoxes& boxes_;
    std::function<HRESULT()> initialise_;
    bool initialised_ = false;
};
