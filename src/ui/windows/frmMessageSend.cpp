// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmMessageSend.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmICQMain.h"

#include "messaging/PeerText.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/DialogChecks.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmConversation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QVBoxLayout>

// Runs the dialog that composes one outgoing text or URL message, with a text box that keeps to a
// length limit. At most one window is registered in the shared pointer below: Open creates and
// lays it out, OpenFor also fills in a recipient and picks a page, and closing clears the pointer.
// The tab bar decides which of two overlaid pages is usable and, in OnSend, which kind of message
// is built. Sending is a chain of checks that each stop it on refusal; only a fully checked record
// reaches Conversations.
QPointer<frmMessageSend> frmMessageSend::instance;

namespace {

const QSize kOuterSize(Twips(4755), Twips(4275));
// The captions also serve as keys: OnTabClick and OnSend compare the current tab's text with these
// constants, so the tabs must be created from them and not from a second copy of the words.
const QString kTextTab = QStringLiteral("Text Message");
const QString kUrlTab = QStringLiteral("URL Message");

// The length-prefixed body field is signed 16-bit and counts the terminating zero.
constexpr qsizetype BODY_MAX_LENGTH = 32766;

// The document's raw text separates paragraphs with U+2029 and soft breaks with U+2028, while
// pasted text has already been reduced to \n. Counting and sending both rely on this one test, so
// their lengths agree.
bool IsLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// Length as it will be sent, where a line break becomes CR LF and so counts twice: "ab", a break
// and "cd" are 5 characters in the box and 6 here.
int SentLengthOf(const QString& text)
{
    qsizetype length = text.size();
    for (const QChar c : text) {
        if (IsLineBreak(c)) {
            ++length;
        }
    }
    return static_cast<int>(length);
}

// CR LF and a lone CR each become one line break.
QString OneBreakPerLine(QString text)
{
    // The pairs must go first. Replacing lone CRs first would turn CR LF into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool IsEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// Other modifiers may be held as well, so Ctrl+Shift+Enter also counts.
bool IsCtrlEnter(const QKeyEvent* event)
{
    return IsEnter(event) && (event->modifiers() & Qt::ControlModifier);
}

void ShowRefusal(const QString& prompt)
{
    ShowMessage(prompt, QString(), true);
}

} // namespace

LimitedTextEdit::LimitedTextEdit(int limit, QWidget* parent) : QPlainTextEdit(parent), limit(limit)
{
    // Tab moves on to the next control instead of typing a tab character into the message.
    setTabChangesFocus(true);
}

// Turns each line break into CR LF and leaves other characters alone, so the result is exactly
// SentLength() characters long.
QString LimitedTextEdit::SentText() const
{
    // The raw text keeps no-break spaces, which the plain-text view would turn into blanks.
    QString text = document()->toRawText();
    QString sent;
    sent.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (IsLineBreak(c)) {
            sent += QStringLiteral("\r\n");
        } else {
            sent += c;
        }
    }
    return sent;
}

int LimitedTextEdit::SentLength() const
{
    return SentLengthOf(document()->toRawText());
}

// How many more characters fit, counted as sent. Selected text is about to be replaced, so its
// length is given back: with a limit of 10, 8 in the box and 3 of them selected, the room is 10 -
// (8 - 3) = 5.
int LimitedTextEdit::Room() const
{
    const int selected = SentLengthOf(textCursor().selectedText());
    return limit - (SentLength() - selected);
}

// Checks typed characters against the room before the base class inserts them. Pasted and composed
// text take other routes, each with its own check in insertFromMimeData and inputMethodEvent.
void LimitedTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (IsCtrlEnter(event)) {
        // Accepting the key keeps it from the dialog's keyPressEvent, which also sends on
        // Ctrl+Enter; otherwise one press could send twice.
        event->accept();
        if (onSendRequested) {
            onSendRequested();
        }
        return;
    }
    int incoming = 0;
    if (IsEnter(event)) {
        // Enter needs room for CR LF, so with one character left a letter still fits but a new
        // line does not.
        incoming = 2;
    } else if (!(event->modifiers() & Qt::ControlModifier) && !event->text().isEmpty() &&
               event->text().at(0).isPrint()) {
        // Keys held with Ctrl, and keys without printable text such as Backspace or the arrows,
        // leave the count at zero and are not refused, so a full box can still be edited.
        incoming = static_cast<int>(event->text().size());
    }
    if (incoming > 0 && incoming > Room()) {
        event->accept();
        QApplication::beep();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Composed text arrives here and not as key presses. Only the committed part counts against the
// limit; the part still being composed is not yet in the document.
void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (SentLengthOf(event->commitString()) <= Room()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QApplication::beep();
    // The event is passed on without its commit text, so the composition display stays in step
    // with the input method while the text that does not fit is left out.
    QInputMethodEvent withoutCommit(event->preeditString(), event->attributes());
    QPlainTextEdit::inputMethodEvent(&withoutCommit);
}

// Takes plain text only; content without text is ignored. The text goes in whole or not at all.
void LimitedTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source->hasText()) {
        return;
    }
    // Breaks are unified before counting. A raw CR LF would count as 3, one for the CR and two for
    // the LF, though it is sent as 2.
    const QString text = OneBreakPerLine(source->text());
    const int incoming = SentLengthOf(text);
    const int room = Room();
    if (incoming > room) {
        // Refused whole: the box keeps what the user wrote and the clipboard keeps the rest.
        if (onRefused) {
            onRefused(incoming, room);
        }
        return;
    }
    QMimeData plain;
    plain.setText(text);
    QPlainTextEdit::insertFromMimeData(&plain);
}

