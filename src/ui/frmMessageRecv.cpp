#include "ui/frmMessageRecv.h"

#include "send/UDPSend.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

QPointer<frmMessageRecv> frmMessageRecv::instance;

namespace {

constexpr int Twips(int twips)
{
    return twips / 15;
}

const QString CRLF = QStringLiteral("\r\n");

// What the view shows of a received text: one line break per CR LF (or lone CR or LF), and no
// control character, which would show as a box or end the text early. The record keeps them.
QString DisplayText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
            shown += QLatin1Char('\n');
        } else if (c == u'\n' || c == u'\t') {
            shown += QChar(c);
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            continue;
        } else {
            shown += QChar(c);
        }
    }
    return shown;
}

QString Latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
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
    const QSize frame = instance->frameGeometry().size() - instance->geometry().size();
    instance->resize(QSize(Twips(4995), Twips(3720)) - frame);
    return instance;
}

frmMessageRecv::frmMessageRecv()
{
    setObjectName(QStringLiteral("frmMessageRecv"));
    setWindowTitle(QStringLiteral("Message Received"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quilvane.svg")));
    // Closing discards the text; the next message opens a new, empty window.
    setAttribute(Qt::WA_DeleteOnClose);
    // A message arriving while the user types elsewhere must not take the keyboard away.
    setAttribute(Qt::WA_ShowWithoutActivating);

    rtfMessage = new QTextEdit(this);
    rtfMessage->setObjectName(QStringLiteral("rtfMessage"));
    rtfMessage->setReadOnly(true);
    rtfMessage->setAcceptRichText(false);

    stBar = new QStatusBar(this);
    stBar->setObjectName(QStringLiteral("stBar"));
    stBar->setFixedHeight(Twips(285));
    stBarPanel1 = new QLabel(stBar);
    stBarPanel1->setObjectName(QStringLiteral("stBarPanel1"));
    stBar->addWidget(stBarPanel1, 1);

    // The layout keeps the view filling the area above the status bar at every size.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(rtfMessage, 1);
    layout->addWidget(stBar);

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
    return stBarPanel1->text();
}

void frmMessageRecv::ResetSelection()
{
    QTextCursor cursor = rtfMessage->textCursor();
    cursor.movePosition(QTextCursor::End);
    rtfMessage->setTextCursor(cursor);
}

void frmMessageRecv::SetColour(int colourValue)
{
    insertion.setForeground(
        QColor(colourValue & 0xFF, (colourValue >> 8) & 0xFF, (colourValue >> 16) & 0xFF));
}

void frmMessageRecv::SetItalic(bool on)
{
    insertion.setFontItalic(on);
}

void frmMessageRecv::SetBold(bool on)
{
    insertion.setFontWeight(on ? QFont::Bold : QFont::Normal);
}

void frmMessageRecv::Insert(const QString& text)
{
    QTextCursor cursor = rtfMessage->textCursor();
    // Plain text: markup inside a message is shown, never interpreted.
    cursor.insertText(DisplayText(text), insertion);
    rtfMessage->setTextCursor(cursor);
    rtfMessage->ensureCursorVisible();
}

void frmMessageRecv::Show(const MessageRecord& message)
{
    stBarPanel1->setText(DisplayText(QStringLiteral("Last message received at ") +
                                     Latin1(message.DateText) + QLatin1Char(' ') +
                                     Latin1(message.TimeText)));

    const QString u = QString::number(message.Uin);
    ResetSelection();
    SetColour(HEADER_COLOUR);
    SetItalic(true);
    switch (message.MessageType) {
    case MSG_TEXT:
        Insert(u + QStringLiteral(" says:") + CRLF);
        SetItalic(false);
        SetColour(0);
        SetBold(true);
        Insert(Latin1(message.Text));
        Insert(CRLF + CRLF);
        SetBold(false);
        break;
    case MSG_URL:
        Insert(u + QStringLiteral(" send URL address:") + CRLF);
        SetItalic(false);
        SetColour(0);
        SetBold(true);
        Insert(QStringLiteral("URL Address: ") + Latin1(message.UrlAddress));
        Insert(CRLF);
        Insert(QStringLiteral("Description: ") + Latin1(message.UrlDescription));
        Insert(CRLF + CRLF);
        SetBold(false);
        break;
    case MSG_ADDED:
        Insert(u + QStringLiteral(" added you to his/her contact list"));
        Insert(CRLF + CRLF);
        SetItalic(false);
        break;
    default:
        Insert(u + QStringLiteral(" sends you a different type of message that is not currently "
                                  "handled in this version of Quilvane ICQ Client."));
        Insert(CRLF + CRLF);
        SetItalic(false);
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
