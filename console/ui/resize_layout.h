// Anchors child windows to the owner's edges. Every pass starts from the rectangles recorded
// when the items were added, so sizes never drift, whatever sequence of sizes came before.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

class CResizeLayout {
  public:
    // Anchor codes of an edge pair: which size change it follows.
    enum Anchor { Fixed = 0, Width = 1, Height = 2, Both = 3 };

    // Records the owner and its current client rectangle.
    void Attach(QWidget* owner);
    // The child's rectangle now (in its parent's coordinates) and its anchors.
    void Add(QWidget* child, Anchor topLeft, Anchor bottomRight);
    // Places every item for an owner client area of this size, then repaints the owner.
    void Resize(int width, int height);

  private:
    struct LayoutItem {
        QPointer<QWidget> window;
        QRect initial;
        Anchor topLeft;
        Anchor bottomRight;
    };
    QPointer<QWidget> owner_;
    QRect client_;
    std::vector<LayoutItem> items_;
};
