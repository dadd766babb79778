// SPDX-License-Identifier: GPL-3.0-or-later
// A message is acknowledged to its sender only once it is on disk: in the offline table for a
// receiver who is not online, in the delivery journal for one who is, until the receiver
// confirms it. What cannot be written is told once per episode, not once per packet.
#include "Icq5Server.h"

#include "ServerLog.h"

#include "Icq5Commands.h"

#include <QSqlQuery>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace icq5d {

void Icq5Server::logStoredOffline(const StoredMessage& message)
{
    ++metrics_.messagesStoredOffline;
    LogLine(QStringLiteral("message from UIN %1 to UIN %2 stored offline (type %3, %4 bytes)")
                .arg(message.sender)
                .arg(message.recipient)
                .arg(message.type)
                .arg(message.body.size()));
}

// Sets message.id only on success. Callers must copy the message after this call, since the id is
// what later confirms the row or moves it offline.
bool Icq5Server::journal(StoredMessage& message)
{
    QString error;
    const auto id = store_.journalMessage(message, &error);
    if (!id) {
        storeFailed(error, 1);
        return false;
    }
    if (!store_.inBatch()) {
        storeWorked();
    }
    message.id = *id;
    return true;
}

bool Icq5Server::storeOffline(const StoredMessage& message)
{
    QString error;
    if (!store_.storeOfflineMessage(message, &error)) {
        storeFailed(error, 1);
        return false;
    }
    if (!store_.inBatch()) {
        storeWorked();
    }
    return true;
}

void Icq5Server::keepOffline(const StoredMessage& message)
{
    if (store_.inBatch()) {
        // Not with the batch's writes: a failed commit would take the move with it.
        movesAfterBatch_.push_back(message);
        return;
    }
    QString error;
    // The move takes a range of ids; a single message is the range from its id to itself, and the
    // same pair is queued if the move fails.
    if (!store_.journalToOffline(message.id, message.id, &error)) {
        storeFailed(error, 0);
        journalToMove_.emplace_back(message.id, message.id);
        return;
    }
    storeWorked();
    logStoredOffline(message);
}

// Within a batch the id only joins confirmed_, which endStoredBatch() writes; outside one nothing
// else would flush it, so it is written here.
void Icq5Server::confirmDelivered(const StoredMessage& message)
{
    confirmed_.push_back(message.id);
    if (batching_ == 0) {
        writeConfirmed();
    }
}

// Returns the ids whose deletion still depends on the caller's commit. After a failure the result
// is empty, because those ids are already queued for retryStoreWork() and must not be queued
// twice.
std::vector<qint64> Icq5Server::writeConfirmed()
{
    std::vector<qint64> deleted;
    if (confirmed_.empty()) {
        return deleted;
    }
    QString error;
    if (!store_.deleteJournalled(confirmed_, &error)) {
        storeFailed(error, 0);
        journalToDelete_.insert(journalToDelete_.end(), confirmed_.begin(), confirmed_.end());
    } else {
        if (!store_.inBatch()) {
            storeWorked();
        }
        deleted.swap(confirmed_);
    }
    confirmed_.clear();
    return deleted;
}

void Icq5Server::whenStored(Session& s, const icq5::DecodedClientPacket& p,
                            std::function<void(Session*)> effect)
{
    // Everything is captured by value, with no reference to the session, which may end before the
    // commit. The acknowledgement goes to the saved address even then, while the effect receives a
    // null sender.
    auto done = [this, key = s.key, address = s.address, port = s.port, p,
                 effect = std::move(effect)] {
        sendAckTo(address, port, p);
        Session* sender = sessionOf(key, p);
        if (effect) {
            effect(sender);
        }
        if (sender != nullptr) {
            remember(*sender, p.seq1);
        }
    };
    if (!store_.inBatch()) {
        done();
        return;
    }
    // The last field marks real messages, so that a failed commit counts only those as refused.
    awaitingStore_.push_back({s.key, p.seq1, p.command == icq5::CMD_SEND_MESSAGE});
    afterCommit_.push_back(std::move(done));
}

bool Icq5Server::awaitingStore(const Endpoint& key, std::uint16_t seq) const
{
    // A batch holds a few dozen at most, and a sync covers a few batches.
    const auto among = [&](const std::vector<AwaitingStore>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const AwaitingStore& a) { return a.seq == seq && a.key == key; });
    };
    return among(awaitingStore_) || among(passwordsHashing_) ||
           std::any_of(unsynced_.begin(), unsynced_.end(),
                       [&](const auto& h) { return among(h.awaiting); });
}

