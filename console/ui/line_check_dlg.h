// "线路检测": asks which addresses the check polls ("1-32,40": numbers 0 to 255 and ranges);
// the window then runs the check as an action, its lines going to the log box.
#pragma once

#include <QDialog>
#include <vector>

class QLabel;
class QLineEdit;

class CLineCheckDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CLineCheckDlg(const QString& addresses, QWidget* parent = nullptr);
    // The field as taken by OK, and the addresses it lists.
    QString AddressText() const { return text_; }
    const std::vector<int>& Addresses() const { return addresses_; }

    // Stays open, saying why, while the field lists no addresses.
    void accept() override;

  private:
    QString text_;
    std::vector<int> addresses_;
    QLineEdit* field_;
    QLabel* problem_;
};
