// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmConversation.h"

#include "messaging/Outbox.h"
#include "messaging/PeerText.h"
#include "profile/ContactStore.h"
#include "profile/Settings.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modNotify.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/views/RichTextView.h"
#include "ui/windows/HistoryNotice.h"
#include "ui/windows/frmICQMain.h"     // StatusText
#include "ui/windows/frmMessageRecv.h" // ColoursFor

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <map>

namespace {

// Each peer's window keeps its own place.
QString PlaceName(std::int32_t peer)
{
    return QStringLiteral("conversation-%1").arg(peer);
}

// The windows by peer. The pointers own nothing, as a window deletes itself when closed; an entry
// whose window is gone reads as null, which Find and All treat as no window.
std::map<std::int32_t, QPointer<frmConversation>>& Windows()
{
    static std::map<std::int32_t, QPointer<frmConversation>> windows;
    return windows;
}

const QString CRLF = QStringLiteral("\r\n");

// What became of an own message: a mark after it, the words in its tooltip.
struct DeliveryShown
{
    // Both members point to string literals, which live as long as the program, so the struct can
    // be copied freely. The words are read as Latin-1, so they must stay within it.
    const char16_t* mark;
    const char* words;
};

DeliveryShown DeliveryOf(Delivery state)
{
    switch (state) {
    case Delivery::Sent:
        return {u" \u2713", "Sent"};
    case Delivery::Acknowledged:
        return {u" \u2713\u2713", "Acknowledged by the server"};
    case Delivery::GivenUp:
        return {u" \u2717", "Given up: the server never acknowledged it"};
    case Delivery::Waiting:
        return {u" \u25CB", "Waiting to be sent"};
    case Delivery::Cancelled:
        return {u" \u2298", "Cancelled, not sent"};
    case Delivery::None:
        // Leaves the switch for the empty pair below, so a message without a delivery state gets
        // neither mark nor words.
        break;
    }
    return {u"", ""};
}

QDate LocalDay(const HistoryEntry& entry)
{
    // The day is taken after the change to local time: a message sent at 23:30 UTC belongs to the
    // next day for a user two hours ahead.
    return entry.SentAt.toLocalTime().date();
}

// What a message says, as the history shows it.
std::string_view BytesOf(const QByteArray& bytes)
{
    // A view, not a copy: the bytes must outlive it.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A received text is read again in the code page chosen since; an own one stays as typed.
QString TextOf(const HistoryEntry& entry)
{
    const bool received =
        !entry.Outgoing && (entry.MessageType == MSG_TEXT || entry.MessageType == MSG_URL);
    return received ? ShownFromPeer(BytesOf(entry.Text), entry.Peer) : entry.Shown;
}

// What the hint names: the code page the received text was read in.
QString ReadAs(const HistoryEntry& entry)
{
    return IsMultiByteUtf8(BytesOf(entry.Text)) ? QStringLiteral("UTF-8")
                                                : CodePageShortName(CodePageFor(entry.Peer));
}

void InsertBody(RichTextView* view, const HistoryEntry& entry, const QString& text)
{
    // A URL message takes several lines: the address after its label, then the description, which
    // is the text passed in. The address is read again from its bytes for own messages too.
    if (entry.MessageType == MSG_URL) {
        InsertText(view, QStringLiteral("URL Address: "));
        InsertTextWithLinks(view, ShownFromPeer(BytesOf(entry.Url), entry.Peer));
        InsertText(view, CRLF + QStringLiteral("Description: "));
    }
    InsertTextWithLinks(view, text);
}

// A waiting message as the cancel menu names it: its first line, shortened.
QString MenuText(const OutboxEntry& entry)
{
    const std::string& bytes =
        entry.Message.MessageType == MSG_URL ? entry.Message.UrlAddress : entry.Message.Text;
    QString line = ShownFromPeer(bytes).section(QLatin1Char('\r'), 0, 0).trimmed();
    // Up to 40 characters stay whole; 41 become 39 and an ellipsis, 40 in all. The ampersands are
    // doubled after this, so the cut cannot split a pair.
    if (line.size() > 40) {
        line = line.left(39) + QChar(0x2026);
    }
    // An ampersand of the message is no shortcut of the menu's.
    return QStringLiteral("Cancel \u201C%1\u201D")
        .arg(line.replace(QLatin1Char('&'), QStringLiteral("&&")));
}

} // namespace

// Enter alone sends, Shift+Enter breaks the line, and the rest, Ctrl+Enter without Shift included,
// goes to the base class. The keypad's Enter sends too, because its own modifier is not among
// those tested.
void ConversationInput::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        event->accept();
        if (onSendRequested) {
            onSendRequested();
        }
        return;
    }
    if (enter && (event->modifiers() & Qt::ShiftModifier)) {
        // A line break, as a plain Enter makes in the send dialog.
        QKeyEvent plain(event->type(), event->key(), Qt::NoModifier, event->text());
        LimitedTextEdit::keyPressEvent(&plain);
        // Qt looks at the original event to decide whether the parent gets the key, so the outcome
        // of the copy is carried over.
        event->setAccepted(plain.isAccepted());
        return;
    }
    LimitedTextEdit::keyPressEvent(event);
}

