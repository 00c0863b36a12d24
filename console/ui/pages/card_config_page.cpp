/*
 * Builds the card configuration page, whose 设定 action reads the key as typed and both sector
 * numbers (0 to 255) on the GUI thread, then queues ApplyCardKey inside an opened link.
 */
#include "card_config_page.h"

using P = CCommandPresenter;

CPageCardConfig::CPageCardConfig(PageContext& context)
    : CCommandPage(context, QStringLiteral("卡配置")),
      presenter_(context.runner.Make<CCommandPresenter>()) {
    key_ = Field(0, 0, 1034, "密钥：", QStringLiteral("3C 9A 5E 07 D1 48"));
    basic_ = Field(1, 0, 1036, "基本信息扇区：");
    consume_ = Field(1, 2, 1037, "消费扇区：");
    QPushButton* set = ActionButton(1035, "设定");
    QPushButton* read = Button(1038, "读取");  // has never done anything
    Grid()->addWidget(set, 0, 4);
    Grid()->addWidget(read, 1, 4);
    Grid()->setColumnStretch(5, 1);
    Grid()->setRowStretch(2, 1);
    connect(set, &QPushButton::clicked, this, [this] {
        // The key goes through no FieldReader check, so its text is never refused here; only the
        // two sector fields can stop the action.
        const std::string key = Std8(key_->text());
        FieldReader fields;
        const int basic = fields.Int("基本信息扇区", Std8(basic_->text()), 0, 255);
        const int consume = fields.Int("消费扇区", Std8(consume_->text()), 0, 255);
        Linked(presenter_, fields, [=](P& p) { return p.ApplyCardKey(key, basic, consume); });
    });
}
