// Where a tool window opens beside its main window, so that it covers none of it.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

// The frame for a window of `size` beside `main` on `screen` (frames, in screen coordinates):
// right of it when the room there takes the whole width, else left of it when that does,
// else on the side with more room, narrowed to that room but never below `minWidth`; its top
// level with the main window's, and kept on the screen, `gap` pixels from the main window.
QRect BesideRect(const QRect& main, const QSize& size, const QRect& screen, int minWidth, int gap);

// A tool window to be placed for the main window (frames, in screen coordinates).
struct ToolPlace {
    QRect screen;               // the available area of the main window's screen
    QRect main;                 // the main window's frame
    int logTop = 0;             // where the main window's log starts: below it, no controls
    QSize size;                 // the frame the tool window wants
    QSize minimum;              // the least frame it is usable at
    std::vector<QRect> others;  // tool windows already shown, kept clear of where it can be
    int gap = 8;
};

// Right or left of the main window where the least size fits there, else below or above it,
// clear of the others where some place in that room is; else over the main window's log and
// bottom row, never its top strip or pages while the screen is tall enough. Always inside
// the screen, cut to it.
QRect ToolWindowRect(const ToolPlace& place);

// `frame` moved into `screen`, cut to it where larger.
QRect ClampedInto(const QRect& frame, const QRect& screen);

// The frame a QWidget::saveGeometry holds; none when the bytes are no saved geometry.
std::optional<QRect> SavedFrame(const QByteArray& saved);

// Of the screens' available `areas`, the one `frame` overlaps most; none when it is on none.
std::optional<QRect> AreaHolding(const QRect& frame, const std::vector<QRect>& areas);
