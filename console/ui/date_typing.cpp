#include "date_typing.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>

void DateTyping::Install(QDateTimeEdit* field) {
    field->installEventFilter(new DateTyping(field));
}

DateTyping::DateTyping(QDateTimeEdit* field) : QObject(field), field_(field) {}

bool DateTyping::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress)
        return false;
    const QString typed = static_cast<QKeyEvent*>(event)->text();
    const bool digit = typed.size() == 1 && typed[0].isDigit();
    const bool separator = typed.size() == 1 && typed[0].isPrint() && !typed[0].isLetterOrNumber();
    // The digit before filled its part and the field moved on by itself.
    const bool movedOn = sectionBefore_ >= 0 && field_->currentSectionIndex() != sectionBefore_;
    sectionBefore_ = -1;
    if (separator && movedOn)
        return true;
    if (digit) {
        const QLineEdit* edit = field_->findChild<QLineEdit*>();
        if (edit && edit->hasSelectedText() && edit->selectedText() == edit->text()) {
            // Qt would keep the old value; the typing starts in the first part instead.
            field_->setCurrentSectionIndex(0);
            field_->setSelectedSection(field_->sectionAt(0));
        }
        sectionBefore_ = field_->currentSectionIndex();
    }
    return false;
}
