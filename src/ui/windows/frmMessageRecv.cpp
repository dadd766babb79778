// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmMessageRecv.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmICQMain.h"

#include "messaging/Conversations.h"
#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/send/UDPSend.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/views/RichTextView.h"

#include <QCloseEvent>
#include <QColor>
#include <QStringBuilder>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

QPointer<frmMessageRecv> frmMessageRecv::instance;

namespace {

constexpr QStringView CRLF = u"\r\n";
constexpr QStringView BLANK_LINE = u"\r\n\r\n";

// The UIN as QString::number writes it, without a string of its own.
QStringView DecimalText(std::int32_t value, std::array<char16_t, 12>& buffer)
{
    auto magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0U - magnitude;
    }
    std::size_t at = buffer.size();
    do {
        buffer[--at] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        buffer[--at] = u'-';
    }
    return QStringView(buffer.data() + at, static_cast<qsizetype>(buffer.size() - at));
}

} // namespace

frmMessageRecv* frmMessageRecv::Instance()
{
    return instance.data();
}

frmMessageRecv* frmMessageRecv::Open()
{
    if (instance) {
        return instance;
    }
    instance = new frmMessageRecv;
    instance->show();
    SetOuterSize(instance, QSize(Twips(4995), Twips(3720)));
    return instance;
}

frmMessageRecv::frmMessageRecv()
{
    setObjectName(QStringLiteral("frmMessageRecv"));
    setWindowTitle(QStringLiteral("Message Received"));
    setWindowIcon(ProgramIcon());
    // Closing discards the text; the next message opens a new, empty window.
    setAttribute(Qt::WA_DeleteOnClose);
    // A message arriving while the user types elsewhere must not take the keyboard away.
    setAttribute(Qt::WA_ShowWithoutActivating);

    // Read-only and append-only: a message costs the same however long the window is open.
    rtfMessage = new RichTextView(this);
    rtfMessage->setObjectName(QStringLiteral("rtfMessage"));
    rtfMessage->setAccessibleDescription(QStringLiteral("Received messages, oldest first"));
    // Only the newest messages stay; a window left open for days holds no more than these.
    rtfMessage->SetKeptBlocks(Settings::Load().KeptMessages);
    rtfMessage->installEventFilter(this);
    rtfMessage->viewport()->installEventFilter(this);

    // The layout keeps the view filling the area above the status bar at every size.
    stBar = DockStatusBar(this, rtfMessage);

    NameControlsForAccessibility(this, {{"rtfMessage", "Messages"}});
    resize(Twips(4995), Twips(3720));
    FitOnScreen(this);
}

frmMessageRecv::~frmMessageRecv()
{
    if (instance == this) {
        instance = nullptr;
    }
}

QString frmMessageRecv::StatusPanelText() const
{
    return stBar->PanelText(1);
}

void frmMessageRecv::Insert(QStringView text)
{
    // Plain text: markup inside a message is shown, never interpreted.
    rtfMessage->Append(text);
}

