// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmICQMain.h"
#include "protocol/session/modNotify.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/HistoryNotice.h"
#include "ui/windows/TrayIcon.h"
#include "ui/windows/frmAddContact.h"
#include "ui/windows/frmConversation.h"
#include "ui/windows/frmHistory.h"
#include "ui/windows/frmListsManager.h"
#include "ui/windows/frmMessageSend.h"
#include "ui/windows/frmOptions.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>

QPointer<frmICQMain> frmICQMain::instance;

namespace {

QAction* AddItem(QMenu* menu, const char* name, const char* caption, bool enabled)
{
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setObjectName(QString::fromLatin1(name));
    item->setEnabled(enabled);
    return item;
}

void AddSeparator(QMenu* menu, const char* name)
{
    menu->addSeparator()->setObjectName(QString::fromLatin1(name));
}

QMenu* AddMenu(QMenu* parentMenu, QMenuBar* bar, const char* name, const char* caption)
{
    const QString text = QString::fromLatin1(caption);
    QMenu* menu = parentMenu ? parentMenu->addMenu(text) : bar->addMenu(text);
    menu->setObjectName(QString::fromLatin1(name));
    menu->menuAction()->setObjectName(QString::fromLatin1(name));
    ChooseSoleAccessKeys(menu);
    return menu;
}

QString AboutText()
{
    // An IPv6 address is bracketed, so its colons do not read as the port's.
    const QString host =
        Hub().State().ConfiguredServerHost.contains(QLatin1Char(':'))
            ? QLatin1Char('[') + Hub().State().ConfiguredServerHost + QLatin1Char(']')
            : Hub().State().ConfiguredServerHost;
    return QStringLiteral("%1 %2\nAn ICQ protocol version 5 client.\nLicence: GPL-3.0-or-later\n"
                          "Server: %3:%4")
        .arg(ProgramName(), QStringLiteral(QUILVANE_VERSION), host)
        .arg(Hub().State().ConfiguredServerPort);
}

// Hundreds of pictures can change in a second when contacts come online together. A picture
// change costs the view nothing but a repaint of the visible rows, at most every REFRESH_MS,
// instead of the item view's own bookkeeping per change and a paint at every event-loop turn.
class ContactTreeWidget final : public QTreeWidget
{
public:
    static constexpr int REFRESH_MS = 40;

    explicit ContactTreeWidget(QWidget* parent) : QTreeWidget(parent)
    {
        repaint_.setSingleShot(true);
        repaint_.setInterval(REFRESH_MS);
        connect(&repaint_, &QTimer::timeout, viewport(), [this] { viewport()->update(); });
    }

    // A contact node answers for its picture itself: a new one only needs the repaint.
    void PictureChanged(const QTreeWidgetItem* node)
    {
        if (repaint_.isActive()) {
            return;
        }
        const QModelIndex index = indexFromItem(node);
        if (MayBeVisible(index, index)) {
            repaint_.start();
        }
    }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override
    {
        // Every node is one line with a 16-pixel picture in uniform rows, so a new picture
        // changes no size and no layout; anything else goes the usual way.
        const bool picturesOnly =
            !roles.isEmpty() && std::all_of(roles.begin(), roles.end(),
                                            [](int role) { return role == Qt::DecorationRole; });
        if (!picturesOnly) {
            QTreeWidget::dataChanged(topLeft, bottomRight, roles);
            return;
        }
        if (!repaint_.isActive() && MayBeVisible(topLeft, bottomRight)) {
            repaint_.start();
        }
    }

private:
    bool MayBeVisible(const QModelIndex& topLeft, const QModelIndex& bottomRight) const
    {
        if (!isVisible()) {
            return false;
        }
        if (topLeft.parent().isValid()) {
            return true; // a child node: not worth working out
        }
        const QModelIndex first = indexAt(QPoint(0, 0));
        if (!first.isValid()) {
            return false; // nothing at the top: no row is shown
        }
        if (first.parent().isValid()) {
            return true;
        }
        const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
        const int lastRow =
            last.isValid() && !last.parent().isValid() ? last.row() : topLevelItemCount() - 1;
        return bottomRight.row() >= first.row() && topLeft.row() <= lastRow;
    }

