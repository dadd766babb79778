// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmOptions.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmICQMain.h"

#include "messaging/PeerText.h"
#include "profile/PasswordStore.h"
#include "profile/Settings.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The one place that learns whether a secret service can keep the password.
QString RememberPasswordUnavailableReason()
{
    return PasswordStore::UnavailableReason();
}

} // namespace

QPointer<frmOptions> frmOptions::instance;
QString (*frmOptions::rememberPasswordUnavailableReason)() = RememberPasswordUnavailableReason;

frmOptions* frmOptions::Instance()
{
    return instance.data();
}

frmOptions::frmOptions()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    auto* fraServer = Named<QGroupBox>("fraServer", QStringLiteral("Server"), this);
    txtServerHost = Named<QLineEdit>("txtServerHost", fraServer);
    lblServerHost = Named<QLabel>("lblServerHost", QStringLiteral("&Host:"), fraServer);
    lblServerHost->setBuddy(txtServerHost);
    txtServerPort = Named<QLineEdit>("txtServerPort", fraServer);
    lblServerPort = Named<QLabel>("lblServerPort", QStringLiteral("&Port:"), fraServer);
    lblServerPort->setBuddy(txtServerPort);
    auto* serverLayout = new QFormLayout(fraServer);
    serverLayout->addRow(lblServerHost, txtServerHost);
    serverLayout->addRow(lblServerPort, txtServerPort);

    auto* fraLogin = Named<QGroupBox>("fraLogin", QStringLiteral("Login"), this);
    chkRememberPassword =
        Named<QCheckBox>("chkRememberPassword", QStringLiteral("&Remember password"), fraLogin);
    lblRememberPassword = Named<QLabel>("lblRememberPassword", fraLogin);
    lblRememberPassword->setWordWrap(true);
    lblRememberPassword->hide();
    auto* loginLayout = new QVBoxLayout(fraLogin);
    loginLayout->addWidget(chkRememberPassword);
    loginLayout->addWidget(lblRememberPassword);

    auto* fraContacts = Named<QGroupBox>("fraContacts", QStringLiteral("Contacts"), this);
    chkGeneratedContacts = Named<QCheckBox>(
        "chkGeneratedContacts", QStringLiteral("Show the &generated contacts"), fraContacts);
    auto* contactsLayout = new QVBoxLayout(fraContacts);
    contactsLayout->addWidget(chkGeneratedContacts);

    auto* fraWindows = Named<QGroupBox>("fraWindows", QStringLiteral("Windows"), this);
    chkDebugWindowAtStart = Named<QCheckBox>(
        "chkDebugWindowAtStart", QStringLiteral("Open the debug &window at start"), fraWindows);
    chkDebugWindowAtStart->setAccessibleDescription(
        QStringLiteral("Off: Tools > Debug Window opens it, closing it only hides it, and File > "
                       "Close ends the program"));
    chkKeepOnlineInTray = Named<QCheckBox>(
        "chkKeepOnlineInTray",
        QStringLiteral("Closing the main window &keeps me online in the tray"), fraWindows);
    auto* windowsLayout = new QVBoxLayout(fraWindows);
    windowsLayout->addWidget(chkDebugWindowAtStart);
    windowsLayout->addWidget(chkKeepOnlineInTray);

    // --- messages: they apply at once ---
    auto* fraMessages = Named<QGroupBox>("fraMessages", QStringLiteral("Messages"), this);
    chkToConversation = Named<QCheckBox>(
        "chkToConversation", QStringLiteral("Show new messages in the sender's con&versation"),
        fraMessages);
    chkTrayIcon =
        Named<QCheckBox>("chkTrayIcon", QStringLiteral("Icon in the system &tray"), fraMessages);
    chkNotifications = Named<QCheckBox>(
        "chkNotifications", QStringLiteral("Desktop &notification of a new message"), fraMessages);
    chkAlertWindow = Named<QCheckBox>(
        "chkAlertWindow", QStringLiteral("The window of a new message &asks for attention"),
        fraMessages);
    chkBoldUnread = Named<QCheckBox>(
        "chkBoldUnread", QStringLiteral("Contacts with &unread messages in bold"), fraMessages);
    auto* messagesLayout = new QVBoxLayout(fraMessages);
    for (QCheckBox* box :
         {chkToConversation, chkTrayIcon, chkNotifications, chkAlertWindow, chkBoldUnread}) {
        messagesLayout->addWidget(box);
    }

    lblNextLogin = Named<QLabel>(
        "lblNextLogin",
        QStringLiteral("The server and Remember password take effect at the next login, the "
                       "debug window at the next start; the other options at once."),
        this);
    lblNextLogin->setWordWrap(true);

    fraButtons = Named<QDialogButtonBox>("fraButtons",
                                         QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    cmdOK = fraButtons->button(QDialogButtonBox::Ok);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel = fraButtons->button(QDialogButtonBox::Cancel);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    // The options scroll where the screen is too small for them (a large scale factor); the
    // buttons stay in sight.
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(fraServer);
    layout->addWidget(fraLogin);
    layout->addWidget(fraContacts);
    layout->addWidget(fraWindows);
    layout->addWidget(fraMessages);
    layout->addWidget(lblNextLogin);
    layout->addStretch(1);
    scrOptions = Named<QScrollArea>("scrOptions", this);
    scrOptions->setWidgetResizable(true);
    scrOptions->setFrameShape(QFrame::NoFrame);
    scrOptions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, outer->contentsMargins().bottom());
    outer->addWidget(scrOptions, 1);
    auto* buttonsRow = new QHBoxLayout;
    buttonsRow->setContentsMargins(layout->contentsMargins().left(), 0,
                                   layout->contentsMargins().right(), 0);
    buttonsRow->addWidget(fraButtons);
    outer->addLayout(buttonsRow);

    // The button box would accept at once; the typed values are checked first.
    connect(cmdOK, &QPushButton::clicked, this, &frmOptions::OnOK);
    connect(fraButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const Settings settings = Settings::Load();
    txtServerHost->setText(settings.ServerHost);
    txtServerPort->setText(QString::number(settings.ServerPort));
    chkGeneratedContacts->setChecked(settings.ShowGeneratedContacts);
    chkDebugWindowAtStart->setChecked(settings.DebugWindowAtStart);
    chkKeepOnlineInTray->setChecked(settings.KeepOnlineInTray);
    chkToConversation->setChecked(settings.MessagesToConversation);
    chkTrayIcon->setChecked(settings.TrayIcon);
    chkNotifications->setChecked(settings.DesktopNotifications);
    chkAlertWindow->setChecked(settings.AlertWindow);
    chkBoldUnread->setChecked(settings.BoldUnread);
    const QString unavailable = rememberPasswordUnavailableReason();
    if (unavailable.isEmpty()) {
        chkRememberPassword->setChecked(settings.RememberPassword);
    } else {
        chkRememberPassword->setChecked(false);
        chkRememberPassword->setEnabled(false);
        lblRememberPassword->setText(unavailable);
        chkRememberPassword->setAccessibleDescription(unavailable);
        lblRememberPassword->show();
    }
    AddPeerOptions(layout, settings);
    scrOptions->setWidget(page);

    NameControlsForAccessibility(this, {{"scrOptions", "Options"}});
    // As large as the options want, as far as the screen has room; a scroll bar's width spare.
    const QSize wanted =
        page->sizeHint() + QSize(scrOptions->verticalScrollBar()->sizeHint().width(),
                                 fraButtons->sizeHint().height() + outer->spacing() +
                                     outer->contentsMargins().bottom());
    resize(wanted.boundedTo(RoomOnScreen(frmICQMain::Instance())));
    setMinimumWidth(std::min(wanted.width(), RoomOnScreen(frmICQMain::Instance()).width()));
}

