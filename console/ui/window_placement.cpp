/*
 * Computes frames, in screen coordinates, for windows shown beside a main window. ToolWindowRect
 * tries the rooms right of, left of, below and above the main window in turn. For each it asks
 * ClearPlace for a spot clear of other tool windows, and ClampedInto keeps every candidate inside
 * its room. SavedFrame and AreaHolding recover a saved frame and the screen area holding most of
 * it.
 */
#include "window_placement.h"

#include <QDataStream>
#include <algorithm>

QRect BesideRect(const QRect& main, const QSize& size, const QRect& screen, int minWidth, int gap) {
    const int height = std::min(size.height(), screen.height());
    const int roomRight = screen.right() - main.right() - gap;
    const int roomLeft = main.left() - gap - screen.left();
    // Example: screen x 0–1919, main x 300–1200, gap 8, width 800: roomRight is 1919−1200−8 = 711
    // and roomLeft 300−8 = 292. Neither takes 800, so the larger right side wins; width becomes
    // 711 and x becomes 1209.
    const bool right =
        roomRight >= size.width() || (roomLeft < size.width() && roomRight >= roomLeft);
    const int room = right ? roomRight : roomLeft;
    const int width = std::min({size.width(), std::max(room, minWidth), screen.width()});
    int x = right ? main.right() + 1 + gap : main.left() - gap - width;
    // If minWidth exceeds the room, this clamp pulls the frame back onto the screen, over the main
    // window if need be.
    x = std::clamp(x, screen.left(), screen.right() + 1 - width);
    const int y = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - height);
    return {x, y, width, height};
}

QRect ClampedInto(const QRect& frame, const QRect& screen) {
    // The size is cut first so that each clamp's upper bound is never below its lower one, as
    // std::clamp requires.
    const QSize size = frame.size().boundedTo(screen.size());
    const int x = std::clamp(frame.left(), screen.left(), screen.right() + 1 - size.width());
    const int y = std::clamp(frame.top(), screen.top(), screen.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

namespace {

bool ClearOf(const QRect& r, const std::vector<QRect>& others) {
    return std::none_of(others.begin(), others.end(),
                        [&r](const QRect& o) { return o.intersects(r); });
}

// The first place in `room` for a frame of `size`, from `wanted` on, that is clear of the
// others: where it was wanted, else after or before one of them along the room.
std::optional<QRect> ClearPlace(const QRect& room, const QRect& wanted, bool vertical,
                                const std::vector<QRect>& others, int gap) {
    // Tried in order: the wanted place, then just after and just before each other window along
    // the axis. Each is clamped first and tested after, since clamping can push it back onto a
    // window. With no others the first try always wins.
    std::vector<QRect> tries{ClampedInto(wanted, room)};
    for (const QRect& o : others) {
        QRect after = wanted, before = wanted;
        if (vertical) {
            after.moveTop(o.bottom() + 1 + gap);
            before.moveBottom(o.top() - 1 - gap);
        } else {
            after.moveLeft(o.right() + 1 + gap);
            before.moveRight(o.left() - 1 - gap);
        }
        tries.push_back(ClampedInto(after, room));
        tries.push_back(ClampedInto(before, room));
    }
    for (const QRect& r : tries) {
        if (ClearOf(r, others))
            return r;
    }
    return std::nullopt;
}

}  // namespace

QRect ToolWindowRect(const ToolPlace& p) {
    const QRect& s = p.screen;
    const QRect& m = p.main;
    enum Side { Right, Left, Below, Above };
    const auto area = [&](Side side) {
        switch (side) {
            case Right:
                return QRect(QPoint(m.right() + 1 + p.gap, s.top()), s.bottomRight());
            case Left:
                return QRect(s.topLeft(), QPoint(m.left() - 1 - p.gap, s.bottom()));
            case Below:
                return QRect(QPoint(s.left(), m.bottom() + 1 + p.gap), s.bottomRight());
            case Above:
                break;
        }
        return QRect(s.topLeft(), QPoint(s.right(), m.top() - 1 - p.gap));
    };
    std::optional<QRect> fits;
    for (const Side side : {Right, Left, Below, Above}) {
        const QRect room = area(side);
        // A side too narrow or too short for the least size is skipped, including one where the
        // main window reaches the screen edge.
        if (room.width() < p.minimum.width() || room.height() < p.minimum.height())
            continue;
        // Level with the main window and next to it.
        const QSize size = p.size.boundedTo(room.size());
        const QPoint at = side == Right   ? QPoint(room.left(), m.top())
                          : side == Left  ? QPoint(room.right() + 1 - size.width(), m.top())
                          : side == Below ? QPoint(m.left(), room.top())
                                          : QPoint(m.left(), room.bottom() + 1 - size.height());
        const QRect wanted(at, size);
        const bool vertical = side == Right || side == Left;
        if (const auto clear = ClearPlace(room, wanted, vertical, p.others, p.gap))
            return *clear;
        // Only the first side that fits is kept, and only for the case where no side has a clear
        // place.
        if (!fits)
            fits = ClampedInto(wanted, room);
    }
    if (fits)
        return *fits;  // over another tool window rather than over the main window's controls
    // From the log down, as tall as the screen lets it be there, at least its least height.
    const int below = s.bottom() + 1 - p.logTop;
    const int height = std::min(p.size.height(), std::max(p.minimum.height(), below));
    return ClampedInto(QRect(QPoint(m.left(), p.logTop), QSize(p.size.width(), height)), s);
}

std::optional<QRect> SavedFrame(const QByteArray& saved) {
    // QWidget::saveGeometry's layout: magic number, version, then the frame.
    QDataStream stream(saved);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    stream >> magic >> major >> minor >> frame;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || frame.isEmpty())
        return std::nullopt;
    return frame;
}

std::optional<QRect> AreaHolding(const QRect& frame, const std::vector<QRect>& areas) {
    std::optional<QRect> best;
    // Starting at 0 means an area with no overlap is never picked, and on a tie the earlier area
    // stays. The product is taken in 64 bits so large areas cannot overflow int.
    qint64 most = 0;
    for (const QRect& area : areas) {
        const QRect common = area.intersected(frame);
        const qint64 overlap = qint64(common.width()) * common.height();
        if (overlap > most) {
            most = overlap;
            best = area;
        }
    }
    return best;
}
