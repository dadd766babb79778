// SPDX-License-Identifier: GPL-3.0-or-later
// The login dialog: the UIN and the password, stored in the session record on OK. It offers
// the UIN of the last login.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class frmUserPass : public QDialog
{
    Q_OBJECT
public:
    explicit frmUserPass(QWidget* parent = nullptr);

    QLineEdit* UinBox() const { return txtUIN_; }
    QLineEdit* PasswordBox() const { return txtPass_; }
    QPushButton* OkButton() const { return cmdOK_; }

    // OK: stores UIN and password and opens the main window; a UIN out of range or a password
    // that cannot be sent is refused with a message and the dialog stays as it is.
    void AcceptLogin();

private:
    void RememberLogin();

    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLineEdit* txtUIN_ = nullptr;
    QLineEdit* txtPass_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
};

// Loads the login dialog: creates and shows it unless it is already open.
frmUserPass* OpenLoginDialog();
// The open login dialog, or null.
frmUserPass* LoginDialog();
// After a refused login: the dialog again, the UIN kept, the password empty.
frmUserPass* ReturnToLoginDialog();
