/*
 * Builds the line-scan page and fills its table from scan results. The scan button runs the
 * presenter's ScanLine over the range in the two spin boxes. Each result the presenter produces
 * goes through the CResultRelay to AddTerminal on the GUI thread, which keeps the rows sorted by
 * address. Export asks the page's file chooser for a path and writes Headers() and Rows() as CSV
 * through ExportTo. Activating a row emits TerminalChosen with that row's address.
 */
#include "scan_page.h"

#include <QHeaderView>
#include <QSaveFile>
#include <algorithm>
#include <utility>

#include "csv_text.h"
#include "dialog_units.h"
#include "line_scan.h"

using P = CCommandPresenter;

namespace {

// Column indices in table order; kColumns is their count and sizes the header loops and the cells
// array, and kClock, the last, is left out of the width loop so it takes the stretched last
// section.
enum Column { kAddress, kStatus, kVersion, kGid, kClock, kColumns };

// An empty value is one the terminal did not give; the log says the same.
QString Read(const QString& value) {
    return value.isEmpty() ? QStringLiteral("读取失败") : value;
}

// The object name comes from ControlName(id), so other code can find the box by its id (the
// screenshot tool sets 1062 this way); the range 0–255 bounds both scan ends.
QSpinBox* AddressBox(QWidget* parent, int id, int value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(ControlName(id));
    box->setRange(0, 255);
    box->setValue(value);
    box->setAlignment(Qt::AlignRight);
    return box;
}

}  // namespace

