// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmUserPass.h"
#include "protocol/session/modNotify.h"

#include "profile/PasswordStore.h"
#include "profile/Settings.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <limits>

namespace {

QPointer<frmUserPass> loginDialog;

// The 1-based position of the first character a Latin-1 byte cannot hold, counted in
// characters as the user sees them (a surrogate pair is one).
int FirstNonLatin1Position(const QString& text)
{
    int position = 0;
    for (const char32_t c : text.toUcs4()) {
        ++position;
        if (c > 0xFF) {
            return position;
        }
    }
    return 0;
}

} // namespace

frmUserPass::frmUserPass(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmUserPass"));
    setWindowTitle(ProgramName());
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    label1_ = new QLabel(QStringLiteral("&UIN"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label2_ = new QLabel(QStringLiteral("&Password"), this);
    label2_->setObjectName(QStringLiteral("Label2"));
    txtUIN_ = new QLineEdit(this);
    txtUIN_->setObjectName(QStringLiteral("txtUIN"));
    txtPass_ = new QLineEdit(this);
    txtPass_->setObjectName(QStringLiteral("txtPass"));
    txtPass_->setEchoMode(QLineEdit::Password);
    cmdOK_ = new QPushButton(QStringLiteral("&OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setDefault(true);
    // The window is small: the boxes take the room that the style's minimum button width
    // would, so that a whole UIN and a password of eight shows without scrolling.
    cmdOK_->setMaximumWidth(cmdOK_->fontMetrics().horizontalAdvance(QStringLiteral("OK")) +
                            cmdOK_->fontMetrics().height());
    label1_->setBuddy(txtUIN_);
    label2_->setBuddy(txtPass_);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setSpacing(4);
    grid->addWidget(label1_, 0, 0);
    grid->addWidget(txtUIN_, 0, 1);
    grid->addWidget(label2_, 1, 0);
    grid->addWidget(txtPass_, 1, 1);
    grid->addWidget(cmdOK_, 0, 2, 2, 1, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);

    setTabOrder(txtUIN_, txtPass_);
    setTabOrder(txtPass_, cmdOK_);
    txtUIN_->setFocus();
    const Settings settings = Settings::Load();
    if (settings.LastUin > 0) {
        txtUIN_->setText(QString::number(settings.LastUin));
        txtPass_->setFocus();
        if (settings.RememberPassword && PasswordStore::UnavailableReason().isEmpty()) {
            const QString uin = txtUIN_->text();
            const QPointer<QLineEdit> uinBox(txtUIN_);
            const QPointer<QLineEdit> passwordBox(txtPass_);
            // Filled in when the secret service answers, unless the user got there first.
            PasswordStore::Read(settings.LastUin,
                                [uin, uinBox, passwordBox](std::optional<QString> password) {
                                    if (password && uinBox && passwordBox &&
                                        uinBox->text() == uin && passwordBox->text().isEmpty()) {
                                        passwordBox->setText(*password);
                                    }
                                });
        }
    }

    connect(cmdOK_, &QPushButton::clicked, this, &frmUserPass::AcceptLogin);
    NameControlsForAccessibility(this);
    resize(Twips(3150), Twips(1230));
}

void frmUserPass::AcceptLogin()
{
    const double uin = RoundHalfEven(LeadingNumber(txtUIN_->text()));
    if (uin == 0) {
        ShowMessage(QStringLiteral("Please type your UIN: the number you log in with."), QString(),
                    true);
        txtUIN_->setFocus();
        txtUIN_->selectAll();
        return;
    }
    if (!(uin >= std::numeric_limits<std::int32_t>::min() &&
          uin <= std::numeric_limits<std::int32_t>::max())) {
        ShowMessage(QStringLiteral("The UIN must be a number from -2147483648 to 2147483647."),
                    QString(), true);
        txtUIN_->setFocus();
        txtUIN_->selectAll();
        return;
    }
    const std::optional<std::string> password = ToLatin1(txtPass_->text());
    if (!password) {
        // The box is masked, so the message points at the character instead of showing it.
        ShowMessage(QStringLiteral("Character %1 of the password cannot be sent: a password may "
                                   "only hold Latin-1 characters.")
                        .arg(FirstNonLatin1Position(txtPass_->text())),
                    QString(), true);
        txtPass_->setFocus();
        return;
    }
    Hub().SetLoginIdentity(static_cast<std::int32_t>(uin), *password);
    RememberLogin();
    OpenSavedContacts(Hub().State().Session.Uin);
    // Back here after a refused login, perhaps with another UIN: the tree is that UIN's.
    FillContactTree();
    OpenMainWindow();
    close();
}

void frmUserPass::RememberLogin()
{
    Settings settings = Settings::Load();
    if (Hub().State().Session.Uin <= 0) {
        return;
    }
    if (settings.RememberPassword && PasswordStore::UnavailableReason().isEmpty()) {
        // Only ever into the secret store; a failure costs the convenience, not the login.
        PasswordStore::Write(
            Hub().State().Session.Uin, txtPass_->text(), [](bool ok, const QString& error) {
                if (!ok) {
                    WriteDebugLog("Profile", "The password could not be remembered: " +
                                                 error.toLatin1().toStdString());
                }
            });
    }
    if (settings.LastUin != Hub().State().Session.Uin) {
        settings.LastUin = Hub().State().Session.Uin;
        settings.Save();
    }
}

frmUserPass* OpenLoginDialog()
{
    if (loginDialog.isNull()) {
        loginDialog = new frmUserPass();
        loginDialog->show();
        SetOuterSize(loginDialog, QSize(Twips(3150), Twips(1230)));
        // Centred for the size it has now, not the one it showed with.
        CentreOn(loginDialog, nullptr);
    } else if (!loginDialog->isVisible()) {
        loginDialog->show();
    }
    return loginDialog.data();
}

frmUserPass* LoginDialog()
{
    return loginDialog.data();
}

frmUserPass* ReturnToLoginDialog()
{
    frmUserPass* dialog = OpenLoginDialog();
    dialog->UinBox()->setText(QString::number(Hub().State().Session.Uin));
    dialog->PasswordBox()->clear();
    dialog->PasswordBox()->setFocus();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}
