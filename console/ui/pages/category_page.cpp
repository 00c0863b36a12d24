/*
 * Builds the personnel category page. 设定 sends a category number with its base money and daily
 * limits, and 读取 asks for one category by number. A category result fills the three setting
 * fields, so a category can be read, edited and set again. Both actions read their fields on the
 * GUI thread and queue nothing when one is refused.
 */
#include "category_page.h"

using P = CCommandPresenter;

CPageSort::CPageSort(PageContext& context)
    : CCommandPage(context, QStringLiteral("人员类别信息")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    number_ = Field(0, 0, 1027, "编号：");
    baseMoney_ = Field(0, 2, 1028, "卡底金：");
    QLineEdit* subsidy = Field(0, 4, 1029, "补助：");
    subsidy->setEnabled(false);  // nothing reads it
    // This disables the label too, because Field puts the label in the named cell and the edit one
    // column to its right.
    Grid()->itemAtPosition(0, 4)->widget()->setEnabled(false);
    limitAmount_ = Field(1, 0, 1030, "日限制金额：");
    limitCount_ = Field(1, 2, 1031, "日限制次数：");
    // Only 设定 passes a wait, the protocol's category-setting timeout; 读取 keeps the default traits.
    QPushButton* set = ActionButton(1032, "设定", Waiting(CTerminalProtocol::kSetCategoryTimeout));
    QPushButton* read = ActionButton(1033, "读取");
    Grid()->addWidget(set, 1, 4);
    Grid()->addWidget(read, 1, 5);
    Grid()->setColumnStretch(6, 1);
    Grid()->setRowStretch(2, 1);
    // Every field of a setting is the operator's: an empty one is refused, not sent as 0.
    connect(set, &QPushButton::clicked, this, [this] {
        FieldReader fields;
        const int number = fields.Int("编号", Std8(number_->text()), 0, 255);
        const double base = fields.Yuan("卡底金", Std8(baseMoney_->text()));
        const double limit = fields.Yuan("日限制金额", Std8(limitAmount_->text()));
        const int count = fields.Int("日限制次数", Std8(limitCount_->text()), 0, 255);
        Linked(presenter_, fields,
               [=](P& p) { return p.ApplyCategory(number, base, limit, count); });
    });
    connect(read, &QPushButton::clicked, this, [this] {
        FieldReader fields;
        const int number = fields.Int("编号", Std8(number_->text()), 0, 255);
        Linked(presenter_, fields, [number](P& p) { return p.QueryCategory(number); });
    });
    // The category read fills the fields a setting sends.
    OnResults(presenter_, [this](const ResultFields& r) {
        if (r.kind != "category")
            return;
        baseMoney_->setText(ResultText(r, "base"));
        limitAmount_->setText(ResultText(r, "limit"));
        limitCount_->setText(ResultText(r, "count"));
    });
}