Icq5Server::Session* Icq5Server::sessionOf(const Endpoint& key, const icq5::DecodedClientPacket& p)
{
    const auto it = sessions_.find(key);
    // The endpoint alone is not enough: a client that logged in again from the same address and
    // port has a new session, which must not inherit the old packet's effects.
    if (it == sessions_.end() || it->second->uin != p.uin || it->second->sessionId != p.sessionId) {
        return nullptr;
    }
    return it->second.get();
}

void Icq5Server::endStoredBatch()
{
    // The confirmed rows leave in the same commit as the batch's new ones.
    std::vector<qint64> deleted = writeConfirmed();
    HeldBatch batch;
    batch.effects.swap(afterCommit_);
    batch.awaiting.swap(awaitingStore_);
    batch.undo.swap(onTakeBack_);
    if (syncing_ && store_.canCarry()) {
        // A commit now would wait for the next sync anyway: the batches that come while this
        // one runs share one transaction, and one commit once it returns.
        store_.carry();
        carriedConfirmed_.insert(carriedConfirmed_.end(), deleted.begin(), deleted.end());
        if (!batch.effects.empty() || !batch.awaiting.empty()) {
            unsynced_.push_back(std::move(batch));
        }
        return; // the moves wait for the commit too
    }
    commitStoredBatch(std::move(batch), std::move(deleted));
    keepOfflineAfterBatch();
}

void Icq5Server::commitStoredBatch(HeldBatch batch, std::vector<qint64> deleted)
{
    deleted.insert(deleted.end(), carriedConfirmed_.begin(), carriedConfirmed_.end());
    carriedConfirmed_.clear();
    bool wrote = false;
    QString error;
    const Clock::time_point began = Clock::now();
    const bool committed = store_.endBatch(&error, &wrote);
    if (wrote) {
        metrics_.commits.observe(Clock::now() - began);
    }
    std::vector<Store::Row> added = store_.takeAdded();
    const bool syncWanted = std::exchange(syncWanted_, false);
    // The carried batches are the last ones held.
    auto firstCarried = unsynced_.end();
    while (firstCarried != unsynced_.begin() &&
           std::prev(firstCarried)->commit == HeldBatch::CARRIED) {
        --firstCarried;
    }
    const auto first = firstCarried - unsynced_.begin();
    if (!batch.effects.empty() || !batch.awaiting.empty()) {
        unsynced_.push_back(std::move(batch));
    }
    if (!committed) {
        journalToDelete_.insert(journalToDelete_.end(), deleted.begin(), deleted.end());
        // Neither acknowledged nor remembered: their resends are acted on.
        storeFailed(error, takeBackFrom(unsynced_.begin() + first));
        return;
    }
    if ((!added.empty() || syncWanted) && walSync_.isOpen()) {
        ++commits_;
        for (auto h = unsynced_.begin() + first; h != unsynced_.end(); ++h) {
            h->commit = commits_;
        }
        if (unsynced_.size() > static_cast<std::size_t>(first)) {
            unsynced_.back().added = std::move(added);
        } else {
            unsynced_.push_back(HeldBatch{commits_, {}, {}, std::move(added), {}});
        }
        if (!syncing_) {
            startSync();
        }
        return;
    }
    // Only removals: a power cut that undid them would give a message twice, never lose one,
    // so nothing waits for their sync. (On PostgreSQL the commit is durable by itself.)
    if (wrote) {
        storeWorked();
    }
    std::vector<HeldBatch> released(std::make_move_iterator(unsynced_.begin() + first),
                                    std::make_move_iterator(unsynced_.end()));
    unsynced_.erase(unsynced_.begin() + first, unsynced_.end());
    for (const HeldBatch& h : released) {
        for (const auto& effect : h.effects) {
            effect();
        }
    }
}

void Icq5Server::keepOfflineAfterBatch()
{
    std::vector<StoredMessage> moves;
    moves.swap(movesAfterBatch_);
    for (const StoredMessage& message : moves) {
        keepOffline(message);
    }
}

int Icq5Server::takeBackFrom(std::vector<HeldBatch>::iterator first)
{
    int messages = 0;
    std::vector<std::function<void()>> undo;
    for (auto h = first; h != unsynced_.end(); ++h) {
        messages += static_cast<int>(std::count_if(h->awaiting.begin(), h->awaiting.end(),
                                                   [](const auto& a) { return a.message; }));
        undo.insert(undo.end(), h->undo.begin(), h->undo.end());
    }
    unsynced_.erase(first, unsynced_.end());
    for (const auto& u : undo) {
        u();
    }
    return messages;
}

void Icq5Server::startSync()
{
    syncing_ = true;
    syncBegan_ = Clock::now();
    // No commit may come between the copy and the next transaction's start, or the log goes on
    // growing: the socket waits unread until the copy is over, as the answers would anyway.
    checkpointing_ = walSync_.logLong();
    walSync_.request(commits_, checkpointing_);
}

