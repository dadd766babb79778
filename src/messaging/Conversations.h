// SPDX-License-Identifier: GPL-3.0-or-later
// Every message in and out on its way to the history and the user's attention: stored as it
// happens, counted as unread until the user sees it, its delivery followed. Draws nothing: the
// windows (ui/toolkit/ConversationWindows) show what it tells them and forward what the user does.
#pragma once

#include "messaging/HistoryKeeper.h"
#include "messaging/Outbox.h"
#include "profile/HistoryStore.h"
#include "profile/Settings.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct MessageRecord;

// A flood of messages from senders not in the list opens no more than one new window each
// STRANGER_WINDOW_GAP_MS; the rest wait unread for the user to open them.
inline constexpr qint64 STRANGER_WINDOW_GAP_MS = 10000;

// The moment a received message was sent: the date and time it carries (an offline message's
// are the server's), or `now` when they name the current minute, so an online message keeps
// its seconds.
QDateTime SentTimeOf(const MessageRecord& message, const QDateTime& now);
// A message as the history keeps it.
HistoryEntry EntryOf(const MessageRecord& message, bool outgoing, const QDateTime& sentAt);

class Conversations : public QObject
{
    Q_OBJECT
public:
    // Made at the first use; lives as long as the application.
    static Conversations& Get();

    // The history of this own UIN; an open one of another UIN is closed first.
    void OpenHistory(std::int32_t ownUin);
    void CloseHistory();
    // The file as the windows read it: messages written by the history's own thread land in it
    // a moment after they happen (see Page). Null while no profile is open.
    HistoryStore* History() const;
    // Why new messages cannot be saved, as the user is told; empty while they can.
    QString HistoryNotice() const { return keeper_ ? keeper_->Notice() : QString(); }
    HistoryKeeper* Keeper() const { return keeper_.get(); }
    // A peer's messages as HistoryStore::Page and PageFrom give them, with those not (yet) in
    // the file among them.
    std::vector<HistoryEntry> Page(std::int32_t peer, std::int64_t beforeId, int limit) const;
    std::vector<HistoryEntry> PageFrom(std::int32_t peer, std::int64_t fromId, int limit) const;
    // What the user sent that the server has not acknowledged yet; open with the history.
    Outbox* Unsent() const { return outbox_.get(); }

    // The user's message from any window: kept in the outbox and the history, sent at once
    // while a session is up, else waiting for the next.
    void Send(const MessageRecord& message);
    // A waiting message taken out by the user; false when it no longer waits.
    bool Cancel(std::int64_t outboxId);

    void ApplyOptions(const Settings& settings);
    const Settings& Options() const { return options_; }

    int Unread(std::int32_t peer) const;
    int UnreadTotal() const;
    // The peer with the oldest unread message waiting, or 0.
    std::int32_t FirstUnreadPeer() const;
    // Every peer with unread messages, oldest unread first.
    const std::vector<std::int32_t>& UnreadPeers() const { return unreadOrder_; }
    // The user has seen this peer's messages.
    void MarkRead(std::int32_t peer);

    // A received message as the history will keep it, stamped now.
    HistoryEntry Incoming(const MessageRecord& message) const;
    // The received message kept, shown as Added, and counted unread unless the user sees it.
    void Keep(HistoryEntry& entry, bool seen);
    // Whether a message from this sender may open a window now: always for one in the list
    // (inList), for the others one window each STRANGER_WINDOW_GAP_MS.
    bool MayOpenStrangerWindow(bool inList);

    // From the session's signals.
    void Sent(const MessageRecord& message, std::int16_t sequence);
    void Acknowledged(std::int16_t sequence, std::int16_t command);
    void GivenUp(std::int16_t sequence, std::int16_t command);
    // No acknowledgement can come for what still waits.
    void SessionEnded();

signals:
    void Added(const HistoryEntry& entry);
    void DeliveryChanged(std::int64_t id, std::int32_t peer, Delivery state);
    void UnreadChanged(std::int32_t peer, int count);
    // The message is only in memory (kept), or in the file after all.
    void StorageChanged(std::int64_t id, std::int32_t peer, bool kept);
    void HistoryNoticeChanged(const QString& notice);
    // The history is about to close: the windows that show it go first.
    void HistoryClosing();
    void OptionsApplied(const Settings& settings);

private:
    Conversations() = default;

    void Settle(std::uint16_t sequence, Delivery state);
    void OutboxStateChanged(const OutboxEntry& entry, Delivery state);
    std::unique_ptr<HistoryKeeper> keeper_;
    std::unique_ptr<Outbox> outbox_;
    Settings options_;
    QDateTime strangerWindowOpened_;
    struct Waiting
    {
        std::int64_t id = 0;
        std::int32_t peer = 0;
    };
    std::unordered_map<std::uint16_t, Waiting> waiting_; // own messages by sequence number
    std::unordered_map<std::int32_t, int> unread_;
    std::vector<std::int32_t> unreadOrder_; // peers, oldest unread first
};
