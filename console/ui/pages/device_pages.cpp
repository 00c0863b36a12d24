/*
 * Builds six small command pages, each with its own CCommandPresenter from the runner. Buttons
 * read their fields through FieldReader on the GUI thread and queue one presenter query or setting
 * inside an opened link. Refused fields queue nothing. Only the task number page listens for
 * results, writing the task read into its field.
 */
#include "device_pages.h"

#include <climits>

using P = CCommandPresenter;

// Two buttons, two queries with no fields; this page sets no result handler.
CPageGetVer::CPageGetVer(PageContext& context)
    : CCommandPage(context, QStringLiteral("设备信息")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    QPushButton* version = ActionButton(1012, "读取设备版本号");
    QPushButton* gid = ActionButton(1009, "读取设备GID");
    Grid()->addWidget(version, 0, 0);
    Grid()->addWidget(gid, 0, 1);
    Grid()->setColumnStretch(2, 1);
    Grid()->setRowStretch(1, 1);
    connect(version, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.QueryVersion(); }); });
    connect(gid, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.QueryGID(); }); });
}

CPageGetTaskID::CPageGetTaskID(PageContext& context)
    : CCommandPage(context, QStringLiteral("设备任务号")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    task_ = Field(0, 0, 1006, "任务号：");
    QPushButton* read = ActionButton(1001, "读取");
    QPushButton* set = ActionButton(1002, "设置");
    Grid()->addWidget(read, 0, 2);
    Grid()->addWidget(set, 0, 3);
    Grid()->setColumnStretch(4, 1);
    Grid()->setRowStretch(1, 1);
    // 读取 needs no field; the number comes back through the result handler below.
    connect(read, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.QueryTaskNumber(); }); });
    connect(set, &QPushButton::clicked, this, [this] {
        FieldReader fields;
        // Any non-negative int is accepted. No default is given, so an empty field is refused as
        // on the other setting pages.
        const int task = fields.Int("任务号", Std8(task_->text()), 0, INT_MAX);
        Linked(presenter_, fields, [task](P& p) { return p.ApplyTaskNumber(task); });
    });
    // The number read stands in the field; a terminal without one (-1) leaves it empty.
    OnResults(presenter_, [this](const ResultFields& r) {
        if (r.kind != "task")
            return;
        const QString task = ResultText(r, "task");
        // A negative number arrives as text starting with '-', for example -1 as "-1". In that
        // case the field is cleared and shows 未设置 as its placeholder. Any other text, empty
        // included, replaces the field and clears the placeholder.
        const bool none = task.startsWith(QLatin1Char('-'));
        task_->setText(none ? QString() : task);
        task_->setPlaceholderText(none ? QStringLiteral("未设置") : QString());
    });
}

CPageDaySum::CPageDaySum(PageContext& context)
    : CCommandPage(context, QStringLiteral("日收入统计金额")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    amount_ = Field(0, 0, 1041, "日收入：");
    QPushButton* set = ActionButton(1040, "设置");
    Grid()->addWidget(set, 0, 2);
    Grid()->setColumnStretch(3, 1);
    Grid()->setRowStretch(1, 1);
    connect(set, &QPushButton::clicked, this, [this] {
        // Read when pressed; the old page read it after opening the link, which is the same
        // field text.
        FieldReader fields;
        const double yuan = fields.Yuan("日收入", Std8(amount_->text()));
        Linked(presenter_, fields, [yuan](P& p) { return p.ApplyDaySum(yuan); });
    });
}

CPageReadFlash::CPageReadFlash(PageContext& context)
    : CCommandPage(context, QStringLiteral("读取FLASH")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    sector_ = Field(0, 0, 1003, "扇区号：");
    address_ = Field(0, 2, 1004, "页内地址：");
    length_ = Field(1, 0, 1006, "读取长度：");
    // The range label takes column 2, the cell after the length field, which pushes the button to
    // column 3.
    Grid()->addWidget(new QLabel(QStringLiteral("（1～26）"), this), 1, 2);
    QPushButton* read = ActionButton(1005, "读取");
    Grid()->addWidget(read, 1, 3);
    Grid()->setColumnStretch(4, 1);
    Grid()->setRowStretch(2, 1);
    connect(read, &QPushButton::clicked, this, [this] {
        // A read changes nothing: empty sector and address fields are the first page, 0. The
        // presenter checks the length against what one reply carries.
        FieldReader fields;
        const int sector = fields.Int("扇区号", Std8(sector_->text()), 0, 65535, 0);
        const int address = fields.Int("页内地址", Std8(address_->text()), 0, 65535, 0);
        // Unlike the sector and address, the length is given no range or default here.
        const int length = fields.Number("读取长度", Std8(length_->text()));
        // [=] copies the three ints, so the queued work holds no reference to the page's fields.
        Linked(presenter_, fields, [=](P& p) { return p.QueryFlash(sector, address, length); });
    });
}

CPageGetState::CPageGetState(PageContext& context)
    : CCommandPage(context, QStringLiteral("取得设备状态")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    address_ = Field(0, 0, 1009, "设备地址(十进制)：");
    QPushButton* get = ActionButton(1010, "获取");
    Grid()->addWidget(get, 0, 2);
    Grid()->setColumnStretch(3, 1);
    Grid()->setRowStretch(1, 1);
    connect(get, &QPushButton::clicked, this, [this] {
        FieldReader fields;
        // An empty address reads as 0; a value above 255 is refused, and nothing is queued.
        const int address = fields.Int("设备地址(十进制)", Std8(address_->text()), 0, 255, 0);
        Linked(presenter_, fields, [address](P& p) { return p.QueryState(address); });
    });
}

CPageGetGID::CPageGetGID(PageContext& context)
    : CCommandPage(context, QStringLiteral("读取GID")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    QPushButton* read = ActionButton(1009, "读取");
    Grid()->addWidget(read, 0, 0);
    Grid()->setColumnStretch(1, 1);
    Grid()->setRowStretch(1, 1);
    // This is the same query as 读取设备GID on the 设备信息 page, sent through a separate presenter.
    connect(read, &QPushButton::clicked, this,
            [this] { Linked(presenter_, [](P& p) { return p.QueryGID(); }); });
}
