// SPDX-License-Identifier: GPL-3.0-or-later
// Tools > Options: the server, the remembered password and the generated contacts, saved in the
// settings file for the next login; the code page used with peers, in use from OK on.
#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
struct Settings;

class frmOptions : public QDialog
{
    Q_OBJECT

public:
    // Opens the dialog showing the saved settings; an open one is left as it is.
    static void Open();
    static frmOptions* Instance();

    // Why a password cannot be remembered on this desktop, empty when it can; asked at each
    // opening. Tests put their own in.
    static QString (*rememberPasswordUnavailableReason)();

    ~frmOptions() override;

    void done(int result) override;

private:
    frmOptions();

    void OnOK();

    QLabel* lblServerHost = nullptr;
    QLineEdit* txtServerHost = nullptr;
    QLabel* lblServerPort = nullptr;
    QLineEdit* txtServerPort = nullptr;
    QCheckBox* chkRememberPassword = nullptr;
    QLabel* lblRememberPassword = nullptr;
    QCheckBox* chkGeneratedContacts = nullptr;
    // The program's windows: the debug window at the next start, the tray at once.
    QCheckBox* chkDebugWindowAtStart = nullptr;
    QCheckBox* chkKeepOnlineInTray = nullptr;
    // Messages and how the user hears of them; these apply at once.
    QCheckBox* chkToConversation = nullptr;
    QCheckBox* chkTrayIcon = nullptr;
    QCheckBox* chkNotifications = nullptr;
    QCheckBox* chkAlertWindow = nullptr;
    QCheckBox* chkBoldUnread = nullptr;
    QScrollArea* scrOptions = nullptr;
    QLabel* lblNextLogin = nullptr;
    QDialogButtonBox* fraButtons = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    static QPointer<frmOptions> instance;

    // --- Peers: the code page used with peers ---
    void AddPeerOptions(QVBoxLayout* layout, const Settings& settings);
    void TakePeerOptions(Settings& settings) const;

    QGroupBox* fraPeers = nullptr;
    QLabel* lblCodePage = nullptr;
    QComboBox* cboCodePage = nullptr;
    QLabel* lblCodePageAtOnce = nullptr;
};
