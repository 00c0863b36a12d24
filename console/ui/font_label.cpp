/*
 * A QLabel whose text colour is held in its palette's WindowText role and starts black; SetFont
 * also schedules a repaint.
 */
#include "font_label.h"

CFontLabel::CFontLabel(QWidget* parent) : QLabel(parent) {
    SetTextColor(Qt::black);
}

void CFontLabel::SetFont(const QFont& font) {
    setFont(font);
    update();
}

void CFontLabel::SetTextColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}