frmOptions::~frmOptions()
{
    if (instance == this) {
        instance = nullptr;
    }
}

void frmOptions::Open()
{
    if (instance) {
        return;
    }
    instance = new frmOptions;
    CentreOn(instance, frmICQMain::Instance());
    instance->show();
    FocusFirstField(instance, nullptr);
}

void frmOptions::done(int result)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    QDialog::done(result);
}

void frmOptions::OnOK()
{
    // Each refusal leaves every box as typed, with the one to correct focused.
    const std::optional<QString> host = CheckedServerHost(txtServerHost->text());
    if (!host) {
        txtServerHost->setFocus();
        return;
    }
    const std::optional<std::uint16_t> port = CheckedServerPort(txtServerPort->text());
    if (!port) {
        txtServerPort->setFocus();
        return;
    }
    // Read again, so what the login saved since the opening (the last UIN) stays.
    Settings settings = Settings::Load();
    settings.ServerHost = *host;
    settings.ServerPort = *port;
    settings.RememberPassword =
        chkRememberPassword->isEnabled() && chkRememberPassword->isChecked();
    settings.ShowGeneratedContacts = chkGeneratedContacts->isChecked();
    settings.DebugWindowAtStart = chkDebugWindowAtStart->isChecked();
    settings.KeepOnlineInTray = chkKeepOnlineInTray->isChecked();
    settings.MessagesToConversation = chkToConversation->isChecked();
    settings.TrayIcon = chkTrayIcon->isChecked();
    settings.DesktopNotifications = chkNotifications->isChecked();
    settings.AlertWindow = chkAlertWindow->isChecked();
    settings.BoldUnread = chkBoldUnread->isChecked();
    TakePeerOptions(settings);
    const bool wasRemembering = Settings::Load().RememberPassword;
    QString error;
    if (!settings.Save(&error)) {
        ShowMessage(QStringLiteral("The options could not be saved: %1.").arg(error), QString(),
                    true);
        return;
    }
    if (wasRemembering && !settings.RememberPassword && settings.LastUin > 0) {
        // Not remembering any more: the stored password goes too.
        PasswordStore::Remove(settings.LastUin, [](bool) {});
    }
    SettingsChanged(settings);
    Conversations::Get().ApplyOptions(settings);
    SetPeerCodePage(settings.PeerCodePage);
    accept();
}