    QTimer repaint_;
};

constexpr int UIN_ROLE = Qt::UserRole;
constexpr int SAVED_ROLE = Qt::UserRole + 1; // the user saved it: it can be renamed, removed
constexpr int CONTACT_NODE = QTreeWidgetItem::UserType + 1;

// A contact's node. Its status in words is worked out when asked for, so a status notice
// costs the tree one picture change and nothing more.
class ContactNode final : public QTreeWidgetItem
{
public:
    explicit ContactNode(const QString& text) : QTreeWidgetItem(QStringList{text}, CONTACT_NODE) {}

    void SetStatus(std::int32_t status) { status_ = status; }
    std::int32_t Status() const { return status_; }
    // The picture (0: none), kept here rather than in the item's values: a change costs no
    // round of the model's change signal, which hundreds of notices a second would pay.
    int Picture() const { return picture_; }
    void SetPicture(int picture, const QIcon& icon)
    {
        picture_ = picture;
        icon_ = icon;
    }

    void setData(int column, int role, const QVariant& value) override
    {
        if (column == 0 && role == Qt::DecorationRole) {
            SetPicture(0, QIcon()); // a picture set the usual way is the item's again
        }
        QTreeWidgetItem::setData(column, role, value);
    }

    QVariant data(int column, int role) const override
    {
        if (column == 0 && (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)) {
            const QVariant uin = QTreeWidgetItem::data(0, UIN_ROLE);
            const QString status = StatusText(status_);
            return uin.isValid() ? QStringLiteral("UIN %1, %2").arg(uin.toInt()).arg(status)
                                 : status;
        }
        if (column == 0 && role == Qt::DecorationRole && picture_ != 0) {
            return icon_;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    std::int32_t status_ = -1;
    int picture_ = 0;
    QIcon icon_;
};

} // namespace

namespace {

// Servers combine flags (do not disturb comes as 0x13, with away and occupied set): the first
// flag in this order that a status holds decides its picture and, without a name of its own,
// its words.
struct StatusFlag
{
    std::int32_t mask;
    int picture;
    std::int32_t named; // the status whose name it takes
};
constexpr StatusFlag STATUS_FLAGS[] = {
    {0x02, BUSY_IMAGE, 19}, {0x10, BUSY_IMAGE, 17}, {0x04, AWAY_IMAGE, 5},
    {0x01, AWAY_IMAGE, 1},  {0x20, FREE_IMAGE, 32}, {0x100, ONLINE_IMAGE, 256},
};

const StatusFlag* StrongestFlag(std::int32_t status)
{
    for (const StatusFlag& flag : STATUS_FLAGS) {
        if ((status & flag.mask) != 0) {
            return &flag;
        }
    }
    return nullptr;
}

} // namespace

int StatusPicture(std::int32_t status)
{
    if (status == -1) {
        return OFFLINE_IMAGE;
    }
    const StatusFlag* flag = StrongestFlag(status);
    return flag != nullptr ? flag->picture : ONLINE_IMAGE;
}

QString StatusText(std::int32_t status)
{
    std::string name = StatusName(status);
    if (name.empty()) {
        const StatusFlag* flag = StrongestFlag(status);
        name = StatusName(flag != nullptr ? flag->named : 0);
    }
    return QString::fromLatin1(name.c_str());
}

frmICQMain* frmICQMain::Instance()
{
    return instance.data();
}

frmICQMain::frmICQMain()
{
    setObjectName(QStringLiteral("frmICQMain"));
    setWindowTitle(ProgramName());
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    imgList = new ImageList(this);
    imgList->setObjectName(QStringLiteral("imgList"));
    imgList->Add(QIcon(QStringLiteral(":/icons/offline.svg")));     // OFFLINE_IMAGE
    imgList->Add(QIcon(QStringLiteral(":/icons/online.svg")));      // ONLINE_IMAGE
    imgList->Add(QIcon(QStringLiteral(":/icons/online-away.svg"))); // AWAY_IMAGE
    imgList->Add(QIcon(QStringLiteral(":/icons/online-busy.svg"))); // BUSY_IMAGE
    imgList->Add(QIcon(QStringLiteral(":/icons/online-free.svg"))); // FREE_IMAGE

    tvwContact = new ContactTreeWidget(this);
    tvwContact->setObjectName(QStringLiteral("tvwContact"));
    tvwContact->setHeaderHidden(true);
    tvwContact->setRootIsDecorated(false);
    tvwContact->setColumnCount(1);
    tvwContact->setIconSize(QSize(16, 16));
    // Every node is one line and one 16-pixel picture; with this the view does not lay out a
    // node's text again each time its picture changes.
    tvwContact->setUniformRowHeights(true);
    // The central widget keeps the tree filling the inner area above the status bar.
    setCentralWidget(tvwContact);
    AddMessageNotices(this);
    // A notice looks its UIN up here instead of reading every node's text.
    QAbstractItemModel* model = tvwContact->model();
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) {
                    IndexRows(first, last);
                }
            });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid()) {
                    UnindexRows(first, last);
                }
            });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) {
                const bool text = roles.isEmpty() || roles.contains(Qt::DisplayRole) ||
                                  roles.contains(Qt::EditRole) || roles.contains(UIN_ROLE);
                if (text && !topLeft.parent().isValid() && topLeft.column() == 0) {
                    UnindexRows(topLeft.row(), bottomRight.row());
                    IndexRows(topLeft.row(), bottomRight.row());
                }
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { RebuildIndex(); });
    // Double-click or Enter on a contact: its conversation.
    connect(tvwContact, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* node) {
        const auto uin = uinOfNode.find(node);
        if (uin != uinOfNode.end() && uin->second > 0 &&
            Conversations::Get().History() != nullptr) {
            frmConversation::Open(uin->second);
        }
    });

    // The contact menu: right-click, the Menu key, Shift+F10.
    tvwContact->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvwContact, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A request while the menu is open (a platform that also asks after the Menu key)
        // opens no second one.
        QTreeWidgetItem* node = tvwContact->itemAt(at);
        if (node != nullptr && !(mnuContact && mnuContact->isVisible())) {
            tvwContact->setCurrentItem(node);
            ShowContactMenu(node, tvwContact->viewport()->mapToGlobal(at));
        }
    });
    tvwContact->installEventFilter(this);
    SelectFromFirstArrowKey(tvwContact);

    StatusBar = new PanelStatusBar(1, this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(Twips(300));
    statusText_ = QStringLiteral("OFFLINE");
    StatusBar->SetPanelText(1, statusText_);
    setStatusBar(StatusBar);

    BuildMenus();
    ShowConnectionState(Hub().State().ConnectionState);
    NameControlsForAccessibility(
        this, {{"tvwContact", "Contact list", "Your contacts, each with its status"},
               {"StatusBar", "Own status", "Your status, or what the connection is doing"}});
    resize(Twips(3120), Twips(4500));
    FitOnScreen(this);
}