void frmMessageRecv::Show(const MessageRecord& message)
{
    stBar->SetPanelText(1, QStringLiteral("Last message received at ") %
                               ShownFromPeer(message.DateText) % QLatin1Char(' ') %
                               ShownFromPeer(message.TimeText));

    if (std::find(unlooked_.begin(), unlooked_.end(), message.Uin) == unlooked_.end()) {
        unlooked_.push_back(message.Uin);
    }
    // A message is many small pieces; each goes in as it stands, with no string made for it.
    std::array<char16_t, 12> digits{};
    QStringView u = DecimalText(message.Uin, digits);
    // The name the contact list shows, once the contact has one.
    const frmICQMain* main = frmICQMain::Instance();
    const QString nickname = main != nullptr ? main->Nickname(message.Uin) : QString();
    if (!nickname.isEmpty()) {
        u = nickname;
    }
    const MessageColours colours = ColoursFor(rtfMessage->palette());
    ResetSelection(rtfMessage);
    rtfMessage->StartBlock();
    SetInsertionColour(rtfMessage, colours.header);
    SetInsertionItalic(rtfMessage, true);
    // At the end the insertion takes the format of the blank line before it, which a text or
    // URL message wrote in bold; a header is never bold.
    SetInsertionBold(rtfMessage, false);
    Insert(u);
    switch (message.MessageType) {
    case MSG_TEXT:
        Insert(u" says:");
        Insert(CRLF);
        SetInsertionItalic(rtfMessage, false);
        SetInsertionColour(rtfMessage, colours.body);
        SetInsertionBold(rtfMessage, true);
        InsertTextWithLinks(rtfMessage, ShownFromPeer(message.Text, message.Uin));
        Insert(BLANK_LINE);
        SetInsertionBold(rtfMessage, false);
        break;
    case MSG_URL:
        Insert(u" send URL address:");
        Insert(CRLF);
        SetInsertionItalic(rtfMessage, false);
        SetInsertionColour(rtfMessage, colours.body);
        SetInsertionBold(rtfMessage, true);
        Insert(u"URL Address: ");
        InsertTextWithLinks(rtfMessage, ShownFromPeer(message.UrlAddress, message.Uin));
        Insert(CRLF);
        Insert(u"Description: ");
        InsertTextWithLinks(rtfMessage, ShownFromPeer(message.UrlDescription, message.Uin));
        Insert(BLANK_LINE);
        SetInsertionBold(rtfMessage, false);
        break;
    case MSG_ADDED:
        Insert(u" added you to his/her contact list");
        Insert(BLANK_LINE);
        SetInsertionItalic(rtfMessage, false);
        break;
    default:
        Insert(u" sends you a different type of message that is not currently handled in this "
               u"version of Quilvane ICQ Client.");
        Insert(BLANK_LINE);
        SetInsertionItalic(rtfMessage, false);
        break;
    }
}

namespace {

double Luminance(const QColor& colour)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

} // namespace

namespace {
MessageColours WorkOutColours(const QPalette& palette);
} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

MessageColours ColoursFor(const QPalette& palette)
{
    // Asked for every message; the palette rarely changes, so the last answer is kept.
    static QRgb lastBase = 0;
    static QRgb lastText = 0;
    static MessageColours last{};
    static bool known = false;
    const QRgb base = palette.color(QPalette::Base).rgba();
    const QRgb text = palette.color(QPalette::Text).rgba();
    if (known && base == lastBase && text == lastText) {
        return last;
    }
    last = WorkOutColours(palette);
    lastBase = base;
    lastText = text;
    known = true;
    return last;
}

namespace {

MessageColours WorkOutColours(const QPalette& palette)
{
    const QColor background = palette.color(QPalette::Base);
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    if (ContrastRatio(black, background) >= ContrastRatio(white, background)) {
        return {HEADER_COLOUR, 0}; // a light background: the colours as given
    }
    // Lighter and lighter teal until it reads; white itself always does on a background where
    // white reads better than black (the two ratios multiply to 21).
    const QColor teal = ToolkitColour(HEADER_COLOUR);
    QColor header = teal;
    for (int step = 0; step <= 20 && ContrastRatio(header, background) < 4.5; ++step) {
        const double t = step / 20.0;
        header = QColor::fromRgbF(static_cast<float>(teal.redF() + (1 - teal.redF()) * t),
                                  static_cast<float>(teal.greenF() + (1 - teal.greenF()) * t),
                                  static_cast<float>(teal.blueF() + (1 - teal.blueF()) * t));
    }
    return {ToolkitValue(header), ToolkitValue(palette.color(QPalette::Text))};
}

} // namespace

void frmMessageRecv::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    event->accept();
}

void frmMessageRecv::Looked()
{
    for (const std::int32_t peer : std::exchange(unlooked_, {})) {
        Conversations::Get().MarkRead(peer);
    }
}

void frmMessageRecv::changeEvent(QEvent* event)
{
    // The window the user turns back to is read: its senders wait unread no longer.
    if (event->type() == QEvent::ActivationChange) {
        if (!isActiveWindow()) {
            leftOnce_ = true;
        } else if (leftOnce_) {
            Looked();
        }
    }
    QWidget::changeEvent(event);
}

bool frmMessageRecv::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        Looked();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
