/*
 * Builds the 时间日期 page: a label showing the PC clock, refreshed by a 100 ms timer, and date and
 * time pickers that start at the time the page was built. 设置 combines the two pickers into one
 * DATE and queues ApplyDateTime, while 与PC一致 and 获取 queue their commands with no fields. A clock
 * result that parses as an ISO date-time overwrites both pickers.
 */
#include "date_time_page.h"

#include "date_typing.h"
#include "field_values.h"

using P = CCommandPresenter;

namespace {

QString ClockText() {
    // The text has second resolution, so the text compared in OnTimer changes at most once a
    // second.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

CPageDateTime::CPageDateTime(PageContext& context)
    : CCommandPage(context, QStringLiteral("时间日期")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    const QDateTime now = QDateTime::currentDateTime();
    clock_ = new CFontLabel(this);
    clock_->setObjectName(ControlName(1008));
    clock_->setText(ClockText());
    // Bold, 21 pixels; Arial where it is installed, else a packaged sans font.
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setPixelSize(21);
    font.setBold(true);
    clock_->SetFont(font);

    date_ = new QDateEdit(now.date(), this);
    date_->setObjectName(ControlName(1018));
    date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_->setAlignment(Qt::AlignRight);
    date_->setCalendarPopup(true);
    date_->setMinimumWidth(date_->sizeHint().width() + 12);
    time_ = new QTimeEdit(now.time(), this);
    time_->setObjectName(ControlName(1019));
    time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    time_->setAlignment(Qt::AlignRight);
    DateTyping::Install(date_);
    DateTyping::Install(time_);

    QPushButton* set = ActionButton(1016, "设置");
    QPushButton* sync = ActionButton(1043, "与PC一致");
    QPushButton* get = ActionButton(1002, "获取");
    Grid()->addWidget(clock_, 0, 0, 1, 3);
    Grid()->addWidget(date_, 1, 0);
    Grid()->addWidget(time_, 1, 1);
    Grid()->addWidget(set, 1, 2);
    Grid()->addWidget(sync, 0, 3);
    Grid()->addWidget(get, 1, 3);
    Grid()->setColumnStretch(4, 1);
    Grid()->setRowStretch(2, 1);

    connect(set, &QPushButton::clicked, this, [this] {
        // The value is taken when the button is pressed, on the GUI thread; the queued lambda
        // carries only the DATE.
        const DATE when = ComposedDateTime();
        Linked(presenter_, [when](P& p) { return p.ApplyDateTime(when); });
    });
    connect(sync, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.SyncClockWithPc(); }); });
    connect(get, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.QueryDateTime(); }); });
    // The terminal's time goes into the pickers, so that 设置 sets what was read, not the time
    // the window started; a clock that is no date leaves them.
    OnResults(presenter_, [this](const ResultFields& r) {
        if (r.kind != "clock")
            return;
        // An empty or non-ISO clock text gives an invalid QDateTime, and the pickers keep their
        // values.
        const QDateTime read = QDateTime::fromString(ResultText(r, "clock"), Qt::ISODate);
        if (!read.isValid())
            return;
        date_->setDate(read.date());
        time_->setTime(read.time());
    });

    // Polled ten times a second; the text changes once a second, without flicker.
    connect(&timer_, &QTimer::timeout, this, &CPageDateTime::OnTimer);
    // The timer is started in the constructor, so the clock text keeps updating for the page's
    // whole life, whether or not the page is shown.
    timer_.start(100);
}

DATE CPageDateTime::ComposedDateTime() const {
    return ComposeDateTime(AutomationDate(date_->dateTime()), AutomationDate(time_->dateTime()));
}

void CPageDateTime::OnTimer() {
    const QString text = ClockText();
    // The text is set only when it changes, which skips the roughly nine ticks a second that would
    // give the same text.
    if (text != clock_->text())
        clock_->setText(text);
}