frmICQMain::~frmICQMain()
{
    // The tree outlives the index while the base class tears the children down.
    disconnect(tvwContact->model(), nullptr, this, nullptr);
    if (instance == this) {
        instance = nullptr;
    }
}

void frmICQMain::BuildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* mnuFile = AddMenu(nullptr, bar, "mnuFile", "&File");
    AddItem(mnuFile, "mnuNew", "&New", false);
    AddItem(mnuFile, "mnuOpen", "&Open", false);
    AddItem(mnuFile, "mnuSaveAs", "&Save As...", false);
    AddSeparator(mnuFile, "sep00");
    mnuLogin = AddItem(mnuFile, "mnuLogin", "&Login", true);
    connect(mnuLogin, &QAction::triggered, this, &frmICQMain::OnLogin);
    // Shown only while the client waits to log in again after a lost connection.
    mnuReconnect = AddItem(mnuFile, "mnuReconnect", "&Reconnect Now", true);
    mnuReconnect->setVisible(false);
    connect(mnuReconnect, &QAction::triggered, this, [] { ReconnectNow(); });
    QMenu* mnuStatus = AddMenu(mnuFile, nullptr, "mnuStatus", "My &Status");
    // The own status as the panel shows it is the one checked; none while offline.
    auto* statusGroup = new QActionGroup(mnuStatus);
    statusGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    struct StatusItem
    {
        const char* name;
        const char* caption;
        std::int32_t code;
    };
    static constexpr StatusItem statusItems[] = {
        {"mnuStatusOnline", "&Online", 0},  {"mnuStatusInvisible", "&Invisible", 256},
        {"mnuStatusAway", "&Away", 1},      {"mnuStatusNA", "&Extended Away", 5},
        {"mnuStatusOccupied", "&Busy", 17}, {"mnuStatusDND", "&Do Not Disturb", 19},
    };
    for (const StatusItem& status : statusItems) {
        QAction* item = AddItem(mnuStatus, status.name, status.caption, true);
        item->setCheckable(true);
        statusGroup->addAction(item);
        const std::int32_t code = status.code;
        statusActions.emplace_back(item, code);
        connect(item, &QAction::triggered, this, [this, code] { OnStatus(code); });
    }
    AddSeparator(mnuFile, "sep2");
    AddItem(mnuFile, "mnuOpenRecvFolder", "Open &Received Files folder", false);
    AddItem(mnuFile, "mnuProperties", "&Properties", false);
    AddSeparator(mnuFile, "sep3a");
    QAction* mnuClose = AddItem(mnuFile, "mnuClose", "&Close", true);
    mnuClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(mnuClose, &QAction::triggered, this, &frmICQMain::OnClose);

    QMenu* mnuSend = AddMenu(nullptr, bar, "mnuSend", "&Contacts");
    // A placeholder in the first version; the saved contacts made it real.
    QAction* muListManager = AddItem(mnuSend, "muListManager", "&Lists Manager", true);
    connect(muListManager, &QAction::triggered, this, [] { frmListsManager::Open(); });
    AddItem(mnuSend, "mnuSearch", "&Search User", false);
    AddItem(mnuSend, "mnuViewProfile", "View &Profile", false);
    QAction* mnuAddContact = AddItem(mnuSend, "mnuAddContact", "&Add User", true);
    connect(mnuAddContact, &QAction::triggered, this, [] { frmAddContact::Open(); });
    AddSeparator(mnuSend, "sep");
    QAction* mnuSendMessage = AddItem(mnuSend, "mnuSendMessage", "Send &Message", true);
    connect(mnuSendMessage, &QAction::triggered, this, [] { frmMessageSend::Open(); });
    QAction* mnuSendURL = AddItem(mnuSend, "mnuSendURL", "Send &Web URL", true);
    connect(mnuSendURL, &QAction::triggered, this, [] { frmMessageSend::Open(); });
    AddItem(mnuSend, "mnuSendFile", "Send &File", false);
    AddItem(mnuSend, "mnuSendChat", "Request &Chat", false);
    AddItem(mnuSend, "mnuSendEmail", "Send E-&Mail", false);
    AddSeparator(mnuSend, "sepHistory");
    QAction* mnuHistory = AddItem(mnuSend, "mnuHistory", "&History", true);
    connect(mnuHistory, &QAction::triggered, this, [] { frmHistory::Open(); });

    QMenu* mnuTools = AddMenu(nullptr, bar, "mnuTools", "&Tools");
    AddItem(mnuTools, "mnuCheckMail", "Check E-mail", false);
    AddSeparator(mnuTools, "sep6");
    // A placeholder in the first version; the profile's settings made it real.
    QAction* mnuOptions = AddItem(mnuTools, "mnuOptions", "&Options", true);
    connect(mnuOptions, &QAction::triggered, this, [] { frmOptions::Open(); });
    // Where the debug window comes back when it does not open at start.
    QAction* mnuDebugWindow = AddItem(mnuTools, "mnuDebugWindow", "&Debug Window", true);
    connect(mnuDebugWindow, &QAction::triggered, this, [] { ShowDebugWindow(); });

    QMenu* mnuHelp = AddMenu(nullptr, bar, "mnuHelp", "&Help");
    QAction* mnuAbout = AddItem(mnuHelp, "mnuAbout", "&About", true);
    connect(mnuAbout, &QAction::triggered, this,
            [] { ShowMessage(AboutText(), QStringLiteral("About ") + ProgramName()); });
}

