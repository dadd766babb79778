// SPDX-License-Identifier: GPL-3.0-or-later
// The messages on their way into the history: numbered when they happen, written by the
// history's own thread, and held in memory until the writer says they are on disk. A message
// the file cannot take stays in memory, marked as not saved, and is offered to the file again
// with each new message and every RETRY_MS; the server's acknowledgement of a received one goes
// once its fate is known. The window's reads see the file and these messages together.
#pragma once

#include "profile/HistoryStore.h"
#include "profile/HistoryWriter.h"
#include "protocol/receive/UDPReceive.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class HistoryKeeper
{
public:
    static constexpr int RETRY_MS = 30000;

    struct Events
    {
        // A message turned out not saved (kept), or saved after all.
        std::function<void(std::int64_t id, std::int32_t peer, bool kept)> storageChanged;
        // The notice for the user; empty once everything kept is saved.
        std::function<void(const QString& notice)> problemChanged;
    };

    HistoryKeeper(std::int32_t ownUin, Events events,
                  HistoryWriter::Where where = HistoryWriter::Where::OwnThread);
    // Writes what is queued; what is kept is lost, as its notice said.
    ~HistoryKeeper();

    // The file as the windows read it; open or not, never null.
    HistoryStore* Reader() const { return reader_.get(); }

    // Numbers the entry and queues it; `ticket` is given back once it is stored or kept.
    void Add(HistoryEntry& entry, DeliveryTicket ticket = 0);
    void SetDelivery(std::int64_t id, Delivery state);
    void MarkRead(std::int32_t peer);
    // What is kept, offered to the file again.
    void Retry();
    // Everything queued written (or kept) and reported.
    void Drain();

    QString Notice() const { return notice_; }
    int KeptCount() const;

    // As HistoryStore's, with the messages not yet in the file among them.
    std::vector<HistoryEntry> Page(std::int32_t peer, std::int64_t beforeId, int limit) const;
    std::vector<HistoryEntry> PageFrom(std::int32_t peer, std::int64_t fromId, int limit) const;

private:
    struct Unsaved
    {
        HistoryEntry entry;
        DeliveryTicket ticket = 0;
        bool writing = true; // queued, no outcome yet
    };
    void Written(const std::vector<HistoryOutcome>& outcomes, const QString& error);
    void SetNotice(bool problem, const QString& reason);
    // The page's entries and the unsaved ones of the peer in the id range, oldest first, at
    // most `limit` from the side `newest` says.
    std::vector<HistoryEntry> Merge(std::vector<HistoryEntry> page, std::int32_t peer,
                                    std::int64_t from, std::int64_t to, int limit,
                                    bool newest) const;

    const std::int32_t ownUin_;
    Events events_;
    std::unique_ptr<HistoryStore> reader_;
    std::int64_t nextId_ = 1;
    std::int64_t readerChanges_ = 0;
    std::map<std::int64_t, Unsaved> unsaved_;
    QString notice_;
    QTimer retry_;
    std::unique_ptr<HistoryWriter> writer_; // last: its reports reach everything above
};
