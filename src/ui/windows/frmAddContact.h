// SPDX-License-Identifier: GPL-3.0-or-later
// The add-contact dialog.
#pragma once

#include <QPointer>
#include <QWidget>

class PanelStatusBar;
class QLabel;
class QLineEdit;
class QPushButton;

class frmAddContact : public QWidget
{
    Q_OBJECT

public:
    // Opens the dialog; an open one is left as it is.
    static void Open();
    static frmAddContact* Instance();

    QString StatusPanelText() const;

    ~frmAddContact() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmAddContact();

    void OnAdd();

    QLabel* lblUIN = nullptr;
    QLineEdit* txtUIN = nullptr;
    QPushButton* cmdAdd = nullptr;
    PanelStatusBar* stBar = nullptr;

    static QPointer<frmAddContact> instance;
};
