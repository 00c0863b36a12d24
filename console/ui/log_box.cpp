#include "log_box.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <memory>

#include "file_chooser.h"
#include "message_boxes.h"
#include "shown_text.h"

CLogBox::CLogBox(CFileChooser& chooser, CMessageBoxes& boxes, QWidget* parent)
    : QPlainTextEdit(parent), chooser_(chooser), boxes_(boxes) {
    // A vertical scroll bar always, long lines wrapped: the old log box's look.
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUndoRedoEnabled(false);  // lines are written without an undo record
    setTabChangesFocus(true);   // Tab leaves the box, as it leaves every other control
    SetTabStops();
}

void CLogBox::SetTabStops() {
    // The texts put one or two tabs after labels of three to five full-width characters and
    // expect the values in one column: stops a little under four such characters apart give
    // that, and leave the listing's amounts room up to 9999.99.
    setTabStopDistance(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("汉")) * 3.9);
}

void CLogBox::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        SetTabStops();
}

void CLogBox::AppendLine(const QString& line) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Names and comments from files come in as they are: their control characters are shown.
    end.insertText(QString::fromStdString(ShownText(line.toStdString())) + QLatin1Char('\n'));
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool CLogBox::SaveLog() {
    const auto path = chooser_.SaveFile(
        window(), {QStringLiteral("保存日志"), QStringLiteral("文本文件(*.txt)|*.txt||"),
                   QStringLiteral("*.txt")});
    if (!path)
        return false;
    if (!SaveTo(*path)) {
        boxes_.Show(window(), QStringLiteral("无法写入文件 %1 。").arg(*path),
                    MessageIcon::Exclamation);
        return false;
    }
    emit Saved();
    return true;
}

bool CLogBox::SaveTo(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(toPlainText().toUtf8());
    return file.commit();
}

void CLogBox::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("保存日志..."));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &CLogBox::SaveLog);
    menu->exec(event->globalPos());
}
