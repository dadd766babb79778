// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the contact tree, the own status panel and the session menus.
#pragma once

#include "ui/views/UinIndex.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class ImageList;
class PanelStatusBar;
class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

inline constexpr int OFFLINE_IMAGE = 1;
inline constexpr int ONLINE_IMAGE = 2;
// Online, but not for everyone: an emblem on the online picture.
inline constexpr int AWAY_IMAGE = 3; // away, extended away
inline constexpr int BUSY_IMAGE = 4; // occupied, do not disturb
inline constexpr int FREE_IMAGE = 5; // free for chat

// The picture for a status as a server sends it: -1 offline, otherwise the status flags,
// the strongest of them deciding.
int StatusPicture(std::int32_t status);
// The status in words: its name, or the name of its strongest flag for a combination.
QString StatusText(std::int32_t status);

class frmICQMain : public QMainWindow
{
    Q_OBJECT

public:
    // The open main window, or nullptr.
    static frmICQMain* Instance();

    QTreeWidget* ContactTree() const { return tvwContact; }
    QString StatusPanelText() const;
    void SetStatusPanelText(const QString& text);

    // Appends a top-level node; pictures are 1-based into imgList. The node's UIN is the
    // number its text starts with.
    QTreeWidgetItem* AppendContact(const QString& text, int picture);
    // Appends an offline node for this UIN, showing the nickname when there is one; a saved
    // contact's node can be renamed and removed.
    QTreeWidgetItem* AppendContact(std::int32_t uin, const QString& nickname, bool saved);
    void SetPicture(QTreeWidgetItem* node, int picture) const;
    // The picture for the status, and the status in the node's tooltip and description.
    void SetStatus(QTreeWidgetItem* node, std::int32_t status) const;
    // Only the nodes of saved contacts.
    void RenameContact(std::int32_t uin, const QString& nickname);
    void RemoveContact(std::int32_t uin);
    // The picture a node shows; 0 when it shows none of imgList's.
    static int Picture(const QTreeWidgetItem* node);
    // Every top-level node whose text starts with this number, however it came into the tree.
    // Valid until the tree's nodes or their texts change.
    const std::vector<QTreeWidgetItem*>& ContactNodes(std::int32_t uin) const;
    // The status the UIN's node shows; -1 (offline) when it has none.
    std::int32_t ContactStatus(std::int32_t uin) const;
    // A saved contact's nickname as its node shows it; empty when it has none.
    QString Nickname(std::int32_t uin) const;
    // File > Login offers Login while disconnected and Logout otherwise, also while an
    // attempt to log in again waits; Reconnect Now shows only then.
    void ShowConnectionState(std::int32_t state);
    // A line about the connection stands over the own status until it is empty again.
    void ShowNotice(const QString& notice);
    // The UIN's nodes in bold while it has unread messages.
    void ShowUnread(std::int32_t uin, bool unread);

    ~frmICQMain() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend void OpenMainWindow();

    frmICQMain();

    void BuildMenus();
    // The contact menu of a node: at the mouse, or under the node for the keyboard.
    void ShowContactMenu(QTreeWidgetItem* node, const QPoint& at);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnLogin();
    void OnClose();
    void OnStatus(std::int32_t code);

    // The index behind ContactNodes, kept in step with the tree's own changes.
    void IndexRows(int first, int last);
    void UnindexRows(int first, int last);
    void IndexNode(QTreeWidgetItem* node);
    void UnindexNode(const QTreeWidgetItem* node);
    void RebuildIndex();

    ImageList* imgList = nullptr;
    QTreeWidget* tvwContact = nullptr;
    PanelStatusBar* StatusBar = nullptr;
    QAction* mnuLogin = nullptr;
    QAction* mnuReconnect = nullptr;
    QPointer<QMenu> mnuContact;
    QString statusText_;
    QString notice_;
    std::vector<std::pair<QAction*, std::int32_t>> statusActions;
    bool ending = false;
    UinIndex nodesByUin;
    std::unordered_map<const QTreeWidgetItem*, std::int32_t> uinOfNode;

    static QPointer<frmICQMain> instance;
};
