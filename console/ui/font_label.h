// A label drawing its text in a font and colour of its own on the button-face background.
#pragma once

#include <QColor>
#include <QLabel>

class CFontLabel : public QLabel {
    Q_OBJECT

  public:
    explicit CFontLabel(QWidget* parent = nullptr);
    void SetFont(const QFont& font);
    void SetTextColor(const QColor& color);
};