bool frmICQMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != tvwContact || event->type() != QEvent::KeyPress) {
        return QMainWindow::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool menuKey = (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier) ||
                         (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
    QTreeWidgetItem* node = tvwContact->currentItem();
    if (!menuKey || node == nullptr) {
        return QMainWindow::eventFilter(watched, event);
    }
    const QRect row = tvwContact->visualItemRect(node);
    ShowContactMenu(node, tvwContact->viewport()->mapToGlobal(row.bottomLeft()));
    return true;
}

void frmICQMain::ShowContactMenu(QTreeWidgetItem* node, const QPoint& at)
{
    const auto found = uinOfNode.find(node);
    if (found == uinOfNode.end() || found->second <= 0) {
        return;
    }
    const std::int32_t uin = found->second;
    const bool saved = node->data(0, SAVED_ROLE).toBool();
    delete mnuContact.data();
    mnuContact = new QMenu(this);
    QMenu* menu = mnuContact.data();
    menu->setObjectName(QStringLiteral("mnuContact"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    ChooseSoleAccessKeys(menu);

    QAction* open = AddItem(menu, "mnuContactOpen", "&Open Conversation",
                            Conversations::Get().History() != nullptr);
    menu->setDefaultAction(open);
    connect(open, &QAction::triggered, this, [uin] { frmConversation::Open(uin); });
    connect(AddItem(menu, "mnuContactSendMessage", "Send &Message", true), &QAction::triggered,
            this, [uin] { frmMessageSend::OpenFor(uin, false); });
    connect(AddItem(menu, "mnuContactSendURL", "Send &Web URL", true), &QAction::triggered, this,
            [uin] { frmMessageSend::OpenFor(uin, true); });
    AddSeparator(menu, "sepContact");
    // Only a saved contact has a nickname and a code page of its own to keep.
    connect(AddItem(menu, "mnuContactRename", "&Rename...", saved), &QAction::triggered, this,
            [uin] { frmListsManager::OpenToRename(uin); });
    connect(AddItem(menu, "mnuContactRemove", "Remo&ve", saved), &QAction::triggered, this,
            [uin] { RemoveSavedContact(uin); });
    connect(AddItem(menu, "mnuContactCopyUin", "&Copy UIN", true), &QAction::triggered, this,
            [uin] { QGuiApplication::clipboard()->setText(QString::number(uin)); });
    QMenu* pages = AddMenu(menu, nullptr, "mnuContactCodePage", "Code &Page");
    pages->menuAction()->setEnabled(saved);
    auto* group = new QActionGroup(pages);
    const QString current = ContactCodePage(uin);
    const auto addPage = [&](const QString& caption, const QString& name) {
        QAction* item = pages->addAction(caption);
        item->setCheckable(true);
        item->setChecked(name == current);
        group->addAction(item);
        connect(item, &QAction::triggered, this,
                [uin, name] { SetSavedContactCodePage(uin, name); });
    };
    addPage(QStringLiteral("As in Options"), QString());
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        addPage(QString::fromLatin1(offered.caption), QString::fromLatin1(offered.name));
    }
    menu->popup(at);
}

QString frmICQMain::StatusPanelText() const
{
    return StatusBar->PanelText(1);
}

void frmICQMain::ShowNotice(const QString& notice)
{
    notice_ = notice;
    StatusBar->SetPanelText(1, notice_.isEmpty() ? statusText_ : notice_);
}

void frmICQMain::ShowUnread(std::int32_t uin, bool unread)
{
    for (QTreeWidgetItem* node : ContactNodes(uin)) {
        QFont font = node->font(0);
        if (font.bold() != unread) {
            font.setBold(unread);
            node->setFont(0, font);
        }
    }
}

void frmICQMain::SetStatusPanelText(const QString& text)
{
    statusText_ = text;
    StatusBar->SetPanelText(1, notice_.isEmpty() ? statusText_ : notice_);
    for (const auto& [item, code] : statusActions) {
        item->setChecked(QString::fromLatin1(StatusName(code).c_str()) == text);
    }
    UpdateTrayIcon();
}

QTreeWidgetItem* frmICQMain::AppendContact(const QString& text, int picture)
{
    auto* node = new ContactNode(text);
    SetPicture(node, picture);
    tvwContact->addTopLevelItem(node);
    return node;
}

QTreeWidgetItem* frmICQMain::AppendContact(std::int32_t uin, const QString& nickname, bool saved)
{
    auto* node = new ContactNode(nickname.isEmpty() ? QString::number(uin) : nickname);
    // Set before the node joins the tree, so the index reads the UIN, not the text.
    node->setData(0, UIN_ROLE, uin);
    if (saved) {
        node->setData(0, SAVED_ROLE, true);
    }
    SetPicture(node, OFFLINE_IMAGE);
    tvwContact->addTopLevelItem(node);
    return node;
}

void frmICQMain::SetStatus(QTreeWidgetItem* node, std::int32_t status) const
{
    if (node->type() == CONTACT_NODE) {
        static_cast<ContactNode*>(node)->SetStatus(status);
    }
    SetPicture(node, StatusPicture(status));
}

void frmICQMain::RenameContact(std::int32_t uin, const QString& nickname)
{
    // Copied: a new text changes the index the list comes from.
    const std::vector<QTreeWidgetItem*> nodes = ContactNodes(uin);
    for (QTreeWidgetItem* node : nodes) {
        if (node->data(0, SAVED_ROLE).toBool()) {
            node->setText(0, nickname.isEmpty() ? QString::number(uin) : nickname);
        }
    }
}

void frmICQMain::RemoveContact(std::int32_t uin)
{
    const std::vector<QTreeWidgetItem*> nodes = ContactNodes(uin);
    for (QTreeWidgetItem* node : nodes) {
        if (node->data(0, SAVED_ROLE).toBool()) {
            delete node;
        }
    }
}

void frmICQMain::SetPicture(QTreeWidgetItem* node, int picture) const
{
    if (node->type() == CONTACT_NODE) {
        auto* contact = static_cast<ContactNode*>(node);
        const int shown = picture >= 1 && picture <= imgList->Count() ? picture : 0;
        if (contact->Picture() == shown) {
            return;
        }
        contact->SetPicture(shown, imgList->Picture(shown));
        if (node->treeWidget() == tvwContact) {
            static_cast<ContactTreeWidget*>(tvwContact)->PictureChanged(node);
        }
        return;
    }
    const QIcon icon = imgList->Picture(picture);
    // A status change between online states keeps the picture: the view need not hear of it.
    if (node->icon(0).cacheKey() == icon.cacheKey()) {
        return;
    }
    node->setIcon(0, icon);
}

int frmICQMain::Picture(const QTreeWidgetItem* node)
{
    // The icon itself says which picture it is, so a change is one edit of the node.
    const frmICQMain* window = Instance();
    const qint64 shown = node->icon(0).cacheKey();
    for (int picture = 1; window != nullptr && picture <= window->imgList->Count(); ++picture) {
        if (window->imgList->Picture(picture).cacheKey() == shown) {
            return picture;
        }
    }
    return 0;
}

std::int32_t frmICQMain::ContactStatus(std::int32_t uin) const
{
    for (const QTreeWidgetItem* node : ContactNodes(uin)) {
        if (node->type() == CONTACT_NODE) {
            return static_cast<const ContactNode*>(node)->Status();
        }
    }
    return -1;
}

QString frmICQMain::Nickname(std::int32_t uin) const
{
    for (const QTreeWidgetItem* node : ContactNodes(uin)) {
        if (node->data(0, SAVED_ROLE).toBool() && node->text(0) != QString::number(uin)) {
            return node->text(0);
        }
    }
    return QString();
}

const std::vector<QTreeWidgetItem*>& frmICQMain::ContactNodes(std::int32_t uin) const
{
    static const std::vector<QTreeWidgetItem*> none;
    const UinIndex::Nodes* nodes = nodesByUin.Find(uin);
    return nodes != nullptr ? *nodes : none;
}

void frmICQMain::IndexRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (QTreeWidgetItem* node = tvwContact->topLevelItem(row)) {
            IndexNode(node);
        }
    }
}