frmMessageSend* frmMessageSend::Instance()
{
    return instance.data();
}

// Builds the controls and connects them, but does not show the window or register it in the shared
// pointer; Open does both.
frmMessageSend::frmMessageSend()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMessageSend"));
    setWindowTitle(QStringLiteral("Sending Message"));
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    frmUIN = new QGroupBox(QStringLiteral("Target UIN"), this);
    frmUIN->setObjectName(QStringLiteral("frmUIN"));
    txtUIN = new QLineEdit(frmUIN);
    txtUIN->setObjectName(QStringLiteral("txtUIN"));
    auto* uinLayout = new QVBoxLayout(frmUIN);
    uinLayout->addWidget(txtUIN);

    TabStrip = new QTabBar(this);
    TabStrip->setObjectName(QStringLiteral("TabStrip"));
    TabStrip->addTab(kTextTab);
    TabStrip->addTab(kUrlTab);
    TabStrip->setCurrentIndex(0);
    TabStrip->setExpanding(false);

    auto* page = new QFrame(this);
    page->setFrameShape(QFrame::StyledPanel);

    frmTextMSG = new QFrame(page);
    frmTextMSG->setObjectName(QStringLiteral("frmTextMSG"));
    frmTextMSG->setFrameShape(QFrame::NoFrame);
    txtMessage = new LimitedTextEdit(MESSAGE_MAX_LENGTH, frmTextMSG);
    txtMessage->setObjectName(QStringLiteral("txtMessage"));
    txtMessage->setAccessibleDescription(
        QStringLiteral("At most %1 characters, a line break counting as two; Ctrl+Enter sends")
            .arg(MESSAGE_MAX_LENGTH));
    auto* textLayout = new QVBoxLayout(frmTextMSG);
    textLayout->setContentsMargins(0, 0, 0, 0);
    textLayout->addWidget(txtMessage);

    frmURLMSG = new QFrame(page);
    frmURLMSG->setObjectName(QStringLiteral("frmURLMSG"));
    frmURLMSG->setFrameShape(QFrame::NoFrame);
    frmURLMSG->setAutoFillBackground(true); // covers the text group while shown
    Label1 = new QLabel(QStringLiteral("URL Address:"), frmURLMSG);
    Label1->setObjectName(QStringLiteral("Label1"));
    txtURLAdd = new QLineEdit(frmURLMSG);
    txtURLAdd->setObjectName(QStringLiteral("txtURLAdd"));
    Label2 = new QLabel(QStringLiteral("URL Description:"), frmURLMSG);
    Label2->setObjectName(QStringLiteral("Label2"));
    txtURLDesc = new QLineEdit(frmURLMSG);
    txtURLDesc->setObjectName(QStringLiteral("txtURLDesc"));
    Label1->setBuddy(txtURLAdd);
    Label2->setBuddy(txtURLDesc);
    auto* urlLayout = new QVBoxLayout(frmURLMSG);
    urlLayout->setContentsMargins(0, 0, 0, 0);
    urlLayout->addWidget(Label1);
    urlLayout->addWidget(txtURLAdd);
    urlLayout->addWidget(Label2);
    urlLayout->addWidget(txtURLDesc);
    urlLayout->addStretch(1);

    // Both groups share one cell; the URL group lies on top.
    auto* pageLayout = new QGridLayout(page);
    pageLayout->addWidget(frmTextMSG, 0, 0);
    pageLayout->addWidget(frmURLMSG, 0, 0);
    frmURLMSG->raise();

    cmdSend = new SingleClickButton(QStringLiteral("&Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setAutoDefault(false);

    cmdConversation = new QPushButton(QStringLiteral("Open C&onversation"), this);
    cmdConversation->setObjectName(QStringLiteral("cmdConversation"));
    cmdConversation->setAutoDefault(false);
    cmdConversation->setEnabled(false);
    // The conversation button follows the UIN box: it is enabled only while the text gives a
    // number of at least 1. OnConversation checks again when clicked.
    connect(txtUIN, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdConversation->setEnabled(LeadingNumber(text) >= 1); });
    connect(cmdConversation, &QPushButton::clicked, this, &frmMessageSend::OnConversation);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(cmdConversation);
    buttonRow->addStretch(1);
    buttonRow->addWidget(cmdSend);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frmUIN);
    layout->addSpacing(4);
    layout->addWidget(TabStrip);
    layout->setSpacing(0);
    layout->addWidget(page, 1);
    layout->addSpacing(6);
    layout->addLayout(buttonRow);

    // Connected only now because adding the first tab to an empty tab bar already emits
    // currentChanged, and OnTabClick needs both pages to exist.
    connect(TabStrip, &QTabBar::currentChanged, this, &frmMessageSend::OnTabClick);
    connect(cmdSend, &QPushButton::clicked, this, &frmMessageSend::OnSend);
    // The text box accepts Ctrl+Enter itself, so it needs this route to OnSend; from the other
    // controls the key reaches the dialog's keyPressEvent.
    txtMessage->onSendRequested = [this] { OnSend(); };
    txtMessage->onRefused = [](int incoming, int room) {
        ShowRefusal(QStringLiteral("The message can hold at most %1 characters (a line break "
                                   "counts as two). The text to insert has %2 and only %3 more "
                                   "fit, so nothing was inserted; the message and the clipboard "
                                   "are unchanged.")
                        .arg(MESSAGE_MAX_LENGTH)
                        .arg(incoming)
                        .arg(room));
    };

    // Shortcuts, so the text box's own handling of the keys cannot take them first.
    const auto stepOn = [this](QKeySequence keys, int step) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this,
                [this, step] { StepTab(step); });
    };
    stepOn(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    stepOn(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1);
    // Qt can report Tab with Shift held as Backtab, so the backward step is registered under both
    // keys.
    stepOn(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);

    NameControlsForAccessibility(this, {{"txtUIN", "Target UIN"},
                                        {"frmTextMSG", "Text message"},
                                        {"txtMessage", "Message"},
                                        {"frmURLMSG", "URL message"}});
    setFixedSize(kOuterSize);
}

