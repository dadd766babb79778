// SPDX-License-Identifier: GPL-3.0-or-later
// Defaults, the local address, and the main window's load.
#include "ui/toolkit/UI_Client.h"
#include "protocol/session/modNotify.h"

#include "messaging/PeerText.h"

#include "profile/ContactStore.h"
#include "profile/Settings.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmICQMain.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

constexpr double CONTACT_UIN_RANGE = 100663296.0;

std::int32_t ContactUinFromDraw(double r)
{
    const double uin = std::floor(r * CONTACT_UIN_RANGE);
    if (!(uin >= 0.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min(uin, CONTACT_UIN_RANGE - 1.0));
}

std::unique_ptr<ContactStore> savedContacts;
// Saved in Options during the session, taken in at the next login.
std::optional<Settings> pendingSettings;

bool StoreFailed(const ContactStore& store, const QString& what)
{
    ShowMessage(QStringLiteral("%1 could not be saved: %2").arg(what, store.Error()), QString(),
                true);
    return false;
}

} // namespace

void ApplySettings(const Settings& settings)
{
    Hub().SetSavedServer(settings.ServerHost, settings.ServerPort);
}

void SettingsChanged(const Settings& settings)
{
    pendingSettings = settings;
}

void ApplySettingsAtLogin()
{
    if (!pendingSettings) {
        return;
    }
    const Settings settings = *pendingSettings;
    pendingSettings.reset();
    ApplySettings(settings);
    ClientSession& session = Hub();
    session.UseConfiguredServer();
    if (session.State().GeneratedContactsUsed != settings.ShowGeneratedContacts) {
        session.UseGeneratedContacts(settings.ShowGeneratedContacts);
        FillContactTree();
    }
}

ContactStore* SavedContacts()
{
    return savedContacts.get();
}

void CloseProfile()
{
    Conversations::Get().CloseHistory();
    savedContacts.reset();
    ForgetContactCodePages();
    Hub().ForgetAddedContacts();
    pendingSettings.reset();
}

void OpenSavedContacts(std::int32_t ownUin)
{
    if (savedContacts && savedContacts->OwnUin() == ownUin) {
        return;
    }
    savedContacts = std::make_unique<ContactStore>(ownUin);
    static const bool closedWithTheApplication = [] {
        // Qt's SQL registry is gone by the time static objects end, and it closes its
        // connections in a routine of its own, made at the first one. Routines run the last
        // made first, so this one, made after it, closes the profile while they still work:
        // the history's last writes are committed and its statements finalized.
        qAddPostRoutine(CloseProfile);
        return true;
    }();
    (void)closedWithTheApplication;
    Hub().ForgetAddedContacts();
    Conversations::Get().OpenHistory(ownUin);
    if (const HistoryStore* history = Conversations::Get().History(); !history->IsOpen()) {
        ShowMessage(QStringLiteral("The message history could not be opened: %1. New messages "
                                   "are kept until you quit.")
                        .arg(history->Error()),
                    QString(), true);
    }
    if (!savedContacts->IsOpen()) {
        ShowMessage(QStringLiteral("The saved contacts could not be opened: %1")
                        .arg(savedContacts->Error()),
                    QString(), true);
        return;
    }
    ForgetContactCodePages();
    for (const SavedContact& contact : savedContacts->Contacts()) {
        Hub().AddContact(contact.Uin);
        SetContactCodePage(contact.Uin, contact.CodePage);
    }
}

bool AddSavedContact(std::int32_t uin, const QString& nickname)
{
    // A store that cannot take it loses the contact at the end of the run, not now.
    const bool saved = savedContacts && savedContacts->Add(uin, nickname);
    if (!saved) {
        ShowMessage(QStringLiteral("%1 is in the list for this session, but could not be saved: %2")
                        .arg(uin)
                        .arg(savedContacts ? savedContacts->Error()
                                           : QStringLiteral("no contacts file is open")),
                    QString(), true);
    }
    Hub().AddContact(uin);
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->AppendContact(uin, nickname, saved);
    }
    if (Hub().State().ConnectionState == Connected) {
        SendAddToList(uin);
    }
    return true;
}