void frmICQMain::UnindexRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (const QTreeWidgetItem* node = tvwContact->topLevelItem(row)) {
            UnindexNode(node);
        }
    }
}

void frmICQMain::IndexNode(QTreeWidgetItem* node)
{
    UnindexNode(node); // never listed twice
    const QVariant saved = node->data(0, UIN_ROLE);
    if (saved.isValid()) {
        const auto uin = static_cast<std::int32_t>(saved.toInt());
        uinOfNode[node] = uin;
        nodesByUin.Add(uin, node);
        return;
    }
    // Only a whole number in range can equal a UIN; any other text matches no notice.
    const double value = LeadingNumber(node->text(0));
    if (!(value >= INT32_MIN && value <= INT32_MAX) || value != std::floor(value)) {
        return;
    }
    const auto uin = static_cast<std::int32_t>(value);
    uinOfNode[node] = uin;
    nodesByUin.Add(uin, node);
}

void frmICQMain::UnindexNode(const QTreeWidgetItem* node)
{
    const auto it = uinOfNode.find(node);
    if (it == uinOfNode.end()) {
        return;
    }
    nodesByUin.Remove(it->second, node);
    uinOfNode.erase(it);
}

void frmICQMain::RebuildIndex()
{
    nodesByUin.Clear();
    uinOfNode.clear();
    IndexRows(0, tvwContact->topLevelItemCount() - 1);
}

