/*
 * Keeps child widgets anchored to the owner's edges. Attach records the owner's size as the base,
 * and Add records each child's geometry and anchors. Resize offsets every anchored edge by the
 * owner's change in size from that base, so Attach must come before Resize.
 */
#include "resize_layout.h"

#include <algorithm>

void CResizeLayout::Attach(QWidget* owner) {
    owner_ = owner;
    client_ = owner->rect();
}

void CResizeLayout::Add(QWidget* child, Anchor topLeft, Anchor bottomRight) {
    items_.push_back({child, child->geometry(), topLeft, bottomRight});
}

void CResizeLayout::Resize(int width, int height) {
    // Owner recorded at 400×300 and resized to 500×280: dx is 100, dy is −20, and a right edge
    // anchored to Width moves 100 right.
    const int dx = width - client_.width();
    const int dy = height - client_.height();
    for (const LayoutItem& item : items_) {
        // Edges as exclusive right/bottom coordinates, as the rectangles were recorded.
        int left = item.initial.left();
        int top = item.initial.top();
        int right = left + item.initial.width();
        int bottom = top + item.initial.height();
        if (item.topLeft & Width)
            left += dx;
        if (item.topLeft & Height)
            top += dy;
        if (item.bottomRight & Width)
            right += dx;
        if (item.bottomRight & Height)
            bottom += dy;
        // A child deleted since Add leaves a null QPointer and is skipped.
        if (item.window) {
            // Clamping to zero prevents a negative size when a shrink moves one edge past the
            // other.
            item.window->setGeometry(left, top, std::max(0, right - left),
                                     std::max(0, bottom - top));
            item.window->update();
        }
    }
    if (owner_)
        owner_->update();
}
