// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/frmMessageRecv.h"

#include "send/UDPSend.h"
#include "ui/RichTextView.h"
#include "ui/WindowToolkit.h"

#include <QCloseEvent>

QPointer<frmMessageRecv> frmMessageRecv::instance;

namespace {

const QString CRLF = QStringLiteral("\r\n");

// What the view shows of a received text: no control character but the line breaks and tabs,
// since the others would show as a box or end the text early. The record keeps them.
QString DisplayText(const std::string& bytes)
{
    QString shown;
    shown.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F)) {
            continue;
        }
        shown += QChar(c);
    }
    return shown;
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

    // The layout keeps the view filling the area above the status bar at every size.
    stBar = DockStatusBar(this, rtfMessage);

    NameControlsForAccessibility(this, {{"rtfMessage", "Messages"}});
    resize(Twips(4995), Twips(3720));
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

void frmMessageRecv::Insert(const QString& text)
{
    // Plain text: markup inside a message is shown, never interpreted.
    InsertText(rtfMessage, text);
}

void frmMessageRecv::Show(const MessageRecord& message)
{
    stBar->SetPanelText(1, QStringLiteral("Last message received at ") +
                               DisplayText(message.DateText) + QLatin1Char(' ') +
                               DisplayText(message.TimeText));

    const QString u = QString::number(message.Uin);
    ResetSelection(rtfMessage);
    SetInsertionColour(rtfMessage, HEADER_COLOUR);
    SetInsertionItalic(rtfMessage, true);
    // At the end the insertion takes the format of the blank line before it, which a text or
    // URL message wrote in bold; a header is never bold.
    SetInsertionBold(rtfMessage, false);
    switch (message.MessageType) {
    case MSG_TEXT:
        Insert(u + QStringLiteral(" says:") + CRLF);
        SetInsertionItalic(rtfMessage, false);
        SetInsertionColour(rtfMessage, 0);
        SetInsertionBold(rtfMessage, true);
        Insert(DisplayText(message.Text));
        Insert(CRLF + CRLF);
        SetInsertionBold(rtfMessage, false);
        break;
    case MSG_URL:
        Insert(u + QStringLiteral(" send URL address:") + CRLF);
        SetInsertionItalic(rtfMessage, false);
        SetInsertionColour(rtfMessage, 0);
        SetInsertionBold(rtfMessage, true);
        Insert(QStringLiteral("URL Address: ") + DisplayText(message.UrlAddress));
        Insert(CRLF);
        Insert(QStringLiteral("Description: ") + DisplayText(message.UrlDescription));
        Insert(CRLF + CRLF);
        SetInsertionBold(rtfMessage, false);
        break;
    case MSG_ADDED:
        Insert(u + QStringLiteral(" added you to his/her contact list"));
        Insert(CRLF + CRLF);
        SetInsertionItalic(rtfMessage, false);
        break;
    default:
        Insert(u + QStringLiteral(" sends you a different type of message that is not currently "
                                  "handled in this version of Quilvane ICQ Client."));
        Insert(CRLF + CRLF);
        SetInsertionItalic(rtfMessage, false);
        break;
    }
}

void frmMessageRecv::closeEvent(QCloseEvent* event)
{
    // The window is discarded later; from now on the next opening makes a new one.
    if (instance == this) {
        instance = nullptr;
    }
    event->accept();
}