// --- Peers: the code page used with peers ---

void frmOptions::AddPeerOptions(QVBoxLayout* layout, const Settings& settings)
{
    fraPeers = Named<QGroupBox>("fraPeers", QStringLiteral("Peers"), this);
    cboCodePage = Named<QComboBox>("cboCodePage", fraPeers);
    lblCodePage = Named<QLabel>("lblCodePage", QStringLiteral("Co&de page:"), fraPeers);
    lblCodePage->setBuddy(cboCodePage);
    cboCodePage->setAccessibleDescription(
        QStringLiteral("The code page used with peers, for the messages shown and sent"));
    lblCodePageAtOnce = Named<QLabel>(
        "lblCodePageAtOnce",
        QStringLiteral("The code page is used at once, for the messages shown and sent from then "
                       "on."),
        fraPeers);
    lblCodePageAtOnce->setWordWrap(true);
    auto* peersLayout = new QFormLayout(fraPeers);
    peersLayout->addRow(lblCodePage, cboCodePage);
    peersLayout->addRow(lblCodePageAtOnce);
    layout->insertWidget(layout->indexOf(lblNextLogin), fraPeers);
    // Made last, but reached where it is shown.
    setTabOrder(chkBoldUnread, cboCodePage);

    // Only what this Qt can convert is offered.
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        const QString name = QString::fromLatin1(offered.name);
        if (QStringDecoder(offered.name).isValid() && QStringEncoder(offered.name).isValid()) {
            cboCodePage->addItem(QString::fromLatin1(offered.caption), name);
        }
    }
    int shown = cboCodePage->findData(settings.PeerCodePage);
    if (shown < 0) {
        shown = cboCodePage->findData(PeerCodePage());
    }
    cboCodePage->setCurrentIndex(std::max(shown, 0));
}

void frmOptions::TakePeerOptions(Settings& settings) const
{
    if (cboCodePage->currentIndex() >= 0) {
        settings.PeerCodePage = cboCodePage->currentData().toString();
    }
}
