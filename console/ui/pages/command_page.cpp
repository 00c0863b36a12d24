/*
 * Implements the base of every command page: a grid form whose builders name each control,
 * register action buttons with the runner and pair labels with fields. Button handlers read fields
 * through FieldReader. Usable then either logs the refusal or lets Linked queue the work.
 * OnResults routes a presenter's results through a relay back to the GUI thread, where ResultText
 * turns one named field into text for the page.
 */
#include "command_page.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "result_relay.h"

CCommandPage::CCommandPage(PageContext& context, const QString& caption)
    : context_(context), caption_(caption), grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(8, 6, 8, 6);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(4);
}

QList<QWidget*> CCommandPage::ReadingOrder() const {
    struct Placed {
        int row;
        int column;
        QWidget* widget;
    };
    std::vector<Placed> placed;
    for (int i = 0; i < grid_->count(); ++i) {
        QWidget* w = grid_->itemAt(i)->widget();
        if (!w || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid_->getItemPosition(i, &row, &column, &rows, &columns);
        // Each control is keyed by its bottom row, so a control spanning rows sorts after the ones
        // beside it. For example, a control at row 0 with a span of 2 gets the key 0 + 2 - 1 = 1.
        placed.push_back({row + rows - 1, column, w});
    }
    // A stable sort keeps the grid's insertion order among controls that share a row and column.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
    });
    QList<QWidget*> order;
    for (const Placed& p : placed)
        order << p.widget;
    return order;
}

QPushButton* CCommandPage::Button(int id, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(ControlName(id));
    b->setAutoDefault(false);  // Enter in a field presses nothing
    return b;
}

QPushButton* CCommandPage::ActionButton(int id, const char* caption, ActionTraits traits) {
    QPushButton* b = Button(id, caption);
    context_.runner.AddActionControl(b, std::move(traits));
    return b;
}

QLineEdit* CCommandPage::Edit(int id, const QString& text) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(ControlName(id));
    return e;
}

QLabel* CCommandPage::Label(const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QLineEdit* CCommandPage::Field(int row, int column, int id, const char* label,
                               const QString& text) {
    QLabel* l = Label(label);
    QLineEdit* e = Edit(id, text);
    l->setBuddy(e);
    grid_->addWidget(l, row, column);
    grid_->addWidget(e, row, column + 1);
    return e;
}

void CCommandPage::Queue(std::function<void()> action) {
    context_.runner.Run(std::move(action));
}

bool CCommandPage::Usable(const FieldReader& fields) {
    if (fields.Ok())
        return true;
    context_.runner.WriteLine(Qt8(fields.Refusal()));
    return false;
}

void CCommandPage::OnResults(CCommandPresenter* presenter,
                             std::function<void(const ResultFields&)> take) {
    auto* relay = new CResultRelay(this);
    presenter->SetResultSink(relay);
    // The connection is queued, so `take` runs on the page's GUI thread even when the relay emits
    // from the worker thread.
    connect(relay, &CResultRelay::Taken, this, std::move(take), Qt::QueuedConnection);
}

QString CCommandPage::ResultText(const ResultFields& result, std::string_view name,
                                 TruthText truth) {
    for (const ResultField& f : result.fields) {
        if (f.name != name)
            continue;
        if (const auto* n = std::get_if<int64_t>(&f.value))
            return QString::number(*n);
        if (const auto* s = std::get_if<std::string>(&f.value))
            return Qt8(*s);
        if (const auto* b = std::get_if<bool>(&f.value); b && truth == TruthText::Words)
            return *b ? QStringLiteral("true") : QStringLiteral("false");
        // The first field with the name decides, and later ones are never looked at. A bool under
        // TruthText::Empty, or any other value type, gives empty text.
        return {};
    }
    return {};
}