frmMessageSend::~frmMessageSend()
{
    // A closed window is deleted later, when a new one may already be registered. The comparison
    // keeps the old window from clearing the new one's pointer.
    if (instance == this) {
        instance = nullptr;
    }
}

// Does nothing when a window is already open; it is not even brought forward, unlike in OpenFor.
void frmMessageSend::Open()
{
    if (instance) {
        return;
    }
    instance = new frmMessageSend;
    CentreOn(instance, frmICQMain::Instance());
    instance->show();
    SetFixedOuterSize(instance, kOuterSize);
    // The first tab is current from the start, so OnTabClick has not run yet. Without this the URL
    // group, raised on top, would cover the text box.
    instance->frmURLMSG->hide();
    // Centred a second time because the size was set again after the window was shown.
    CentreOn(instance, frmICQMain::Instance());
    FocusFirstField(instance, instance->txtUIN);
}

// An open window is only brought forward and both arguments are ignored, so a message being
// written keeps its recipient and page.
void frmMessageSend::OpenFor(std::int32_t uin, bool url)
{
    if (instance) {
        BringForward(instance);
        return;
    }
    Open();
    instance->txtUIN->setText(QString::number(uin));
    // Choosing the URL tab runs OnTabClick, which shows the URL group. This comes before the focus
    // call because a hidden box cannot hold the keyboard.
    instance->TabStrip->setCurrentIndex(url ? 1 : 0);
    FocusFirstField(instance, url ? static_cast<QWidget*>(instance->txtURLAdd)
                                  : static_cast<QWidget*>(instance->txtMessage));
}

void frmMessageSend::keyPressEvent(QKeyEvent* event)
{
    // Line boxes pass Enter on; Ctrl+Enter sends from anywhere in the dialog.
    if (IsCtrlEnter(event)) {
        event->accept();
        OnSend();
        return;
    }
    if (!CloseOnEscape(this, event)) {
        QWidget::keyPressEvent(event);
    }
}

void frmMessageSend::StepTab(int step)
{
    const int count = TabStrip->count();
    // Wraps at both ends. Adding count keeps the sum from going negative, since % keeps the sign
    // in C++: with two tabs, a step back from 0 gives (0 - 1 + 2) % 2 = 1.
    TabStrip->setCurrentIndex((TabStrip->currentIndex() + step + count) % count);
}

