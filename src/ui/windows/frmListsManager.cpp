// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmListsManager.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmICQMain.h"

#include "profile/ContactStore.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowToolkit.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Shows the saved contacts in a list and lets the user add, rename and remove them, in a single
// window that this pointer tracks. Adding, renaming and removing check the input, hand the change
// to the saved-contact functions, report it in the status bar and rebuild the list from the store
// through Refill. Refill keeps the selection by UIN and ends in OnSelectionChanged, which loads
// the nickname box when the selected UIN differs from shownUin. That comparison is what lets a
// half-typed nickname survive the rebuild done whenever the window is activated.
QPointer<frmListsManager> frmListsManager::instance;

namespace {

// This column also carries the UIN as a number under Qt::UserRole, which is what the code reads
// back instead of parsing the text.
constexpr int UIN_COLUMN = 0;
constexpr int NICKNAME_COLUMN = 1;

// Blanks around it dropped; empty means no nickname.
std::optional<QString> CheckedNickname(const QString& typed)
{
    // Trimmed before the checks, so blanks at either end do not count towards the length limit. An
    // empty optional means the text was refused; an optional holding an empty string is a valid
    // result.
    const QString nickname = typed.trimmed();
    if (!CheckedLatin1(nickname, QStringLiteral("The nickname"))) {
        return std::nullopt;
    }
    if (nickname.size() > NICKNAME_MAX_LENGTH) {
        ShowMessage(QStringLiteral("The nickname has %1 characters; a nickname can have at most "
                                   "%2. Please shorten it.")
                        .arg(nickname.size())
                        .arg(NICKNAME_MAX_LENGTH),
                    QString(), true);
        return std::nullopt;
    }
    return nickname;
}

} // namespace

frmListsManager* frmListsManager::Instance()
{
    return instance.data();
}

frmListsManager::frmListsManager()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmListsManager"));
    setWindowTitle(QStringLiteral("Lists Manager"));
    setWindowIcon(ProgramIcon());
    // Closing deletes the window, so the next opening starts with fresh fields and no selection.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* body = new QWidget(this);
    tvwSaved = Named<QTreeWidget>("tvwSaved", body);
    tvwSaved->setHeaderLabels({QStringLiteral("UIN"), QStringLiteral("Nickname")});
    tvwSaved->setRootIsDecorated(false);
    tvwSaved->setUniformRowHeights(true);
    tvwSaved->setSelectionMode(QAbstractItemView::SingleSelection);
    SelectFromFirstArrowKey(tvwSaved);
    tvwSaved->header()->setStretchLastSection(true);
    tvwSaved->setColumnWidth(UIN_COLUMN, Twips(1500));
    lblEmpty = Named<QLabel>("lblEmpty", body);
    lblEmpty->setWordWrap(true);

    // Made in the order they stand, which is the order Tab walks.
    fraSelected = Named<QGroupBox>("fraSelected", QStringLiteral("Selected contact"), body);
    txtNewNickname = Named<QLineEdit>("txtNewNickname", fraSelected);
    lblNewNickname = Named<QLabel>("lblNewNickname", QStringLiteral("Nic&kname:"), fraSelected);
    lblNewNickname->setBuddy(txtNewNickname);
    cmdRename = Named<QPushButton>("cmdRename", QStringLiteral("&Rename"), fraSelected);
    cmdRemove = Named<QPushButton>("cmdRemove", QStringLiteral("Re&move"), fraSelected);
    auto* selectedButtons = new QHBoxLayout;
    selectedButtons->addStretch(1);
    selectedButtons->addWidget(cmdRename);
    selectedButtons->addWidget(cmdRemove);
    auto* selectedLayout = new QGridLayout(fraSelected);
    selectedLayout->addWidget(lblNewNickname, 0, 0);
    selectedLayout->addWidget(txtNewNickname, 0, 1);
    selectedLayout->addLayout(selectedButtons, 1, 0, 1, 2);
    // Nothing is selected at first; OnSelectionChanged enables the group once a row is.
    fraSelected->setEnabled(false);

    fraAdd = Named<QGroupBox>("fraAdd", QStringLiteral("Add a contact"), body);
    txtUIN = Named<QLineEdit>("txtUIN", fraAdd);
    lblUIN = Named<QLabel>("lblUIN", QStringLiteral("&UIN:"), fraAdd);
    lblUIN->setBuddy(txtUIN);
    txtNickname = Named<QLineEdit>("txtNickname", fraAdd);
    lblNickname = Named<QLabel>("lblNickname", QStringLiteral("&Nickname:"), fraAdd);
    lblNickname->setBuddy(txtNickname);
    lblNicknameRule = Named<QLabel>(
        "lblNicknameRule",
        QStringLiteral("Up to %1 characters; leave it empty for none.").arg(NICKNAME_MAX_LENGTH),
        fraAdd);
    cmdAdd = Named<QPushButton>("cmdAdd", QStringLiteral("&Add"), fraAdd);
    auto* addLayout = new QGridLayout(fraAdd);
    addLayout->addWidget(lblUIN, 0, 0);
    addLayout->addWidget(txtUIN, 0, 1);
    addLayout->addWidget(lblNickname, 1, 0);
    addLayout->addWidget(txtNickname, 1, 1);
    addLayout->addWidget(lblNicknameRule, 2, 1);
    addLayout->addWidget(cmdAdd, 3, 1, Qt::AlignRight);

    cmdClose = Named<QPushButton>("cmdClose", QStringLiteral("&Close"), body);

    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addWidget(lblEmpty);
    bodyLayout->addWidget(tvwSaved, 1);
    bodyLayout->addWidget(fraSelected);
    bodyLayout->addWidget(fraAdd);
    bodyLayout->addWidget(cmdClose, 0, Qt::AlignRight);

    stBar = DockStatusBar(this, body);

    connect(tvwSaved, &QTreeWidget::itemSelectionChanged, this,
            &frmListsManager::OnSelectionChanged);
    connect(cmdAdd, &QPushButton::clicked, this, &frmListsManager::OnAdd);
    connect(txtUIN, &QLineEdit::returnPressed, this, &frmListsManager::OnAdd);
    connect(txtNickname, &QLineEdit::returnPressed, this, &frmListsManager::OnAdd);
    connect(cmdRename, &QPushButton::clicked, this, &frmListsManager::OnRename);
    connect(txtNewNickname, &QLineEdit::returnPressed, this, &frmListsManager::OnRename);
    connect(cmdRemove, &QPushButton::clicked, this, &frmListsManager::OnRemove);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);

    NameControlsForAccessibility(
        this, {{"tvwSaved", "Saved contacts", "Each saved contact's UIN and nickname"},
               {"txtNewNickname", "New nickname", "The selected contact's new nickname"}});
    // The smallest size is capped by the room on the screen, so that a small screen can still hold
    // the window.
    setMinimumSize(QSize(Twips(5400), Twips(6000)).boundedTo(RoomOnScreen(frmICQMain::Instance())));
    // Comes last because it uses the list, the empty-list label, the group and the nickname box
    // made above.
    Refill();
}

