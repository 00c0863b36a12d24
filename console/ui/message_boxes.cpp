#include "message_boxes.h"

#include <QMessageBox>

#include "app_icon.h"

void QtMessageBoxes::Show(QWidget* owner, const QString& text, MessageIcon icon) {
    QMessageBox box(
        icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
        QStringLiteral("VK_TM300_Test"), text, QMessageBox::Ok, owner);
    box.setWindowIcon(AppIcon());
    box.exec();
}