bool RenameSavedContact(std::int32_t uin, const QString& nickname)
{
    if (!savedContacts || !savedContacts->Rename(uin, nickname)) {
        return savedContacts ? StoreFailed(*savedContacts, QStringLiteral("The nickname")) : false;
    }
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->RenameContact(uin, nickname);
    }
    return true;
}

bool RemoveSavedContact(std::int32_t uin)
{
    if (!savedContacts || !savedContacts->Remove(uin)) {
        return savedContacts ? StoreFailed(*savedContacts, QStringLiteral("The removal")) : false;
    }
    Hub().RemoveContact(uin);
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->RemoveContact(uin);
    }
    return true;
}

bool SetSavedContactCodePage(std::int32_t uin, const QString& codePage)
{
    if (!savedContacts || !savedContacts->SetCodePage(uin, codePage)) {
        return savedContacts ? StoreFailed(*savedContacts, QStringLiteral("The code page")) : false;
    }
    SetContactCodePage(uin, codePage);
    if (frmConversation* window = frmConversation::Find(uin)) {
        window->ShowContactCodePage();
    }
    return true;
}

bool InContactList(std::int32_t uin)
{
    const ClientState& state = Hub().State();
    if (std::find(state.AddedContacts.begin(), state.AddedContacts.end(), uin) !=
        state.AddedContacts.end()) {
        return true;
    }
    if (state.GeneratedContactsUsed && std::find(state.ContactList.begin(), state.ContactList.end(),
                                                 uin) != state.ContactList.end()) {
        return true;
    }
    const frmICQMain* window = frmICQMain::Instance();
    return window != nullptr && !window->ContactNodes(uin).empty();
}

void ApplyDefaults()
{
    ReadLocalAddress();
    ClientSession& session = Hub();
    session.UseConfiguredServer();
    session.ResetOwnStatus();
    SeedRandomFromClock();
    ContactListArray contacts{};
    for (std::int32_t& uin : contacts) {
        uin = ContactUinFromDraw(NextRandom());
    }
    session.SetGeneratedContacts(contacts);
}

void ReadLocalAddress()
{
    // The first IPv4 address of an interface that is up; loopback when there is none.
    std::string address = "127.0.0.1";
    bool found = false;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                address = ip.toString().toStdString();
                found = true;
                break;
            }
        }
        if (found) {
            break;
        }
    }
    // The address object is never bound, so the port it reports, and the login sends, is 0.
    Hub().SetLocalAddress(address);
}

void OpenMainWindow()
{
    if (frmICQMain::instance) {
        return;
    }
    auto* window = new frmICQMain;
    frmICQMain::instance = window;
    window->show();
    SetOuterSize(window, QSize(Twips(3120), Twips(4500)));
    ApplyDefaults();
    FillContactTree();
}

void FillContactTree()
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    const ClientState& state = Hub().State();
    window->setWindowTitle(QString::number(state.Session.Uin));
    // Filled again after another login or other settings: only what they say stands in it.
    window->ContactTree()->clear();
    if (state.GeneratedContactsUsed) {
        for (const std::int32_t uin : state.ContactList) {
            window->AppendContact(QString::number(uin), OFFLINE_IMAGE);
        }
    }
    if (savedContacts) {
        for (const SavedContact& contact : savedContacts->Contacts()) {
            window->AppendContact(contact.Uin, contact.Nickname, true);
        }
    }
    // Added during this run and not saved: added before a store could take them.
    for (const std::int32_t uin : state.AddedContacts) {
        if (window->ContactNodes(uin).empty()) {
            window->AppendContact(uin, QString(), false);
        }
    }
    const Conversations& conversations = Conversations::Get();
    if (conversations.Options().BoldUnread) {
        for (const std::int32_t uin : conversations.UnreadPeers()) {
            window->ShowUnread(uin, true);
        }
    }
}
