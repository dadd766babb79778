// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windows/frmHistory.h"
#include "ui/toolkit/WindowPlacement.h"
#include "ui/windows/frmICQMain.h"

#include "messaging/PeerText.h"
#include "protocol/send/UDPSend.h" // MSG_URL
#include "ui/toolkit/ConversationWindows.h"
#include "ui/toolkit/WindowToolkit.h"
#include "ui/windows/frmConversation.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Runs one search over the stored messages of all conversations and lists the hits in a tree, one
// row per message. A single window exists at a time, tracked by the static pointer, which Open
// fills and the destructor clears. Search rebuilds the whole list and hides each message's id and
// peer in its row; OpenHit reads the two back to reach the conversation. Both ask for the history
// store anew on each call, because it is null while none is open.
QPointer<frmHistory> frmHistory::instance;

namespace {

// Both values sit on column 0 of a row, so Search and OpenHit must agree on column and role.
constexpr int ID_ROLE = Qt::UserRole;
constexpr int PEER_ROLE = Qt::UserRole + 1;

// A list row shows plain text: the match marks go.
QString Unmarked(QString snippet)
{
    snippet.remove(HistoryHit::HIT_START);
    snippet.remove(HistoryHit::HIT_END);
    return snippet;
}

} // namespace

frmHistory* frmHistory::Instance()
{
    return instance.data();
}

frmHistory* frmHistory::Open()
{
    if (!instance) {
        instance = new frmHistory;
        CentreOn(instance, frmICQMain::Instance());
        instance->show();
    }
    instance->raise();
    instance->activateWindow();
    instance->txtSearch->setFocus();
    return instance;
}

frmHistory::frmHistory()
{
    setObjectName(QStringLiteral("frmHistory"));
    setWindowTitle(QStringLiteral("History"));
    setWindowIcon(ProgramIcon());
    // Closing destroys the window, so a pointer kept from Open does not outlive it, and the next
    // Open starts with an empty search.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* lblSearch = new QLabel(QStringLiteral("&Search for:"), this);
    txtSearch = new QLineEdit(this);
    txtSearch->setObjectName(QStringLiteral("txtSearch"));
    lblSearch->setBuddy(txtSearch);
    auto* cmdSearch = new QPushButton(QStringLiteral("&Find"), this);
    cmdSearch->setObjectName(QStringLiteral("cmdSearch"));
    cmdSearch->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(lblSearch);
    row->addWidget(txtSearch, 1);
    row->addWidget(cmdSearch);

    lvwHits = new QTreeWidget(this);
    lvwHits->setObjectName(QStringLiteral("lvwHits"));
    lvwHits->setColumnCount(3);
    lvwHits->setHeaderLabels(
        {QStringLiteral("Contact"), QStringLiteral("Time"), QStringLiteral("Message")});
    lvwHits->setRootIsDecorated(false);
    lvwHits->setUniformRowHeights(true);
    lvwHits->header()->setStretchLastSection(true);
    lblHits = new QLabel(this);
    lblHits->setObjectName(QStringLiteral("lblHits"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(lvwHits, 1);
    layout->addWidget(lblHits);

    // Enter and the button share this, and the box is read when either fires.
    const auto search = [this] { Search(txtSearch->text()); };
    connect(txtSearch, &QLineEdit::returnPressed, this, search);
    connect(cmdSearch, &QPushButton::clicked, this, search);
    connect(lvwHits, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* hit) { OpenHit(hit); });

    NameControlsForAccessibility(
        this, {{"txtSearch", "Search for"},
               {"lvwHits", "Messages found", "Each with its contact and time; Enter opens it"},
               {"lblHits", "Number of messages found"}});
    resize(Twips(8000), Twips(5000));
}

frmHistory::~frmHistory()
{
    // Cleared here so that Instance() already returns null while the base class destroys the child
    // widgets.
    if (instance == this) {
        instance = nullptr;
    }
}

void frmHistory::keyPressEvent(QKeyEvent* event)
{
    if (!CloseOnEscape(this, event)) {
        QWidget::keyPressEvent(event);
    }
}

void frmHistory::Search(const QString& words)
{
    // Puts a caller's words in the box too; setText does not emit returnPressed, so this starts no
    // second search.
    txtSearch->setText(words);
    // Emptied before the early returns, so no old hits stay beside a message about a missing
    // history or a blank search.
    lvwHits->clear();
    const HistoryStore* store = Conversations::Get().History();
    if (store == nullptr) {
        lblHits->setText(QStringLiteral("No history is open: log in first."));
        return;
    }
    if (words.trimmed().isEmpty()) {
        lblHits->clear();
        return;
    }
    const std::vector<HistoryHit> hits = store->Search(words, MAX_HITS);
    // The rows are built without a parent and added in one call, which costs the view one
    // insertion; the tree owns them from then on.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(hits.size()));
    for (const HistoryHit& hit : hits) {
        const HistoryEntry& entry = hit.Entry;
        // A URL message is found by its description; the address is what it is about.
        const QString url =
            entry.MessageType == MSG_URL
                ? ShownFromPeer(std::string_view(entry.Url.constData(),
                                                 static_cast<std::size_t>(entry.Url.size()))) +
                      QStringLiteral(" \u2014 ")
                : QString();
        // An outgoing message's contact reads "to " and the peer's name. Without a snippet the row
        // falls back to the message's whole text.
        auto* item = new QTreeWidgetItem(
            {(entry.Outgoing ? QStringLiteral("to ") : QString()) + PeerName(entry.Peer),
             entry.SentAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")),
             url + Unmarked(hit.Snippet.isEmpty() ? entry.Shown : hit.Snippet)});
        item->setToolTip(2, PlainToolTip(url + entry.Shown));
        // Stored as a 64-bit value, matching the toLongLong in OpenHit.
        item->setData(0, ID_ROLE, QVariant::fromValue<qlonglong>(entry.Id));
        item->setData(0, PEER_ROLE, entry.Peer);
        items.append(item);
    }
    lvwHits->addTopLevelItems(items);
    // The contact and the time are short; the message takes the rest.
    lvwHits->resizeColumnToContents(0);
    lvwHits->resizeColumnToContents(1);
    // front() needs a non-empty list. Making the row current only selects it; no conversation
    // opens until it is activated.
    if (!items.isEmpty()) {
        lvwHits->setCurrentItem(items.front());
    }
    // A full list may have been cut at the limit, so 500 hits read "The newest 500 messages
    // found", while 499 give the plain count and 0 gives "0 messages found".
    lblHits->setText(hits.size() >= static_cast<std::size_t>(MAX_HITS)
                         ? QStringLiteral("The newest %1 messages found").arg(MAX_HITS)
                     : hits.size() == 1 ? QStringLiteral("1 message found")
                                        : QStringLiteral("%1 messages found").arg(hits.size()));
}

void frmHistory::OpenHit(QTreeWidgetItem* hit)
{
    // Rows outlast the store they came from, so the history is checked again here.
    if (hit == nullptr || Conversations::Get().History() == nullptr) {
        return;
    }
    const auto peer = static_cast<std::int32_t>(hit->data(0, PEER_ROLE).toInt());
    frmConversation* conversation = frmConversation::Open(peer);
    // Open comes first because it may have to create the window, which starts at its newest page;
    // ShowAt then moves to the page with this message.
    conversation->ShowAt(hit->data(0, ID_ROLE).toLongLong());
}