void frmICQMain::closeEvent(QCloseEvent* event)
{
    if (!ending && TrayIcon() != nullptr && Settings::Load().KeepOnlineInTray) {
        // The session goes on; the tray brings the window back.
        event->ignore();
        hide();
        return;
    }
    if (!ending) {
        StopReconnecting();
        Disconnect();
    }
    // Notices that arrive while the window is being discarded must not reach it.
    if (instance == this) {
        instance = nullptr;
    }
    event->accept();
}

void frmICQMain::OnLogin()
{
    // The caption follows the state, so the item always does what it says.
    if (Hub().State().ConnectionState == Disconnected && !ReconnectPending()) {
        ApplySettingsAtLogin();
        ReadLocalAddress();
        WatchNetwork();
        UserLogin();
        return;
    }
    StopReconnecting();
    if (Hub().State().ConnectionState != Disconnected) {
        Disconnect();
    }
}

void frmICQMain::ShowConnectionState(std::int32_t state)
{
    const bool waiting = ReconnectPending();
    mnuLogin->setText(state == Disconnected && !waiting ? QStringLiteral("&Login")
                                                        : QStringLiteral("&Logout"));
    mnuReconnect->setVisible(waiting);
}

void frmICQMain::OnClose()
{
    StopReconnecting();
    if (Hub().State().ConnectionState == Connected) {
        Disconnect();
    }
    // Ending the program skips the close handler, so there is no second farewell.
    ending = true;
    QCoreApplication::exit(0);
}

void frmICQMain::OnStatus(std::int32_t code)
{
    SendStatusChange(code);
    SetStatusPanelText(FromLatin1(StatusName(code)));
}
