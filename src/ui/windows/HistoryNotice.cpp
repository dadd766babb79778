// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/HistoryNotice.h"

#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmConversation.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Builds the notice lines about message storage and about unread messages from senders not in the
// list, and keeps them current through signals of Conversations. A history notice goes straight
// into its label, while a change of unread messages starts a zero-interval timer that recounts
// first. The bar in the main window takes its own visibility from the two labels, so it has to be
// fitted after a label has changed, not before.
QLabel* Line(const char* name, QWidget* parent)
{
    auto* line = new QLabel(parent);
    line->setObjectName(QLatin1String(name));
    line->setWordWrap(true);
    line->setFrameShape(QFrame::StyledPanel);
    line->setMargin(4);
    line->hide();
    return line;
}

// How many unread messages wait from senders not in the list with no window of their own.
int StrangersWaiting()
{
    const Conversations& conversations = Conversations::Get();
    int waiting = 0;
    // Both tests must hold for a peer to count: 3 unread from a stranger without a window and 2
    // from a listed contact give 3.
    for (const std::int32_t peer : conversations.UnreadPeers()) {
        if (!InContactList(peer) && frmConversation::Find(peer) == nullptr) {
            waiting += conversations.Unread(peer);
        }
    }
    return waiting;
}

void ShowWaiting(QLabel* line)
{
    const int waiting = StrangersWaiting();
    line->setVisible(waiting > 0);
    if (waiting > 0) {
        line->setText(
            QStringLiteral("<b>%1 from people not in your list.</b> <a href=\"open\">Open</a>")
                .arg(waiting == 1 ? QStringLiteral("1 unread message")
                                  : QStringLiteral("%1 unread messages").arg(waiting)));
    }
}

} // namespace

QLabel* MakeHistoryNotice(QWidget* parent)
{
    QLabel* line = Line("lblHistoryNotice", parent);
    line->setTextFormat(Qt::PlainText); // the reason is the database's own words
    line->setAccessibleName(QStringLiteral("History notice"));
    const auto show = [line](const QString& notice) {
        line->setText(notice);
        line->setVisible(!notice.isEmpty());
    };
    // The label is the context object, so Qt drops the connection when the label is destroyed and
    // the captured pointer is not used after that.
    QObject::connect(&Conversations::Get(), &Conversations::HistoryNoticeChanged, line, show);
    // The signal tells of changes from now on; a notice that already stands is fetched here.
    show(Conversations::Get().HistoryNotice());
    return line;
}

std::int32_t FirstWaitingStranger()
{
    for (const std::int32_t peer : Conversations::Get().UnreadPeers()) {
        if (!InContactList(peer) && frmConversation::Find(peer) == nullptr) {
            return peer;
        }
    }
    return 0;
}

void AddMessageNotices(QMainWindow* window)
{
    // A bar of its own under the body, there only while it has something to say, so the body
    // keeps the window's whole inner area otherwise.
    auto* bar = new QToolBar(window);
    bar->setObjectName(QStringLiteral("tbrNotices"));
    bar->setMovable(false);
    bar->setFloatable(false);
    // The window's own context menu lists its toolbars by this action; hidden, it gives the user
    // no way to switch the bar off there.
    bar->toggleViewAction()->setVisible(false);
    auto* lines = new QWidget(bar);
    auto* layout = new QVBoxLayout(lines);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* history = MakeHistoryNotice(lines);
    QLabel* waiting = Line("lblStrangersWaiting", lines);
    waiting->setAccessibleName(QStringLiteral("Messages waiting"));
    waiting->setTextFormat(Qt::RichText);
    layout->addWidget(history);
    layout->addWidget(waiting);
    lines->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(lines);
    window->addToolBar(Qt::BottomToolBarArea, bar);
    const auto fit = [bar, history, waiting] {
        // isHidden, not isVisible: a label inside a hidden bar counts as not visible even when it
        // was told to show, and the bar would then stay hidden.
        bar->setVisible(!history->isHidden() || !waiting->isHidden());
    };
    QObject::connect(waiting, &QLabel::linkActivated, waiting, [] {
        // Looked up at the click, as the text may be older than the unread list; 0 means that
        // nobody waits any more.
        if (const std::int32_t peer = FirstWaitingStranger(); peer != 0) {
            frmConversation::Open(peer);
        }
    });
    // MakeHistoryNotice connected the label's own handler earlier, and Qt calls handlers in the
    // order of connection, so fit sees the label already changed.
    QObject::connect(&Conversations::Get(), &Conversations::HistoryNoticeChanged, bar, fit);
    // Counted once per turn of the event loop, however many messages it brought.
    auto* recount = new QTimer(waiting);
    recount->setSingleShot(true);
    recount->setInterval(0);
    QObject::connect(recount, &QTimer::timeout, waiting, [waiting, fit] {
        ShowWaiting(waiting);
        fit();
    });
    // Starting a running timer restarts it, so ten signals in one turn end in one timeout.
    QObject::connect(&Conversations::Get(), &Conversations::UnreadChanged, recount,
                     [recount] { recount->start(); });
    ShowWaiting(waiting);
    fit();
}
