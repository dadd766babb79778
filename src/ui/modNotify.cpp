/*
 * Turns protocol events into changes on the windows: a login result, one contact's status, all
 * contacts going offline, a received message. A successful login also sends the contact list, then
 * the visible and invisible lists, before the own status is shown. Main window changes are skipped
 * while it has no instance; a received message opens its window.
 */
#include "ui/modNotify.h"

#include "diagnostics/modDebug.h"
#include "session/modDeclaration.h"
#include "ui/WindowToolkit.h"
#include "ui/frmICQMain.h"
#include "ui/frmMessageRecv.h"

#include <QTreeWidget>

void ShowLoginOutcome(const std::string& text)
{
    if (!text.empty()) {
        ShowMessage(QStringLiteral("The following error has occured during login:\r\n\r\n") +
                        FromLatin1(text),
                    QStringLiteral("Login Error"), true);
        return;
    }
    SendContactList(UinList(ContactList.begin(), ContactList.end()));
    SendVisibleList(std::nullopt);
    SendInvisibleList(std::nullopt);
    if (frmICQMain* window = frmICQMain::Instance()) {
        window->SetStatusPanelText(FromLatin1(StatusName(OwnStatus)));
    }
}

void SetContactIcon(const UserStatusRecord& record)
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    // Only -1 means offline; every other status gets the same online picture.
    const int picture = record.Status == -1 ? OFFLINE_IMAGE : ONLINE_IMAGE;
    // A UIN may stand more than once; every node of it changes.
    for (QTreeWidgetItem* node : window->ContactNodes(record.Uin)) {
        window->SetPicture(node, picture);
    }
}

void SetAllContactsOffline()
{
    frmICQMain* window = frmICQMain::Instance();
    if (!window) {
        return;
    }
    // The loop below also stops at the tree's own count, so a list shorter than the limit is not
    // read past its end.
    QTreeWidget* tree = window->ContactTree();
    // Only the list's own nodes; contacts added during the run keep their picture.
    for (int i = 0; i <= CONTACT_LIST_LAST_INDEX && i < tree->topLevelItemCount(); ++i) {
        window->SetPicture(tree->topLevelItem(i), OFFLINE_IMAGE);
    }
    window->SetStatusPanelText(FromLatin1(StatusName(-1)));
}

void ShowReceivedMessage(const MessageRecord& message)
{
    frmMessageRecv::Open()->Show(message);
}
