// Message boxes of the window behind a seam, so that tests can record them.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "message_sink.h"

class QMessageBox;
class QWidget;

enum class SaveAnswer { Save, Discard, Cancel };

class CMessageBoxes {
  public:
    virtual ~CMessageBoxes() = default;
    // A modal box with the application's title and an OK button.
    virtual void Show(QWidget* owner, const QString& text, MessageIcon icon) = 0;
    // A modal question with 是 and 否 before something that cannot be undone; 否 is the
    // default, so Enter or Escape keeps everything. True for 是.
    virtual bool Confirm(QWidget* owner, const QString& text) = 0;
    // A modal question with 是 (save, the default), 否 (go on without saving) and 取消 (stay);
    // Escape is 取消.
    virtual SaveAnswer AskSave(QWidget* owner, const QString& text) = 0;
    // A modal question with a button for each of `choices`, left to right; the index of the
    // one pressed. `safe` is the default, and Escape's.
    virtual int Choose(QWidget* owner, const QString& text, const QStringList& choices,
                       int safe) = 0;
};

class QtMessageBoxes : public CMessageBoxes {
  public:
    void Show(QWidget* owner, const QString& text, MessageIcon icon) override;
    bool Confirm(QWidget* owner, const QString& text) override;
    SaveAnswer AskSave(QWidget* owner, const QString& text) override;
    int Choose(QWidget* owner, const QString& text, const QStringList& choices, int safe) override;
};

// The question Confirm asks, not yet shown (the screenshot tool draws it).
std::unique_ptr<QMessageBox> ConfirmBox(QWidget* owner, const QString& text);
// The question Choose asks, not yet shown: a button per choice, `safe` the default and
// Escape's.
std::unique_ptr<QMessageBox> ChoicesBox(QWidget* owner, const QString& text,
                                        const QStringList& choices, int safe);
