// "线路扫描": polls a range of addresses and lists the terminals that answer, with their state,
// version, GID and clock; the list can be saved as CSV, and a row chosen to select its terminal.
#pragma once

#include <QSpinBox>
#include <QStringList>
#include <QTableWidget>

#include "command_page.h"
#include "result_relay.h"

class CPageScan : public CCommandPage {
    Q_OBJECT
  public:
    explicit CPageScan(PageContext& context);

    // The table's column captions, and its rows as shown.
    QStringList Headers() const;
    QList<QStringList> Rows() const;
    // Writes the table as CSV, UTF-8 after a byte-order mark, with a header row; false when
    // the file cannot be written.
    bool ExportTo(const QString& path) const;

  signals:
    // A row was double-clicked (or Enter pressed on it): the operator chose its terminal.
    void TerminalChosen(int address);

  private:
    void Scan();
    void Export();
    // One answering terminal, put in its place by address (a repeated address replaces its row).
    void AddTerminal(const ResultFields& result);

    CCommandPresenter* presenter_;
    CResultRelay* results_;
    QSpinBox* from_;
    QSpinBox* to_;
    QTableWidget* table_;
};