void Icq5Server::onSynced(std::uint64_t upTo, int error)
{
    if (!syncing_) {
        return; // stopped meanwhile
    }
    syncing_ = false;
    metrics_.syncs.observe(Clock::now() - syncBegan_);
    const bool readsWaited = std::exchange(checkpointing_, false);
    if (databaseLost_) {
        store_.dropCarried();
        unsynced_.clear(); // nothing more is acknowledged
        return;
    }
    if (error != 0) {
        takeBackHeld(QStringLiteral("cannot sync %1: %2")
                         .arg(store_.walPath(), QString::fromLocal8Bit(std::strerror(error))));
    } else {
        releaseHeld(upTo);
    }
    if (!unsynced_.empty() && !syncing_) {
        startSync();
    }
    if (readsWaited && running_) {
        onReadyRead();
    }
}

void Icq5Server::releaseHeld(std::uint64_t upTo)
{
    const auto end = std::find_if(unsynced_.begin(), unsynced_.end(),
                                  [&](const HeldBatch& h) { return h.commit > upTo; });
    std::vector<HeldBatch> released(std::make_move_iterator(unsynced_.begin()),
                                    std::make_move_iterator(end));
    unsynced_.erase(unsynced_.begin(), end);
    storeWorked();
    // Its end commits the batches carried while the sync ran.
    const Batch batch(*this);
    for (const HeldBatch& h : released) {
        for (const auto& effect : h.effects) {
            effect();
        }
    }
}

void Icq5Server::takeBackHeld(const QString& error)
{
    // A failed sync may have dropped what the kernel had of the file, and a later one would
    // not say so: every batch written so far goes back, also those the failed one did not
    // cover, and those carried meanwhile are not committed at all.
    for (HeldBatch& h : unsynced_) {
        addedToRemove_.insert(addedToRemove_.end(), h.added.begin(), h.added.end());
    }
    store_.dropCarried();
    journalToDelete_.insert(journalToDelete_.end(), carriedConfirmed_.begin(),
                            carriedConfirmed_.end());
    carriedConfirmed_.clear();
    storeFailed(error, takeBackFrom(unsynced_.begin()));
    // Rows nobody was told of: gone again, so the resends that follow store each message once.
    retryStoreWork();
    keepOfflineAfterBatch();
}

void Icq5Server::retryStoreWork()
{
    QString error;
    if (!addedToRemove_.empty()) {
        if (!store_.removeAdded(addedToRemove_, &error)) {
            storeFailed(error, 0);
            return;
        }
        addedToRemove_.clear();
    }
    if (!journalToDelete_.empty()) {
        if (!store_.deleteJournalled(journalToDelete_, &error)) {
            storeFailed(error, 0);
            return;
        }
        journalToDelete_.clear();
        storeWorked();
    }
    // In order: the offline table keeps arrival order.
    while (!journalToMove_.empty()) {
        const auto [first, last] = journalToMove_.front();
        const auto moved = store_.journalToOffline(first, last, &error);
        if (!moved) {
            storeFailed(error, 0);
            return;
        }
        metrics_.messagesStoredOffline += static_cast<std::uint64_t>(*moved);
        journalToMove_.erase(journalToMove_.begin());
        storeWorked();
    }
}

ServerGauges Icq5Server::gauges()
{
    ServerGauges g;
    g.sessionsOnline = sessions_.size();
    // Read at the scrape, not kept up to date: the journal holds only what is in flight.
    QSqlQuery count(store_.db());
    if (store_.isOpen() && count.exec(QStringLiteral("SELECT COUNT(*) FROM delivery_journal")) &&
        count.next()) {
        g.journalRows = count.value(0).toLongLong();
    }
    return g;
}

void Icq5Server::storeFailed(const QString& error, int messagesRefused)
{
    // Counted before the early return, so refusals during a running episode are included: failures
    // passing 1, 0 and 1 give one log line here and a total of 2 in storeWorked().
    refusedWhileFailing_ += messagesRefused;
    if (storeFailing_) {
        return;
    }
    storeFailing_ = true;
    LogLine(QStringLiteral("the database cannot be written: %1; messages are not acknowledged "
                           "until it can")
                .arg(error));
}

// Call this only once a write is really on disk, as it ends the episode and resets the count; the
// next failure is then logged again.
void Icq5Server::storeWorked()
{
    if (!storeFailing_) {
        return;
    }
    LogLine(QStringLiteral("the database can be written again; %1 messages were not "
                           "acknowledged meanwhile")
                .arg(refusedWhileFailing_));
    storeFailing_ = false;
    refusedWhileFailing_ = 0;
}

} // namespace icq5d
