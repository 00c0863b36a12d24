// "添加线路" / "修改线路" of 站点: one row of the lines file, 名称, 链路 and 地址, and the line's
// own 管理机编号 and 设备串口号 (the link's manager= and equipment-port=; empty: those of
// 设置重采参数). OK hands the row to the window, which takes it only as the lines file's reader
// would read it among the file's other rows; a refusal stays in the dialog, naming the field, in
// the reader's words.
#pragma once

#include <QDialog>
#include <functional>

#include "lines_file.h"

class QLabel;
class QLineEdit;

class CSiteLineDlg : public QDialog {
    Q_OBJECT

  public:
    // Takes the row, or throws LinesRowError and takes nothing.
    using Take = std::function<void(const LinesRow&)>;

    CSiteLineDlg(const QString& title, const LinesRow& row, Take take, QWidget* parent = nullptr);

    void accept() override;

  private:
    CSiteLineDlg(const QString& title, const LinesRow& row, const LinkLookupItems& link, Take take,
                 QWidget* parent);

    Take take_;
    QLineEdit* name_;
    QLineEdit* link_;
    QLineEdit* manager_;
    QLineEdit* equipmentPort_;
    QLineEdit* addresses_;
    QLabel* problem_;
};