void frmMessageSend::OnTabClick()
{
    const bool url = TabStrip->tabText(TabStrip->currentIndex()) != kTextTab;
    // Read before the pages change, because hiding or disabling a page makes Qt take the focus
    // away from the box inside it.
    const QWidget* focus = QApplication::focusWidget();
    // The typing goes on in the page that comes up, not in one out of sight.
    QWidget* takesFocus = nullptr;
    if (url && frmTextMSG->isAncestorOf(focus)) {
        takesFocus = txtURLAdd;
    } else if (!url && frmURLMSG->isAncestorOf(focus)) {
        takesFocus = txtMessage;
    }
    frmURLMSG->setVisible(url);
    // The covered box stays shown but must not take typing the user cannot see.
    frmTextMSG->setEnabled(!url);
    if (takesFocus != nullptr) {
        // Must follow the two calls above: a box that is hidden or disabled cannot take the focus.
        // When the focus was outside the page being left, for example on the tab bar, it stays
        // there.
        takesFocus->setFocus();
    }
}

// Checks the connection first, then the UIN, then the content of the current page, and stops at
// the first refusal with nothing sent. It neither closes the window nor clears the boxes itself.
void frmMessageSend::OnSend()
{
    if (!EnsureConnected()) {
        return;
    }
    const QString uinText = txtUIN->text();
    if (!CheckedLatin1(uinText, QStringLiteral("The target UIN"))) {
        return;
    }
    const std::optional<std::int32_t> uin = CheckedUin(LeadingNumber(uinText), uinText);
    if (!uin) {
        return;
    }

    MessageRecord record;
    // Set before the content is checked, because the checks for both kinds of message are given
    // the recipient from the record.
    record.Uin = *uin;
    const QString caption = TabStrip->tabText(TabStrip->currentIndex());
    if (caption == kTextTab) {
        std::optional<std::string> text =
            CheckedPeerText(txtMessage->SentText(), QStringLiteral("The message"), record.Uin);
        if (!text) {
            return;
        }
        record.MessageType = MSG_TEXT;
        record.Text = std::move(*text);
    } else if (caption == kUrlTab) {
        if (!CheckedUrlMessage(txtURLAdd->text(), txtURLDesc->text(), record)) {
            return;
        }
    }
    Conversations::Get().Send(record);
}

// Fills in the type, address and description only after every check has passed; on false the
// record is unchanged. The caller must have set record.Uin, which is passed to the text checks.
bool CheckedUrlMessage(const QString& address, const QString& description, MessageRecord& record)
{
    std::optional<std::string> addressBytes =
        CheckedPeerText(address, QStringLiteral("The URL address"), record.Uin);
    if (!addressBytes) {
        return false;
    }
    std::optional<std::string> descriptionBytes =
        CheckedPeerText(description, QStringLiteral("The URL description"), record.Uin);
    if (!descriptionBytes) {
        return false;
    }
    // The description comes first in the body; a separator in it would cut it short.
    if (descriptionBytes->find(FIELD_SEPARATOR) != std::string::npos) {
        ShowRefusal(QStringLiteral("The URL Description box holds the character \"%1\", "
                                   "which separates the parts of a URL message: the "
                                   "description would arrive cut short. Please remove or "
                                   "replace it; nothing was sent.")
                        .arg(ShownFromPeer(std::string_view(&FIELD_SEPARATOR, 1))));
        return false;
    }
    // The 1 is the separator between the two parts. An address of 100 bytes and a description of
    // 32665 make 32766 and just fit; one byte more is refused. This counts bytes after conversion,
    // not characters in the boxes.
    if (static_cast<qsizetype>(addressBytes->size() + 1 + descriptionBytes->size()) >
        BODY_MAX_LENGTH) {
        ShowRefusal(QStringLiteral("The URL message is too long: the address and the "
                                   "description together may hold at most %1 characters. "
                                   "Nothing was sent.")
                        .arg(BODY_MAX_LENGTH - 1));
        return false;
    }
    record.MessageType = MSG_URL;
    record.UrlAddress = std::move(*addressBytes);
    record.UrlDescription = std::move(*descriptionBytes);
    return true;
}

// Swaps this dialog for the conversation window of the entered UIN. Unlike OnSend it needs no
// connection check, only a history to open.
void frmMessageSend::OnConversation()
{
    const QString uinText = txtUIN->text();
    const std::optional<std::int32_t> uin = CheckedUin(LeadingNumber(uinText), uinText);
    // Here zero and negative numbers are turned away as well, matching the rule that enables the
    // button.
    if (!uin || *uin <= 0) {
        return;
    }
    if (Conversations::Get().History() == nullptr) {
        ShowMessage(QStringLiteral("Conversations need a login first: the history is kept per "
                                   "own UIN."),
                    QString(), true);
        return;
    }
    frmConversation::Open(*uin);
    // Comes last, and only when the conversation was opened: closing discards this dialog with
    // whatever was typed in it, so a refusal above leaves the text in place.
    close();
}

void frmMessageSend::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    event->accept();
}
