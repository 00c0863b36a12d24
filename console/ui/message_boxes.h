// Message boxes of the window behind a seam, so that tests can record them.
#pragma once

#include <QString>

#include "message_sink.h"

class QWidget;

class CMessageBoxes {
  public:
    virtual ~CMessageBoxes() = default;
    // A modal box with the application's title and an OK button.
    virtual void Show(QWidget* owner, const QString& text, MessageIcon icon) = 0;
};

class QtMessageBoxes : public CMessageBoxes {
  public:
    void Show(QWidget* owner, const QString& text, MessageIcon icon) override;
};
