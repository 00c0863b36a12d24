#include "dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (letters / 26 + 1) / 2;
    // The font's em height: the line height of wide CJK fonts would stretch the layout.
    baseY_ = QFontInfo(font).pixelSize();
}
