// SPDX-License-Identifier: GPL-3.0-or-later
// A message is acknowledged to its sender only once it is on disk: in the offline table for a
// receiver who is not online, in the delivery journal for one who is, until the receiver
// confirms it. What cannot be written is told once per episode, not once per packet.
#include "Icq5Server.h"

#include "ServerLog.h"

namespace icq5d {

namespace {

void logStoredOffline(const StoredMessage& message)
{
    LogLine(QStringLiteral("message from UIN %1 to UIN %2 stored offline (type %3, %4 bytes)")
                .arg(message.sender)
                .arg(message.recipient)
                .arg(message.type)
                .arg(message.body.size()));
}

} // namespace

bool Icq5Server::journal(StoredMessage& message)
{
    QString error;
    const auto id = store_.journalMessage(message, &error);
    if (!id) {
        storeFailed(error, true);
        return false;
    }
    storeWorked();
    message.id = *id;
    return true;
}

bool Icq5Server::storeOffline(const StoredMessage& message)
{
    QString error;
    if (!store_.storeOfflineMessage(message, &error)) {
        storeFailed(error, true);
        return false;
    }
    storeWorked();
    logStoredOffline(message);
    return true;
}

void Icq5Server::keepOffline(const StoredMessage& message)
{
    QString error;
    if (!store_.journalToOffline(message.id, message.id, &error)) {
        storeFailed(error, false);
        journalToMove_.emplace_back(message.id, message.id);
        return;
    }
    storeWorked();
    logStoredOffline(message);
}

void Icq5Server::confirmDelivered(const StoredMessage& message)
{
    confirmed_.push_back(message.id);
    if (batching_ == 0) {
        writeConfirmed();
    }
}

void Icq5Server::writeConfirmed()
{
    if (confirmed_.empty()) {
        return;
    }
    QString error;
    if (!store_.deleteJournalled(confirmed_, &error)) {
        storeFailed(error, false);
        journalToDelete_.insert(journalToDelete_.end(), confirmed_.begin(), confirmed_.end());
    } else {
        storeWorked();
    }
    confirmed_.clear();
}

void Icq5Server::retryStoreWork()
{
    QString error;
    if (!journalToDelete_.empty()) {
        if (!store_.deleteJournalled(journalToDelete_, &error)) {
            storeFailed(error, false);
            return;
        }
        journalToDelete_.clear();
        storeWorked();
    }
    // In order: the offline table keeps arrival order.
    while (!journalToMove_.empty()) {
        const auto [first, last] = journalToMove_.front();
        if (!store_.journalToOffline(first, last, &error)) {
            storeFailed(error, false);
            return;
        }
        journalToMove_.erase(journalToMove_.begin());
        storeWorked();
    }
}

void Icq5Server::storeFailed(const QString& error, bool messageRefused)
{
    refusedWhileFailing_ += messageRefused ? 1 : 0;
    if (storeFailing_) {
        return;
    }
    storeFailing_ = true;
    LogLine(QStringLiteral("the database cannot be written: %1; messages are not acknowledged "
                           "until it can")
                .arg(error));
}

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
