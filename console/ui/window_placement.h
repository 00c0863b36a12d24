// Where a tool window opens beside its main window, so that it covers none of it.
#pragma once

#include <QRect>
#include <QSize>

// The frame for a window of `size` beside `main` on `screen` (frames, in screen coordinates):
// right of it when the room there takes the whole width, else left of it when that does,
// else on the side with more room, narrowed to that room but never below `minWidth`; its top
// level with the main window's, and kept on the screen, `gap` pixels from the main window.
QRect BesideRect(const QRect& main, const QSize& size, const QRect& screen, int minWidth, int gap);
