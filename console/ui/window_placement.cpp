#include "window_placement.h"

#include <algorithm>

QRect BesideRect(const QRect& main, const QSize& size, const QRect& screen, int minWidth, int gap) {
    const int height = std::min(size.height(), screen.height());
    const int roomRight = screen.right() - main.right() - gap;
    const int roomLeft = main.left() - gap - screen.left();
    const bool right =
        roomRight >= size.width() || (roomLeft < size.width() && roomRight >= roomLeft);
    const int room = right ? roomRight : roomLeft;
    const int width = std::min({size.width(), std::max(room, minWidth), screen.width()});
    int x = right ? main.right() + 1 + gap : main.left() - gap - width;
    x = std::clamp(x, screen.left(), screen.right() + 1 - width);
    const int y = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - height);
    return {x, y, width, height};
}