frmListsManager::~frmListsManager()
{
    // The tree, emptied as it goes, must not call back into a window that is half gone.
    tvwSaved->disconnect(this);
    // A closed window can still await deletion when a new one has opened; its destructor must not
    // clear the pointer to the new one.
    if (instance == this) {
        instance = nullptr;
    }
}

// A window that is already open is left as it is, so callers can rely on instance being set
// afterwards without losing its contents.
void frmListsManager::Open()
{
    if (instance) {
        return;
    }
    instance = new frmListsManager;
    CentreOn(instance, frmICQMain::Instance());
    instance->show();
    // The outer size includes the frame, which is known once the window is shown. The resize
    // shifts the centre, hence the second centring.
    SetOuterSize(instance, QSize(Twips(6000), Twips(7200)));
    CentreOn(instance, frmICQMain::Instance());
    FocusFirstField(instance, nullptr);
}

void frmListsManager::OpenToRename(std::int32_t uin)
{
    Open();
    // The box counts as modified from the user's first edit until the next setText. If a new
    // nickname for 1001 is half typed and 1002 is asked for, selecting 1002 would overwrite it, so
    // the window just comes forward. For 1001 itself the selection does not change and the typed
    // text stays.
    if (instance->txtNewNickname->isModified() && instance->shownUin != uin) {
        BringForward(instance);
        return;
    }
    for (int row = 0; row < instance->tvwSaved->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = instance->tvwSaved->topLevelItem(row);
        if (item->data(UIN_COLUMN, Qt::UserRole).toInt() == uin) {
            // The selection signal runs OnSelectionChanged at once, so the box already holds this
            // contact's nickname when its text is selected below.
            instance->tvwSaved->setCurrentItem(item);
        }
    }
    FocusFirstField(instance, instance->txtNewNickname);
    instance->txtNewNickname->selectAll();
}

QString frmListsManager::StatusPanelText() const
{
    return stBar->PanelText(1);
}