frmConversation* frmConversation::Find(std::int32_t peer)
{
    const auto it = Windows().find(peer);
    return it == Windows().end() ? nullptr : it->second.data();
}

std::vector<frmConversation*> frmConversation::All()
{
    std::vector<frmConversation*> all;
    for (const auto& [peer, window] : Windows()) {
        if (window) {
            all.push_back(window.data());
        }
    }
    return all;
}

// Gives each peer one window: an open one is used again, and shown at normal size if it was
// minimized. With activate false the window does not take the focus and the messages stay unread;
// they are marked when the user activates the window, in changeEvent.
frmConversation* frmConversation::Open(std::int32_t peer, bool activate)
{
    frmConversation* window = Find(peer);
    if (window == nullptr) {
        window = new frmConversation(peer);
        // Listed before it is shown, so that code run by the showing already finds this window.
        Windows()[peer] = window;
        RestorePlace(window, PlaceName(peer));
        FitOnScreen(window);
        if (!activate) {
            window->setAttribute(Qt::WA_ShowWithoutActivating);
        }
        window->show();
        // The attribute is meant for the first showing only; left on, it would keep later ones
        // from activating the window.
        window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else if (window->isMinimized()) {
        window->showNormal();
    }
    if (activate) {
        window->raise();
        window->activateWindow();
        window->txtInput->setFocus();
        Conversations::Get().MarkRead(peer);
    }
    return window;
}

// Builds the controls first, then connects to Conversations, then loads the newest page and draws
// it. The order matters at the end: Rebuild swaps the view inside layout_, so both the layout and
// a first view must exist by then, and the Update calls need their controls.
frmConversation::frmConversation(std::int32_t peer) : peer_(peer)
{
    setObjectName(QStringLiteral("frmConversation"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    rtfHistory = new RichTextView(this);
    rtfHistory->setObjectName(QStringLiteral("rtfHistory"));
    rtfHistory->setAccessibleDescription(
        QStringLiteral("The messages with this contact, oldest first; scroll up for older ones"));
    // Wheel events arrive at the viewport, not at the view, so the filter has to sit there.
    rtfHistory->viewport()->installEventFilter(this);
    WatchScrolling();

    fraFind = new QWidget(this);
    fraFind->setObjectName(QStringLiteral("fraFind"));
    auto* lblFind = new QLabel(QStringLiteral("F&ind:"), fraFind);
    txtFind = new QLineEdit(fraFind);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    lblFind->setBuddy(txtFind);
    lblFound = new QLabel(fraFind);
    lblFound->setObjectName(QStringLiteral("lblFound"));
    auto* findRow = new QHBoxLayout(fraFind);
    findRow->setContentsMargins(0, 0, 0, 0);
    findRow->addWidget(lblFind);
    findRow->addWidget(txtFind, 1);
    findRow->addWidget(lblFound);
    fraFind->hide();
    connect(txtFind, &QLineEdit::returnPressed, this, &frmConversation::FindNext);
    // Any edit makes the next Enter search anew instead of stepping through the old hits.
    connect(txtFind, &QLineEdit::textChanged, this, [this] { hit_ = -1; });

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    connect(&Hub(), &ClientSession::ContactStatusChanged, this,
            [this](const UserStatusRecord& record) {
                // The signal comes for any contact, so the others are passed over.
                if (record.Uin == peer_) {
                    ShowStatus(record.Status);
                }
            });
    connect(&Hub(), &ClientSession::AllContactsOffline, this, [this] { ShowStatus(-1); });

    cmdAddContact = new QPushButton(QStringLiteral("&Add to contacts"), this);
    cmdAddContact->setObjectName(QStringLiteral("cmdAddContact"));
    connect(cmdAddContact, &QPushButton::clicked, this, [this] {
        // Tested again at the click, as the contact may have been added elsewhere while the button
        // was still showing.
        if (!InContactList(peer_)) {
            AddSavedContact(peer_, QString());
        }
        UpdateAddButton();
    });

    // Said while the server does not answer; the typing still goes to the outbox.
    lblServer = new QLabel(this);
    lblServer->setObjectName(QStringLiteral("lblServer"));
    lblServer->setTextFormat(Qt::PlainText); // the server's name as typed in Options
    lblServer->setWordWrap(true);
    lblServer->hide();
    connect(&Hub(), &ClientSession::ServerSilenceChanged, this, &frmConversation::UpdateSilence);

    cmdCancelWaiting = new QPushButton(QStringLiteral("Ca&ncel a waiting message"), this);
    cmdCancelWaiting->setObjectName(QStringLiteral("cmdCancelWaiting"));
    cmdCancelWaiting->setAutoDefault(false);
    auto* mnuWaiting = new QMenu(cmdCancelWaiting);
    mnuWaiting->setObjectName(QStringLiteral("mnuWaiting"));
    cmdCancelWaiting->setMenu(mnuWaiting);
    connect(mnuWaiting, &QMenu::aboutToShow, this, [this, mnuWaiting] {
        mnuWaiting->clear();
        // Read at the moment the menu opens, since messages may have gone out in the meantime.
        // Without an outbox the list is empty.
        const Outbox* outbox = Conversations::Get().Unsent();
        for (const OutboxEntry& entry :
             outbox ? outbox->WaitingFor(peer_) : std::vector<OutboxEntry>{}) {
            // The entry lasts only for this turn of the loop, so the action keeps a copy of its
            // number.
            const std::int64_t id = entry.Id;
            mnuWaiting->addAction(MenuText(entry), this, [id] { Conversations::Get().Cancel(id); });
        }
    });

    txtInput = new ConversationInput(MESSAGE_MAX_LENGTH, this);
    txtInput->setObjectName(QStringLiteral("txtInput"));
    txtInput->setAccessibleDescription(
        QStringLiteral("At most %1 characters, a line break counting as two; Enter sends, "
                       "Shift+Enter breaks the line")
            .arg(MESSAGE_MAX_LENGTH));
    txtInput->setMaximumHeight(Twips(1200));
    txtInput->onSendRequested = [this] { OnSendText(); };
    txtInput->onRefused = [](int incoming, int room) {
        ShowMessage(QStringLiteral("The message can hold at most %1 characters (a line break "
                                   "counts as two). The text to insert has %2 and only %3 more "
                                   "fit, so nothing was inserted.")
                        .arg(MESSAGE_MAX_LENGTH)
                        .arg(incoming)
                        .arg(room),
                    QString(), true);
    };
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    cmdSend = new SingleClickButton(QStringLiteral("&Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setAutoDefault(false);
    connect(cmdSend, &QPushButton::clicked, this, &frmConversation::OnSendText);
    connect(txtInput, &QPlainTextEdit::textChanged, this, &frmConversation::UpdateCounter);

    auto* lblURLAdd = new QLabel(QStringLiteral("&URL:"), this);
    txtURLAdd = new QLineEdit(this);
    txtURLAdd->setObjectName(QStringLiteral("txtURLAdd"));
    lblURLAdd->setBuddy(txtURLAdd);
    auto* lblURLDesc = new QLabel(QStringLiteral("&Description:"), this);
    txtURLDesc = new QLineEdit(this);
    txtURLDesc->setObjectName(QStringLiteral("txtURLDesc"));
    lblURLDesc->setBuddy(txtURLDesc);
    cmdSendURL = new SingleClickButton(QStringLiteral("Send U&RL"), this);
    cmdSendURL->setObjectName(QStringLiteral("cmdSendURL"));
    cmdSendURL->setAutoDefault(false);
    connect(cmdSendURL, &QPushButton::clicked, this, &frmConversation::OnSendUrl);
    connect(txtURLAdd, &QLineEdit::returnPressed, this, &frmConversation::OnSendUrl);
    connect(txtURLDesc, &QLineEdit::returnPressed, this, &frmConversation::OnSendUrl);

    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(lblCount);
    sendRow->addStretch(1);
    sendRow->addWidget(cmdCancelWaiting);
    sendRow->addWidget(cmdSend);
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(lblURLAdd);
    urlRow->addWidget(txtURLAdd, 2);
    urlRow->addWidget(lblURLDesc);
    urlRow->addWidget(txtURLDesc, 1);
    urlRow->addWidget(cmdSendURL);

    // The contact's own code page, kept with the saved contact.
    auto* lblCodePage = new QLabel(QStringLiteral("Code &page:"), this);
    cboCodePage = new QComboBox(this);
    cboCodePage->setObjectName(QStringLiteral("cboCodePage"));
    // Narrow: the window stays as small as the user likes it.
    cboCodePage->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cboCodePage->setMinimumContentsLength(10);
    lblCodePage->setBuddy(cboCodePage);
    // The empty name stands for no code page of the contact's own, and this item must stay first:
    // the index falls back to 0 below.
    cboCodePage->addItem(QStringLiteral("As in Options"), QString());
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        cboCodePage->addItem(QString::fromLatin1(offered.caption),
                             QString::fromLatin1(offered.name));
    }
    // findData gives -1 for a name not in the list, which max turns into 0, the item for the
    // setting in Options.
    cboCodePage->setCurrentIndex(std::max(0, cboCodePage->findData(ContactCodePage(peer_))));
    // activated comes from a choice by the user and not from setCurrentIndex, so setting the box
    // in code saves nothing.
    connect(cboCodePage, &QComboBox::activated, this, &frmConversation::OnCodePageChosen);

    auto* topRow = new QHBoxLayout;
    topRow->addWidget(lblStatus, 1);
    topRow->addWidget(lblCodePage);
    topRow->addWidget(cboCodePage);
    topRow->addWidget(cmdAddContact);

    layout_ = new QVBoxLayout(this);
    layout_->addLayout(topRow);
    layout_->addWidget(rtfHistory, 1);
    layout_->addWidget(MakeHistoryNotice(this));
    layout_->addWidget(fraFind);
    layout_->addWidget(lblServer);
    layout_->addWidget(txtInput);
    layout_->addLayout(sendRow);
    layout_->addLayout(urlRow);

    connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this,
            &frmConversation::StartFind);
    Conversations& conversations = Conversations::Get();
    connect(&conversations, &Conversations::Added, this, &frmConversation::OnAdded);
    connect(&conversations, &Conversations::DeliveryChanged, this,
            &frmConversation::OnDeliveryChanged);
    connect(&conversations, &Conversations::StorageChanged, this,
            [this](std::int64_t id, std::int32_t peer, bool kept) {
                Restyle(id, peer, [kept](HistoryEntry& entry) { entry.Kept = kept; });
            });

    loaded_ = conversations.Page(peer_, 0, PAGE_MESSAGES);
    // A page that is not full reaches the beginning. One that is exactly full leaves this false
    // even if nothing older exists; LoadOlder then finds an empty page and settles it.
    hasOldest_ = static_cast<int>(loaded_.size()) < PAGE_MESSAGES;
    Rebuild();
    UpdateCounter();
    UpdateAddButton();
    UpdateWaiting();
    UpdateSilence();
    const frmICQMain* main = frmICQMain::Instance();
    // The status is kept by the main window; while that is closed, the contact shows as it does
    // when all contacts are offline.
    ShowStatus(main != nullptr ? main->ContactStatus(peer_) : -1);
    NameControlsForAccessibility(this, {{"rtfHistory", "Conversation"},
                                        {"lblStatus", "Contact's status"},
                                        {"cboCodePage", "Code page of this contact"},
                                        {"txtInput", "Message"},
                                        {"lblCount", "Characters used"},
                                        {"cmdAddContact", "Add to contacts"},
                                        {"lblServer", "Server"},
                                        {"cmdCancelWaiting", "Cancel a waiting message"},
                                        {"txtFind", "Find in this conversation"}});
    resize(Twips(6000), Twips(6000));
    txtInput->setFocus();
}

frmConversation::~frmConversation()
{
    KeepPlace(this, PlaceName(peer_));
    auto& windows = Windows();
    const auto it = windows.find(peer_);
    // Removed only if the entry is empty or still this window's, so that an entry for another
    // window of the same peer survives.
    if (it != windows.end() && (it->second.isNull() || it->second == this)) {
        windows.erase(it);
    }
}

bool frmConversation::Seen() const
{
    // A window in view behind another one does not count, so a message arriving there stays
    // unread.
    return isVisible() && !isMinimized() && isActiveWindow();
}

void frmConversation::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Catches up on the messages that came while the window was not active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        Conversations::Get().MarkRead(peer_);
    }
}

void frmConversation::keyPressEvent(QKeyEvent* event)
{
    // With the find row open, the first Escape only closes that row; the next one reaches
    // CloseOnEscape.
    if (event->key() == Qt::Key_Escape && fraFind->isVisible()) {
        fraFind->hide();
        txtInput->setFocus();
        event->accept();
        return;
    }
    if (!CloseOnEscape(this, event)) {
        QWidget::keyPressEvent(event);
    }
}

bool frmConversation::eventFilter(QObject* watched, QEvent* event)
{
    // At the top the scroll bar cannot move any further, so it says nothing: the wheel does.
    // The type first: a view being replaced still sends its viewport's last events here.
    if (event->type() == QEvent::Wheel && !hasOldest_ && watched == rtfHistory->viewport()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QScrollBar* bar = rtfHistory->verticalScrollBar();
        // A positive delta scrolls up. When the loaded messages do not fill the view, the bar has
        // no range and its value never changes, so the wheel is then the way to ask for older
        // ones.
        if (wheel->angleDelta().y() > 0 && bar->value() == bar->minimum()) {
            // Not now: loading makes a new view, and this event is still on its way to the old.
            QTimer::singleShot(0, this, [this] { LoadOlder(); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Tied to the scroll bar of the present view, so it must be called again for each new view, as
// Rebuild does.
void frmConversation::WatchScrolling()
{
    connect(rtfHistory->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // While a view is being filled its bar may pass the top without the user's doing;
        // rebuilding_ keeps that from loading pages.
        if (!rebuilding_ && !hasOldest_ && value == rtfHistory->verticalScrollBar()->minimum()) {
            // Not from inside the view's own scrolling: the next page comes at the next turn.
            QTimer::singleShot(0, this, [this] {
                // The bar is fetched again and tested again: by this turn a load may have replaced
                // the view, or the user may have scrolled away from the top.
                const QScrollBar* bar = rtfHistory->verticalScrollBar();
                if (!hasOldest_ && bar->value() == bar->minimum()) {
                    LoadOlder();
                }
            });
        }
    });
}

// Draws loaded_ into a new view that takes the old one's place. keepEntry is the index in loaded_
// of the message to scroll to once all is drawn; a negative one leaves the view where the filling
// ended. Pointers to the old view or its scroll bar are dead afterwards.
void frmConversation::Rebuild(int keepEntry)
{
    rebuilding_ = true;
    // The view only grows at its end, so an older page or a changed mark means a new view.
    auto* view = new RichTextView(this);
    view->setObjectName(QStringLiteral("rtfHistory"));
    view->setAccessibleName(rtfHistory->accessibleName());
    view->setAccessibleDescription(rtfHistory->accessibleDescription());
    view->viewport()->installEventFilter(this);
    delete layout_->replaceWidget(rtfHistory, view); // the old view's layout item
    // Asked before the old view is deleted, so that the new one can take the focus over at the
    // end.
    const bool hadFocus = rtfHistory->hasFocus();
    delete rtfHistory;
    rtfHistory = view;
    WatchScrolling();
    // Both lists run parallel to loaded_, one place for each message; AppendEntry fills them again
    // from the start.
    firstParagraph_.clear();
    bodyEnd_.clear();
    if (!hasOldest_ && !loaded_.empty()) {
        SetInsertionItalic(rtfHistory, true);
        InsertText(rtfHistory, QStringLiteral("(older messages load as you scroll up)") + CRLF);
        SetInsertionItalic(rtfHistory, false);
    }
    // Read anew each time, so a changed name shows with the next redraw. It must come before the
    // loop, because AppendEntry puts it into the headers.
    name_ = PeerName(peer_);
    setWindowTitle(QStringLiteral("%1 - Conversation").arg(name_));
    const HistoryEntry* previous = nullptr;
    for (const HistoryEntry& entry : loaded_) {
        AppendEntry(entry, previous);
        previous = &entry;
    }
    rtfHistory->Flush();
    if (keepEntry >= 0 && keepEntry < static_cast<int>(firstParagraph_.size())) {
        rtfHistory->ScrollToTop();
        rtfHistory->ScrollTo({firstParagraph_[static_cast<std::size_t>(keepEntry)], 0});
    }
    if (hadFocus) {
        rtfHistory->setFocus();
    }
    rebuilding_ = false;
}

// Writes one message at the end of the view: a day line and a sender header where they are due,
// then time, body and marks. It relies on the text before it ending in a line break, and leaves
// one behind for the next message. previous is the message drawn just above, or nullptr for the
// first.
void frmConversation::AppendEntry(const HistoryEntry& entry, const HistoryEntry* previous)
{
    const MessageColours colours = ColoursFor(rtfHistory->palette());
    ResetSelection(rtfHistory);
    SetInsertionBold(rtfHistory, false);
    SetInsertionItalic(rtfHistory, false);
    SetInsertionColour(rtfHistory, colours.header);
    const QDateTime local = entry.SentAt.toLocalTime();
    // No previous message counts as a new day, so the header test further down does not touch a
    // null pointer.
    const bool newDay = previous == nullptr || LocalDay(*previous) != local.date();
    if (newDay) {
        SetInsertionItalic(rtfHistory, true);
        InsertText(rtfHistory, (previous != nullptr ? CRLF : QString()) +
                                   QStringLiteral("\u2014 %1 \u2014").arg(DayText(local.date())) +
                                   CRLF);
        SetInsertionItalic(rtfHistory, false);
    }
    // A side's messages in a row go under one header.
    if (newDay || previous->Outgoing != entry.Outgoing) {
        SetInsertionBold(rtfHistory, true);
        if (!newDay) {
            InsertText(rtfHistory, CRLF);
        }
        InsertText(rtfHistory, (entry.Outgoing ? QStringLiteral("You") : name_) + CRLF);
        SetInsertionBold(rtfHistory, false);
    }
    // Taken after the headers and before the time: the last, still empty paragraph is where this
    // message begins.
    firstParagraph_.push_back(rtfHistory->ParagraphCount() - 1);
    rtfHistory->SetInsertionTip(local.toString(QStringLiteral("dddd d MMMM yyyy, hh:mm:ss")));
    InsertText(rtfHistory, local.toString(QStringLiteral("hh:mm")) + QStringLiteral("  "));
    // Cleared at once, or the text that follows would carry the time as its tooltip too.
    rtfHistory->SetInsertionTip(QString());
    SetInsertionColour(rtfHistory, colours.body);
    const QString text = TextOf(entry);
    InsertBody(rtfHistory, entry, text);
    const int last = rtfHistory->ParagraphCount() - 1;
    // Noted before the delivery mark goes in, so that a selected search hit ends with the
    // message's own words.
    bodyEnd_.push_back({last, static_cast<int>(rtfHistory->ParagraphText(last).size())});
    SetInsertionColour(rtfHistory, colours.header);
    if (entry.Outgoing) {
        const DeliveryShown delivery = DeliveryOf(entry.State);
        rtfHistory->SetInsertionTip(QString::fromLatin1(delivery.words));
        InsertText(rtfHistory, QString::fromUtf16(delivery.mark));
        rtfHistory->SetInsertionTip(QString());
    }
    if (entry.Kept) {
        SetInsertionItalic(rtfHistory, true);
        InsertText(rtfHistory, QStringLiteral(" (not saved in the history)"));
        SetInsertionItalic(rtfHistory, false);
    }
    InsertText(rtfHistory, CRLF);
    // Own messages are shown as typed, so another code page could not mend them and they get no
    // hint.
    if (!entry.Outgoing && LooksMisread(text)) {
        SetInsertionItalic(rtfHistory, true);
        InsertText(rtfHistory, QStringLiteral("Shown as %1: choose another code page for %2")
                                       .arg(ReadAs(entry), name_) +
                                   CRLF);
        SetInsertionItalic(rtfHistory, false);
    }
}

QString frmConversation::DayText(const QDate& day)
{
    return day.toString(QStringLiteral("dddd d MMMM yyyy"));
}

// Puts the next older page in front of loaded_ and returns whether any message was added. The
// message that was at the top is scrolled to again, so that the reader keeps the place.
bool frmConversation::LoadOlder()
{
    const Conversations& conversations = Conversations::Get();
    if (conversations.History() == nullptr || hasOldest_ || loaded_.empty()) {
        // Ends the asking: the scroll bar and the wheel do not call for more once this is set.
        hasOldest_ = true;
        return false;
    }
    std::vector<HistoryEntry> older = conversations.Page(peer_, loaded_.front().Id, PAGE_MESSAGES);
    hasOldest_ = static_cast<int>(older.size()) < PAGE_MESSAGES;
    if (older.empty()) {
        // Nothing older after all: drawn again so that the line promising older messages
        // disappears.
        Rebuild();
        return false;
    }
    // The number of messages put in front is also the new index of the former first one: with 30
    // added, what was at 0 is now at 30.
    const int kept = static_cast<int>(older.size());
    older.insert(older.end(), loaded_.begin(), loaded_.end());
    loaded_ = std::move(older);
    Rebuild(kept);
    return true;
}

// Shows the message with some context: up to half a page before it and a page from it onwards.
// This replaces loaded_, so the newest messages may no longer be in the view; hasNewest_ records
// that for OnAdded.
void frmConversation::ShowAt(std::int64_t id)
{
    const Conversations& conversations = Conversations::Get();
    if (conversations.History() == nullptr) {
        return;
    }
    std::vector<HistoryEntry> entries = conversations.Page(peer_, id, PAGE_MESSAGES / 2);
    hasOldest_ = static_cast<int>(entries.size()) < PAGE_MESSAGES / 2;
    const std::vector<HistoryEntry> from = conversations.PageFrom(peer_, id, PAGE_MESSAGES);
    hasNewest_ = static_cast<int>(from.size()) < PAGE_MESSAGES;
    // As many messages as lie before the wanted one, so this is its index once the two parts are
    // joined: with 20 earlier ones it stands at 20.
    const int at = static_cast<int>(entries.size());
    entries.insert(entries.end(), from.begin(), from.end());
    loaded_ = std::move(entries);
    Rebuild();
    // If nothing was found from this number onwards there is no such index, and the view is left
    // without a selection.
    if (at < static_cast<int>(loaded_.size())) {
        const int paragraph = firstParagraph_[static_cast<std::size_t>(at)];
        // Starts past the time in front of the message and ends before its delivery mark.
        rtfHistory->Select({paragraph, TIME_LENGTH}, bodyEnd_[static_cast<std::size_t>(at)]);
        rtfHistory->ScrollToTop();
        rtfHistory->ScrollTo({paragraph, 0});
    }
}

void frmConversation::StartFind()
{
    fraFind->show();
    txtFind->setFocus();
    txtFind->selectAll();
}

// Searches on the first Enter and steps to the next hit on each further one, showing it through
// ShowAt. Without a history store or without words it does nothing.
void frmConversation::FindNext()
{
    const HistoryStore* store = Conversations::Get().History();
    const QString words = txtFind->text().trimmed();
    if (store == nullptr || words.isEmpty()) {
        return;
    }
    if (hit_ < 0 || words != hitWords_) {
        hits_.clear();
        // At most 1000 hits of this peer, and only their numbers are kept; ShowAt reads the
        // messages again when they are needed.
        for (const HistoryHit& hit : store->Search(words, 1000, peer_)) {
            hits_.push_back(hit.Entry.Id);
        }
        hitWords_ = words;
        hit_ = -1;
    }
    if (hits_.empty()) {
        lblFound->setText(QStringLiteral("Not found"));
        return;
    }
    // Newest first, then further back; round again after the oldest.
    hit_ = (hit_ + 1) % static_cast<int>(hits_.size());
    // hit_ counts from 0 and the label from 1: with three hits it runs 0, 1, 2, 0, shown as 1, 2,
    // 3 and 1 of 3.
    lblFound->setText(QStringLiteral("%1 of %2").arg(hit_ + 1).arg(hits_.size()));
    ShowAt(hits_[static_cast<std::size_t>(hit_)]);
}

void frmConversation::OnAdded(const HistoryEntry& entry)
{
    if (entry.Peer != peer_) {
        return;
    }
    if (!hasNewest_) {
        // A search hit further back is shown: the new message brings the newest page back.
        if (Conversations::Get().History() != nullptr) {
            loaded_ = Conversations::Get().Page(peer_, 0, PAGE_MESSAGES);
            hasOldest_ = static_cast<int>(loaded_.size()) < PAGE_MESSAGES;
        }
        hasNewest_ = true;
        Rebuild();
        return;
    }
    const HistoryEntry* previous = loaded_.empty() ? nullptr : &loaded_.back();
    // Drawn before the entry joins loaded_: push_back may move the list in memory, which would
    // leave previous pointing at nothing.
    AppendEntry(entry, previous);
    loaded_.push_back(entry);
    if (!entry.Outgoing && Seen()) {
        Conversations::Get().MarkRead(peer_);
    }
    UpdateWaiting();
}

void frmConversation::OnDeliveryChanged(std::int64_t id, std::int32_t peer, Delivery state)
{
    Restyle(id, peer, [state](HistoryEntry& entry) { entry.State = state; });
}

void frmConversation::Restyle(std::int64_t id, std::int32_t peer,
                              const std::function<void(HistoryEntry&)>& change)
{
    if (peer != peer_) {
        return;
    }
    // Comes before the search in loaded_, because a message outside the loaded pages can also be
    // one that was waiting, and the cancel button must follow it.
    UpdateWaiting();
    const auto it = std::find_if(loaded_.begin(), loaded_.end(),
                                 [id](const HistoryEntry& entry) { return entry.Id == id; });
    // Not on a loaded page, so nothing on view changes and the costly redraw is spared.
    if (it == loaded_.end()) {
        return;
    }
    change(*it);
    RedrawInPlace();
}

// Draws everything again without moving the reader: a view at its end stays there, any other gets
// its scroll position back.
void frmConversation::RedrawInPlace()
{
    const bool atBottom = rtfHistory->AtBottom();
    // Kept as a number, since Rebuild deletes this scroll bar along with the view; the value goes
    // to the new one.
    const int top = rtfHistory->verticalScrollBar()->value();
    Rebuild();
    if (!atBottom) {
        rtfHistory->verticalScrollBar()->setValue(top);
    }
}

void frmConversation::OnSendText()
{
    const QString typed = txtInput->SentText();
    // A second click of a double click finds the box emptied by the first: nothing more goes.
    if (typed.trimmed().isEmpty()) {
        return;
    }
    std::optional<std::string> text = CheckedPeerText(typed, QStringLiteral("The message"), peer_);
    // The check failed: the typed text stays in the box to be corrected.
    if (!text) {
        return;
    }
    MessageRecord record;
    record.Uin = peer_;
    record.MessageType = MSG_TEXT;
    record.Text = std::move(*text);
    // Logged out or not, it is kept: it goes now or with the next session.
    Conversations::Get().Send(record);
    // Emptied only now that the message has been handed over; this is also what stops a second
    // click.
    txtInput->clear();
}

// Reached from the button and from Enter in either box. The address is required, and both boxes
// keep their text unless the message has passed its check.
void frmConversation::OnSendUrl()
{
    const QString address = txtURLAdd->text().trimmed();
    if (address.isEmpty()) {
        return;
    }
    MessageRecord record;
    record.Uin = peer_;
    // Fills in the rest of the record as well as checking it, so what is sent is what was checked.
    if (!CheckedUrlMessage(address, txtURLDesc->text(), record)) {
        return;
    }
    Conversations::Get().Send(record);
    txtURLAdd->clear();
    txtURLDesc->clear();
}

void frmConversation::UpdateCounter()
{
    lblCount->setText(
        QStringLiteral("%1 / %2").arg(txtInput->SentLength()).arg(MESSAGE_MAX_LENGTH));
}

// Two separate questions: the button asks whether the contact is in the list, the code page box
// whether it is in the saved contacts, since the choice is stored there.
void frmConversation::UpdateAddButton()
{
    cmdAddContact->setVisible(!InContactList(peer_));
    const ContactStore* store = SavedContacts();
    const bool saved = store != nullptr && store->Contains(peer_);
    cboCodePage->setEnabled(saved);
    cboCodePage->setToolTip(saved ? QString()
                                  : QStringLiteral("Add the contact to choose its code page"));
}

void frmConversation::OnCodePageChosen()
{
    if (!SetSavedContactCodePage(peer_, cboCodePage->currentData().toString())) {
        // The choice was not saved, so the box goes back to the code page still in force.
        cboCodePage->setCurrentIndex(std::max(0, cboCodePage->findData(ContactCodePage(peer_))));
    }
}

// Brings the window in line with a code page that is already stored. Setting the index does not
// emit activated, so OnCodePageChosen is not run and nothing is saved a second time.
void frmConversation::ShowContactCodePage()
{
    cboCodePage->setCurrentIndex(std::max(0, cboCodePage->findData(ContactCodePage(peer_))));
    RedrawInPlace(); // the received texts read again in it
}

void frmConversation::UpdateWaiting()
{
    const Outbox* outbox = Conversations::Get().Unsent();
    // Hidden when there is no outbox as well as when nothing waits for this peer, so the button is
    // not offered with an empty menu.
    cmdCancelWaiting->setVisible(outbox != nullptr && !outbox->WaitingFor(peer_).empty());
}

void frmConversation::ShowStatus(std::int32_t status)
{
    lblStatus->setText(QStringLiteral("Status: %1").arg(StatusText(status)));
}

void frmConversation::UpdateSilence()
{
    // An empty line means there is no silence to report; the label is then emptied and hidden, and
    // takes no room in the layout.
    const QString line = NotAnsweringLine();
    lblServer->setText(line.isEmpty() ? QString()
                                      : line + QStringLiteral("; your messages are kept until "
                                                              "it answers."));
    lblServer->setVisible(!line.isEmpty());
}
