#include "message_boxes.h"

#include <QApplication>
#include <QMessageBox>

void QtMessageBoxes::Show(QWidget* owner, const QString& text, MessageIcon icon) {
    const QString title = QApplication::applicationDisplayName();
    if (icon == MessageIcon::Exclamation)
        QMessageBox::warning(owner, title, text);
    else
        QMessageBox::information(owner, title, text);
}