void frmListsManager::Refill()
{
    // Remembered as a number, because clearing the tree destroys the selected item.
    const std::optional<std::int32_t> keep = SelectedUin();
    // Clearing and reselecting both raise selection signals. Handled midway, the empty selection
    // would reset shownUin and wipe what the user is typing.
    refilling = true;
    tvwSaved->clear();
    const ContactStore* store = SavedContacts();
    if (store != nullptr && store->IsOpen()) {
        for (const SavedContact& contact : store->Contacts()) {
            auto* item =
                new QTreeWidgetItem(tvwSaved, {QString::number(contact.Uin), contact.Nickname});
            item->setData(UIN_COLUMN, Qt::UserRole, contact.Uin);
            // With nothing selected before, keep is empty and equals no UIN, so no row gets
            // selected.
            if (keep == contact.Uin) {
                tvwSaved->setCurrentItem(item);
            }
        }
    }
    refilling = false;
    if (store != nullptr && !store->IsOpen()) {
        lblEmpty->setText(
            QStringLiteral("The saved contacts could not be opened: %1").arg(store->Error()));
    } else {
        lblEmpty->setText(QStringLiteral("No contacts are saved yet. Add one with its UIN below."));
    }
    lblEmpty->setVisible(tvwSaved->topLevelItemCount() == 0);
    // Called by hand once, since the signals during the rebuild were ignored; it also covers a
    // selected contact that has disappeared.
    OnSelectionChanged();
}

std::optional<std::int32_t> frmListsManager::SelectedUin() const
{
    const QList<QTreeWidgetItem*> selected = tvwSaved->selectedItems();
    if (selected.isEmpty()) {
        return std::nullopt;
    }
    // The list allows a single selection, so the first item is the whole of it.
    return static_cast<std::int32_t>(selected.first()->data(UIN_COLUMN, Qt::UserRole).toInt());
}

void frmListsManager::OnSelectionChanged()
{
    if (refilling) {
        return;
    }
    const std::optional<std::int32_t> uin = SelectedUin();
    fraSelected->setEnabled(uin.has_value());
    // The same contact, or still none, leaves the box alone. With 1001 selected and "Bo" typed, a
    // rebuild selects 1001 again, shownUin is already 1001, and "Bo" stays.
    if (uin == shownUin) {
        return;
    }
    shownUin = uin;
    txtNewNickname->setText(uin ? tvwSaved->selectedItems().first()->text(NICKNAME_COLUMN)
                                : QString());
}

void frmListsManager::OnAdd()
{
    const QString typed = txtUIN->text();
    if (!CheckedLatin1(typed, QStringLiteral("The UIN"))) {
        return;
    }
    const std::optional<std::int32_t> uin = CheckedNewContact(typed);
    if (!uin) {
        return; // both boxes stay for the user to correct
    }
    // Both fields must pass before anything is saved, and a refusal leaves both texts in place.
    const std::optional<QString> nickname = CheckedNickname(txtNickname->text());
    if (!nickname) {
        return;
    }
    // Saved, shown in the main window and, while connected, sent to the server in one step.
    AddSavedContact(*uin, *nickname);
    stBar->SetPanelText(1, QStringLiteral("%1 was added to the contact list.").arg(*uin));
    txtUIN->clear();
    txtNickname->clear();
    Refill();
}

void frmListsManager::OnRename()
{
    const std::optional<std::int32_t> uin = SelectedUin();
    if (!uin) {
        return;
    }
    const std::optional<QString> nickname = CheckedNickname(txtNewNickname->text());
    if (!nickname) {
        return;
    }
    if (!RenameSavedContact(*uin, *nickname)) {
        Refill(); // the store may have lost the contact behind the list's back
        return;
    }
    // Refill does not reload the box while the same UIN is selected, so the trimmed nickname is
    // put back here. This also resets the modified mark, without which OpenToRename would refuse
    // to move on to another contact.
    txtNewNickname->setText(*nickname);
    // The nickname is filled in last, so a "%1" or "%2" inside it is shown literally and not taken
    // as a placeholder.
    stBar->SetPanelText(1, nickname->isEmpty()
                               ? QStringLiteral("%1 has no nickname now.").arg(*uin)
                               : QStringLiteral("%1 is now called %2.").arg(*uin).arg(*nickname));
    Refill();
}

void frmListsManager::OnRemove()
{
    const std::optional<std::int32_t> uin = SelectedUin();
    if (!uin) {
        return;
    }
    if (!RemoveSavedContact(*uin)) {
        Refill();
        return;
    }
    stBar->SetPanelText(1, QStringLiteral("%1 was removed from the contact list.").arg(*uin));
    // Once the store no longer lists the contact, the remembered UIN matches no row, so the
    // nickname box is emptied and its group disabled.
    Refill();
}

bool frmListsManager::event(QEvent* event)
{
    // The add-contact dialog may have saved one meanwhile.
    if (event->type() == QEvent::WindowActivate) {
        // Also runs when the window regains activation after a message box; the selection and a
        // half-typed nickname are kept.
        Refill();
    }
    return QWidget::event(event);
}

void frmListsManager::keyPressEvent(QKeyEvent* event)
{
    // Keys that do not close the window go on to the default handling.
    if (!CloseOnEscape(this, event)) {
        QWidget::keyPressEvent(event);
    }
}

void frmListsManager::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    // Accepting lets the close go ahead, and with it the deletion set up in the constructor.
    event->accept();
}
