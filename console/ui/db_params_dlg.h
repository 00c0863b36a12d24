// "设置数据库参数": edits one copy of the database parameters; the caller keeps the copy only
// when the dialog ends with OK.
#pragma once

#include <QDialog>

#include "db_params.h"

class QLabel;
class QLineEdit;

class CDbParamsDlg : public QDialog {
    Q_OBJECT

  public:
    CDbParamsDlg(const DbParams& params, QWidget* parent = nullptr);
    // The control texts as taken by OK (the values given when the dialog was cancelled).
    const DbParams& Params() const { return params_; }

    // Stays open, saying why, while 管理机编号 or 设备串口号 is no number.
    void accept() override;

  private:
    DbParams params_;
    QLineEdit* server_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* database_;
    QLineEdit* manager_;
    QLineEdit* port_;
    QLabel* problem_;
};
