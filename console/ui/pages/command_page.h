// A tab of the sheet: a small form for one group of commands. Its buttons queue their
// operation to the worker thread, where the page's presenter lives; fields are read on the GUI
// thread when the button is pressed.
#pragma once

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "action_runner.h"
#include "field_reader.h"
#include "file_chooser.h"
#include "message_boxes.h"
#include "ui_text.h"

// What every page works with; owned by the main window.
struct PageContext {
    CActionRunner& runner;
    CFileChooser& chooser;
    CMessageBoxes& boxes;
};

class CCommandPage : public QWidget {
    Q_OBJECT

  public:
    CCommandPage(PageContext& context, const QString& caption);
    const QString& Caption() const { return caption_; }
    // The controls Tab reaches, in reading order: row by row, left to right; a control spanning
    // several rows after the ones beside it.
    QList<QWidget*> ReadingOrder() const;

  protected:
    // A button that starts an action: disabled while one runs.
    QPushButton* ActionButton(int id, const char* caption, ActionTraits traits = {});
    // Traits of an action that talks to no terminal.
    static ActionTraits Offline() {
        ActionTraits t;
        t.offline = true;
        return t;
    }
    // Traits of an action whose longest wait for one reply is `ms`.
    static ActionTraits Waiting(int ms, bool cancellable = false) {
        return {cancellable, [ms] { return ms; }, {}};
    }
    QPushButton* Button(int id, const char* caption);
    QLineEdit* Edit(int id, const QString& text = {});
    QLabel* Label(const char* text);
    // A label and its field in one cell pair of the grid.
    QLineEdit* Field(int row, int column, int id, const char* label, const QString& text = {});
    QGridLayout* Grid() const { return grid_; }

    // Queues `action` (run on the worker thread).
    void Queue(std::function<void()> action);
    // Queues OpenLink, `operation` when the link opened, CloseLink.
    template <class P, class Op>
    void Linked(P* presenter, Op operation) {
        Queue([presenter, operation] {
            presenter->RunLinked([&] { return operation(*presenter); });
        });
    }
    // Linked when every field read into `fields` is usable; otherwise the refusing line, and
    // nothing is queued, so nothing reaches the terminal.
    template <class P, class Op>
    void Linked(P* presenter, const FieldReader& fields, Op operation) {
        if (Usable(fields))
            Linked(presenter, operation);
    }
    // False, with the refusing line in the log, when a field read into `fields` is not usable.
    bool Usable(const FieldReader& fields);
    // `take` gets each result of `presenter`'s commands on the GUI thread, after its log lines,
    // so that the page shows what the terminal returned in its own fields. Called while the
    // page is built (no action runs).
    void OnResults(CCommandPresenter* presenter, std::function<void(const ResultFields&)> take);
    // How ResultText gives a true/false field: empty for a page's text boxes (none takes
    // one), or "true"/"false" for a table that shows each field as it came.
    enum class TruthText { Empty, Words };
    // A result's field as text (a number in decimal, a true/false as `truth` says); empty when
    // the result has none.
    static QString ResultText(const ResultFields& result, std::string_view name,
                              TruthText truth = TruthText::Empty);

    PageContext& context_;

  private:
    QString caption_;
    QGridLayout* grid_;
};
