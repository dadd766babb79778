#include "ui/frmICQMain.h"

#include "diagnostics/modDebug.h"
#include "send/UDPSend.h"
#include "session/modDeclaration.h"
#include "ui/UI_Client.h"
#include "ui/WindowToolkit.h"
#include "ui/frmAddContact.h"
#include "ui/frmMessageSend.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTreeWidget>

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
    return menu;
}

} // namespace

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
    imgList->Add(QIcon(QStringLiteral(":/icons/offline.svg"))); // OFFLINE_IMAGE
    imgList->Add(QIcon(QStringLiteral(":/icons/online.svg")));  // ONLINE_IMAGE

    tvwContact = new QTreeWidget(this);
    tvwContact->setObjectName(QStringLiteral("tvwContact"));
    tvwContact->setHeaderHidden(true);
    tvwContact->setRootIsDecorated(false);
    tvwContact->setColumnCount(1);
    tvwContact->setIconSize(QSize(16, 16));
    // The central widget keeps the tree filling the inner area above the status bar.
    setCentralWidget(tvwContact);

    StatusBar = new PanelStatusBar(1, this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(Twips(300));
    StatusBar->SetPanelText(1, QStringLiteral("OFFLINE"));
    setStatusBar(StatusBar);

    BuildMenus();
    resize(Twips(3120), Twips(4500));
}

frmICQMain::~frmICQMain()
{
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
    QMenu* mnuStatus = AddMenu(mnuFile, nullptr, "mnuStatus", "My &Status");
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
        const std::int32_t code = status.code;
        connect(item, &QAction::triggered, this, [this, code] { OnStatus(code); });
    }
    AddSeparator(mnuFile, "sep2");
    AddItem(mnuFile, "mnuOpenRecvFolder", "Open &Received Files folder", false);
    AddItem(mnuFile, "mnuProperties", "&Properties", false);
    AddSeparator(mnuFile, "sep3a");
    QAction* mnuClose = AddItem(mnuFile, "mnuClose", "&Close", true);
    connect(mnuClose, &QAction::triggered, this, &frmICQMain::OnClose);

    QMenu* mnuSend = AddMenu(nullptr, bar, "mnuSend", "&Contacts");
    AddItem(mnuSend, "muListManager", "&Lists Manager", false);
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

    QMenu* mnuTools = AddMenu(nullptr, bar, "mnuTools", "&Tools");
    AddItem(mnuTools, "mnuCheckMail", "Check E-mail", false);
    AddSeparator(mnuTools, "sep6");
    AddItem(mnuTools, "mnuOptions", "&Options", false);
}

QString frmICQMain::StatusPanelText() const
{
    return StatusBar->PanelText(1);
}

void frmICQMain::SetStatusPanelText(const QString& text)
{
    StatusBar->SetPanelText(1, text);
}

QTreeWidgetItem* frmICQMain::AppendContact(const QString& text, int picture)
{
    auto* node = new QTreeWidgetItem(tvwContact, QStringList{text});
    SetPicture(node, picture);
    return node;
}

void frmICQMain::SetPicture(QTreeWidgetItem* node, int picture) const
{
    node->setData(0, Qt::UserRole, picture);
    node->setIcon(0, imgList->Picture(picture));
}

int frmICQMain::Picture(const QTreeWidgetItem* node)
{
    return node->data(0, Qt::UserRole).toInt();
}

void frmICQMain::closeEvent(QCloseEvent* event)
{
    if (!ending) {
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
    if (mnuLogin->text() == QLatin1String("&Login")) {
        mnuLogin->setText(QStringLiteral("&Logout"));
        ReadLocalAddress();
        SendLogin();
    } else {
        mnuLogin->setText(QStringLiteral("&Login"));
        Disconnect();
    }
}

void frmICQMain::OnClose()
{
    if (ConnectionState == Connected) {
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
    window->setWindowTitle(QString::number(Session.Uin));
    for (const std::int32_t uin : ContactList) {
        window->AppendContact(QString::number(uin), OFFLINE_IMAGE);
    }
}
