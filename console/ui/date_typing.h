// Typing a whole date or time into a date/time field: over a selection of the whole text it
// starts in the first part, and a separator typed right after a part filled itself (and moved
// on) is not taken as a second step, so "2024-01-15" and "08:30:00" read as typed.
#pragma once

#include <QObject>

class QDateTimeEdit;

class DateTyping : public QObject {
  public:
    // The field owns what is installed.
    static void Install(QDateTimeEdit* field);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    explicit DateTyping(QDateTimeEdit* field);

    QDateTimeEdit* field_;
    int sectionBefore_ = -1;  // the part a digit went into; -1 after any other key
};