CPageScan::CPageScan(PageContext& context)
    : CCommandPage(context, QStringLiteral("线路扫描")),
      presenter_(context.runner.Make<CCommandPresenter>()),
      results_(new CResultRelay(this)) {
    // No action runs while the page is built.
    presenter_->SetResultSink(results_);
    // The relay's Take runs on the worker thread, so the queued connection keeps every table
    // change on the GUI thread.
    connect(results_, &CResultRelay::Taken, this, &CPageScan::AddTerminal, Qt::QueuedConnection);

    // Created in reading order, which is the Tab order.
    from_ = AddressBox(this, 1061, 1);
    // The defaults of 1 and 255 cover the whole range the boxes allow above address 0.
    to_ = AddressBox(this, 1062, 255);
    // The scan looks at 取消 between two addresses; the terminals it reads answer in the
    // commands' time-out.
    QPushButton* scan =
        ActionButton(1063, "扫描",
                     {true, [] { return static_cast<int>(CTerminalProtocol::kCommandTimeout); },
                      [this] {
                          // Lists the range low to high whichever box holds the larger value, as
                          // Scan does: from 20 and to 5 gives "5–20".
                          return QStringLiteral("%1–%2")
                              .arg(std::min(from_->value(), to_->value()))
                              .arg(std::max(from_->value(), to_->value()));
                      }});
    // A scan in progress has not filled the table yet.
    QPushButton* save = ActionButton(1064, "导出...");
    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(ControlName(1065));
    table_->setHorizontalHeaderLabels({QStringLiteral("地址"), QStringLiteral("状态"),
                                       QStringLiteral("版本号"), QStringLiteral("GID"),
                                       QStringLiteral("时钟")});
    table_->horizontalHeaderItem(kStatus)->setToolTip(QStringLiteral("错误码 / 请求码"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setTabKeyNavigation(false);  // Tab leaves the table, as it leaves the fields
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setHighlightSections(false);
    const DialogUnits du(font());
    // Widths in dialog units for the first four columns only, so they scale with the font.
    const int widths[] = {24, 46, 34, 100};
    for (int c = 0; c < kClock; ++c)
        table_->setColumnWidth(c, du.X(widths[c]));

    QLabel* fromLabel = Label("起始地址：");
    QLabel* toLabel = Label("结束地址：");
    fromLabel->setBuddy(from_);
    toLabel->setBuddy(to_);
    Grid()->addWidget(fromLabel, 0, 0);
    Grid()->addWidget(from_, 0, 1);
    Grid()->addWidget(toLabel, 1, 0);
    Grid()->addWidget(to_, 1, 1);
    Grid()->addWidget(scan, 2, 0);
    Grid()->addWidget(save, 2, 1);
    // The table spans rows 0–3 of column 2; the stretch on column 2 and row 3 gives it all the
    // spare space.
    Grid()->addWidget(table_, 0, 2, 4, 1);
    Grid()->setColumnStretch(2, 1);
    Grid()->setRowStretch(3, 1);

    connect(scan, &QPushButton::clicked, this, &CPageScan::Scan);
    connect(save, &QPushButton::clicked, this, &CPageScan::Export);
    // Activation is a double-click, or Enter on the current row.
    connect(table_, &QTableWidget::activated, this, [this](const QModelIndex& index) {
        // Reads the address from column kAddress whichever cell was activated; a row without that
        // item emits nothing.
        if (const QTableWidgetItem* item = table_->item(index.row(), kAddress))
            emit TerminalChosen(item->text().toInt());
    });
}

QStringList CPageScan::Headers() const {
    QStringList headers;
    for (int c = 0; c < kColumns; ++c)
        headers << table_->horizontalHeaderItem(c)->text();
    return headers;
}

QList<QStringList> CPageScan::Rows() const {
    QList<QStringList> rows;
    for (int r = 0; r < table_->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < kColumns; ++c)
            row << table_->item(r, c)->text();
        rows << row;
    }
    return rows;
}

bool CPageScan::ExportTo(const QString& path) const {
    // The header record comes first, then one record per row in table order.
    QString text = CsvRecord(Headers());
    for (const QStringList& row : Rows())
        text += CsvRecord(row);
    // QSaveFile writes into a temporary file, and commit puts it in place only if every step
    // succeeded, so a failed export leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(CsvFileBytes(text));
    return file.commit();
}

void CPageScan::Scan() {
    int from = from_->value();
    int to = to_->value();
    // Either order is accepted: from 200 and to 10 scan 10 to 200.
    if (from > to)
        std::swap(from, to);
    // Results of an earlier scan are all in: they were queued before it ended.
    table_->setRowCount(0);
    const ScanPlan plan{AddressRange(from, to), 0};
    Linked(presenter_, [plan](P& p) { return p.ScanLine(plan); });
}

void CPageScan::Export() {
    const auto path = context_.chooser.SaveFile(
        window(), {QStringLiteral("导出"), QStringLiteral("CSV 文件(*.csv)|*.csv||"),
                   QStringLiteral("*.csv")});
    // No path chosen: nothing is written and nothing is logged.
    if (!path)
        return;
    if (!ExportTo(*path))
        context_.boxes.Show(window(), QStringLiteral("无法写入文件 %1 。").arg(*path),
                            MessageIcon::Exclamation);
    else
        context_.runner.WriteLine(QStringLiteral("已保存到 %1").arg(*path));
}

void CPageScan::AddTerminal(const ResultFields& result) {
    // Results of any other kind are ignored here.
    if (result.kind != "terminal")
        return;
    const auto value = [&](std::string_view name) {
        return ResultText(result, name, TruthText::Words);
    };
    const int address = value("addr").toInt();
    // Finds the first row whose address is not below the new one, which keeps the table ascending.
    // With rows 3, 5 and 12, address 8 stops at row 2 and is inserted before 12; address 5 stops
    // at row 1, matches, and its cells are overwritten.
    int row = 0;
    while (row < table_->rowCount() && table_->item(row, kAddress)->text().toInt() < address)
        ++row;
    if (row == table_->rowCount() || table_->item(row, kAddress)->text().toInt() != address)
        table_->insertRow(row);
    QString clock = value("clock");
    clock.replace(QLatin1Char('T'), QLatin1Char(' '));  // reads better in a column
    // Cells in Column order; the status cell joins the error code and the request code as its
    // header tooltip says.
    const QString cells[kColumns] = {
        QString::number(address),
        value("error_code") + QStringLiteral(" / ") + value("request_code"), Read(value("version")),
        Read(value("gid")), Read(clock)};
    for (int c = 0; c < kColumns; ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (c == kAddress)
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // setItem takes ownership of the new item and deletes any item already in that cell, so a
        // replaced row leaks nothing.
        table_->setItem(row, c, item);
    }
}
