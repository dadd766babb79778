// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmAddContact.h"
#include "ui/toolkit/WindowPlacement.h"

#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmICQMain.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// Runs the one add-contact dialog, which checks a typed UIN and adds it to the saved contacts.
// Open makes the window and keeps it in this pointer; closing clears the pointer at once, though
// the window itself is deleted later, so the next Open gets a fresh one. The button and the Enter
// key both lead to OnAdd, which adds nothing until each of its checks has passed.
QPointer<frmAddContact> frmAddContact::instance;

frmAddContact* frmAddContact::Instance()
{
    return instance.data();
}

frmAddContact::frmAddContact()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmAddContact"));
    setWindowTitle(QStringLiteral("Add New Contact"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    auto* body = new QWidget(this);
    lblUIN = new QLabel(QStringLiteral("ICQ User Identification Number:"), body);
    lblUIN->setObjectName(QStringLiteral("lblUIN"));
    txtUIN = new QLineEdit(body);
    txtUIN->setObjectName(QStringLiteral("txtUIN"));
    lblUIN->setBuddy(txtUIN);
    cmdAdd = new QPushButton(QStringLiteral("&Add to List"), body);
    cmdAdd->setObjectName(QStringLiteral("cmdAdd"));

    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(lblUIN);
    bodyLayout->addWidget(txtUIN);
    bodyLayout->addWidget(cmdAdd, 0, Qt::AlignRight);
    bodyLayout->addStretch(1);

    stBar = DockStatusBar(this, body);
    stBar->setSizeGripEnabled(false);

    connect(cmdAdd, &QPushButton::clicked, this, &frmAddContact::OnAdd);
    // Enter in the UIN box is the same as the button.
    connect(txtUIN, &QLineEdit::returnPressed, this, &frmAddContact::OnAdd);

    NameControlsForAccessibility(this);
    setFixedSize(Twips(4905), Twips(2265));
}

frmAddContact::~frmAddContact()
{
    // By now the pointer may hold a newer dialog, opened between this one's closing and its
    // deletion; that one must stay.
    if (instance == this) {
        instance = nullptr;
    }
}

void frmAddContact::Open()
{
    if (instance) {
        return;
    }
    instance = new frmAddContact;
    CentreOn(instance, frmICQMain::Instance());
    instance->show();
    SetFixedOuterSize(instance, QSize(Twips(4905), Twips(2265)));
    // Centred a second time because the size was set again after show(), which can shift the
    // middle.
    CentreOn(instance, frmICQMain::Instance());
    FocusFirstField(instance, instance->txtUIN);
}

QString frmAddContact::StatusPanelText() const
{
    return stBar->PanelText(1);
}

void frmAddContact::OnAdd()
{
    // The checks run in this order and the first to fail ends the attempt, with the box left as it
    // was.
    if (!EnsureConnected()) {
        return;
    }
    const QString typed = txtUIN->text();
    if (!CheckedLatin1(typed, QStringLiteral("The UIN"))) {
        return;
    }
    const std::optional<std::int32_t> uin = CheckedNewContact(typed);
    if (!uin) {
        return; // the typed text stays for the user to correct
    }
    // Saved, shown and sent to the server in one step.
    AddSavedContact(*uin, QString());
    // Uses the copy taken before the checks, so the box can be emptied afterwards for the next
    // UIN.
    stBar->SetPanelText(1, typed + QStringLiteral(" were added to the contact list"));
    txtUIN->clear();
}

void frmAddContact::keyPressEvent(QKeyEvent* event)
{
    // Keys that CloseOnEscape does not take go on to the normal handling.
    if (!CloseOnEscape(this, event)) {
        QWidget::keyPressEvent(event);
    }
}

void frmAddContact::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    // Accepting lets the close go ahead, and WA_DeleteOnClose then deletes the window.
    event->accept();
}
