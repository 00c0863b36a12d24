/*
 * Shows the program's modal message boxes with Qt: a plain notice, a yes/no confirmation, a
 * save/discard/cancel question and a choice among labelled buttons. Each box carries the
 * application icon and the same title, and is run with exec, so the call blocks until it is
 * answered. ConfirmBox and ChoicesBox only build a box and return it unrun; Confirm and Choose run
 * the box they build and turn the button pressed into their result.
 */
#include "message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

#include "app_icon.h"

// MessageIcon::Exclamation gives a warning box; any other icon gives an information box.
void QtMessageBoxes::Show(QWidget* owner, const QString& text, MessageIcon icon) {
    QMessageBox box(
        icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
        QStringLiteral("VK_TM300_Test"), text, QMessageBox::Ok, owner);
    box.setWindowIcon(AppIcon());
    box.exec();
}

bool QtMessageBoxes::Confirm(QWidget* owner, const QString& text) {
    return ConfirmBox(owner, text)->exec() == QMessageBox::Yes;
}

// No is both the default and the escape button, so Enter or Esc answers no and Confirm returns
// false.
std::unique_ptr<QMessageBox> ConfirmBox(QWidget* owner, const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("VK_TM300_Test"),
                                             text, QMessageBox::Yes | QMessageBox::No, owner);
    box->setWindowIcon(AppIcon());
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    return box;
}

// Yes is the default and Cancel the escape button; any result other than Yes or No, such as
// closing the box, counts as Cancel.
SaveAnswer QtMessageBoxes::AskSave(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("VK_TM300_Test"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
    box.setWindowIcon(AppIcon());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return SaveAnswer::Save;
        case QMessageBox::No:
            return SaveAnswer::Discard;
        default:
            return SaveAnswer::Cancel;
    }
}

// The answer is found by matching the clicked button's text against each choice, and a later equal
// label wins. With no click it is `safe`: for choices {"A","B"} and safe 0, a click on B gives 1
// and none gives 0.
int QtMessageBoxes::Choose(QWidget* owner, const QString& text, const QStringList& choices,
                           int safe) {
    const std::unique_ptr<QMessageBox> box = ChoicesBox(owner, text, choices, safe);
    box->exec();
    int pressed = -1;
    for (int i = 0; i < choices.size(); ++i) {
        if (box->clickedButton() && box->clickedButton()->text() == choices[i])
            pressed = i;
    }
    return pressed < 0 ? safe : pressed;
}

std::unique_ptr<QMessageBox> ChoicesBox(QWidget* owner, const QString& text,
                                        const QStringList& choices, int safe) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("VK_TM300_Test"),
                                             text, QMessageBox::NoButton, owner);
    box->setWindowIcon(AppIcon());
    QList<QPushButton*> buttons;
    for (const QString& choice : choices)
        buttons << box->addButton(choice, QMessageBox::ActionRole);
    // A `safe` outside 0 to choices.size() - 1 sets no default or escape button.
    if (safe >= 0 && safe < buttons.size()) {
        box->setDefaultButton(buttons[safe]);
        box->setEscapeButton(buttons[safe]);
    }
    return box;
}
