// SPDX-License-Identifier: GPL-3.0-or-later
// The messages the user sent that the server has not acknowledged yet, kept per own UIN in
// Quilvane/<uin>/outbox.json beside the history, so that nothing typed is lost to a dead
// server, a lost session or a restart. A message goes at once while a session is up and
// waits otherwise; every waiting one goes, in the order it was written, once the next login
// has announced its lists. It leaves the outbox when the server acknowledges it, or when the
// user cancels it while it waits.
#pragma once

#include "profile/HistoryStore.h"  // Delivery
#include "protocol/send/UDPSend.h" // MessageRecord

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct OutboxEntry
{
    std::int64_t Id = 0; // grows with every message, across restarts
    MessageRecord Message;
    QDateTime QueuedAt;         // UTC
    std::int64_t HistoryId = 0; // the history's row that shows it; 0 when there is none
    bool InFlight = false;      // sent in this session, its acknowledgement awaited
    std::uint16_t Sequence = 0; // what it went out under, while in flight
};

class Outbox : public QObject
{
    Q_OBJECT
public:
    // Loads what waits for this own UIN; everything loaded waits. Listens to the session
    // for logins, acknowledgements and session ends.
    explicit Outbox(std::int32_t ownUin);
    static QString PathFor(std::int32_t ownUin);

    // What went wrong with the file last; empty while all is well.
    QString Error() const { return error_; }
    const std::vector<OutboxEntry>& Entries() const { return entries_; }
    // The peer's messages that wait (not in flight), oldest first.
    std::vector<OutboxEntry> WaitingFor(std::int32_t peer) const;
    // Whether a message handed in now goes at once: a session is up and announced.
    bool Ready() const { return ready_; }
    // True while the outbox itself sends, so that listeners to the hub's MessageSent know
    // the message is already kept.
    bool Sending() const { return sending_; }

    // The user's message, written at `at`: goes at once when Ready, else waits.
    const OutboxEntry& Submit(const MessageRecord& message, const QDateTime& at);
    void SetHistoryId(std::int64_t id, std::int64_t historyId);
    // Takes out a message that waits; false when it does not (gone, or in flight).
    bool Cancel(std::int64_t id);

    // What the hub tells, callable directly.
    void SessionReady(); // the login's lists have gone out: everything waiting goes
    void SessionEnded(); // nothing in flight can be acknowledged any more: it waits again
    void Acknowledged(std::int16_t sequence, std::int16_t command);
    void GivenUp(std::int16_t sequence, std::int16_t command);

signals:
    // Sent (went out), Acknowledged (left the outbox), Waiting (back to wait) or Cancelled.
    void StateChanged(const OutboxEntry& entry, Delivery state);

private:
    bool SendNow(OutboxEntry& entry);
    void Load();
    void Save();
    OutboxEntry* InFlightUnder(std::uint16_t sequence);
    void BackToWaiting(OutboxEntry& entry);

    QString path_;
    std::vector<OutboxEntry> entries_; // oldest first
    std::int64_t nextId_ = 1;
    bool ready_ = false;
    bool sending_ = false;
    bool writeFailed_ = false;
    QString error_;
};
