// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/HistoryKeeper.h"

#include "protocol/diagnostics/modDebug.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

// The reason as a clause of the notice: no full stop of its own.
QString Clause(QString reason)
{
    // Outer blanks go and inner runs of white space become one blank, then all closing full stops
    // are dropped: "Disk full.. " becomes "Disk full". An empty result gets a general reason.
    reason = reason.simplified();
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    return reason.isEmpty() ? QStringLiteral("the file cannot be written") : reason;
}

} // namespace

HistoryKeeper::HistoryKeeper(std::int32_t ownUin, Events events, HistoryWriter::Where where)
    : ownUin_(ownUin), events_(std::move(events)),
      reader_(std::make_unique<HistoryStore>(ownUin, HistoryAccess::Read))
{
    // A negative number means the file could not be read. With 41 as the last number, the next
    // message gets 42.
    const std::int64_t last = reader_->LastId();
    // Unknown when the file cannot be read: numbers from the clock, past any a file of this
    // age could hold, still grow with every message and stay clear of the ones it has.
    nextId_ = last >= 0 ? last + 1 : QDateTime::currentMSecsSinceEpoch() * 1000;
    readerChanges_ = reader_->Changes();
    retry_.setInterval(RETRY_MS);
    QObject::connect(&retry_, &QTimer::timeout, [this] { Retry(); });
    // Created after the reader and the numbering are set up, because its callback leads to
    // Written, which uses this object's state.
    writer_ = std::make_unique<HistoryWriter>(
        ownUin,
        [this](const std::vector<HistoryOutcome>& outcomes, const QString& error) {
            Written(outcomes, error);
        },
        where);
    // This calls problemChanged from inside the constructor, when the owner does not yet hold a
    // pointer to the keeper. The listener has to use the notice it is passed.
    if (!reader_->IsOpen()) {
        SetNotice(true, reader_->Error());
    }
}

HistoryKeeper::~HistoryKeeper()
{
    // Destroyed ahead of the other members, so that outcomes still arriving find unsaved_, reader_
    // and events_ alive.
    writer_.reset();
}

void HistoryKeeper::Add(HistoryEntry& entry, DeliveryTicket ticket)
{
    // What is kept goes first, so the file keeps the order they came in.
    if (!notice_.isEmpty()) {
        Retry();
    }
    // Past what the windows' own connection may have written meanwhile (the writer's messages
    // are numbered here).
    if (const std::int64_t changes = reader_->Changes(); changes != readerChanges_) {
        readerChanges_ = changes;
        // The maximum keeps numbers from going back: with 50 next and 44 last in the file, 50
        // stays, since the messages between may still be with the writer.
        nextId_ = std::max(nextId_, reader_->LastId() + 1);
    }
    entry.Id = nextId_++;
    entry.Kept = false;
    // Recorded before the writer gets it, so that Written can find the entry when its outcome
    // arrives. The last value marks it as being written.
    unsaved_[entry.Id] = {entry, ticket, true};
    writer_->Append(entry);
}

void HistoryKeeper::SetDelivery(std::int64_t id, Delivery state)
{
    const auto it = unsaved_.find(id);
    if (it != unsaved_.end()) {
        // The copy in memory changes too, because Page shows it and Retry writes it. If the
        // message is already with the writer, the state has to follow as a separate update.
        it->second.entry.State = state;
        if (!it->second.writing) {
            return; // written with the message when it is offered again
        }
    }
    writer_->SetDelivery(id, state);
}

void HistoryKeeper::MarkRead(std::int32_t peer)
{
    for (auto& [id, unsaved] : unsaved_) {
        if (unsaved.entry.Peer == peer) {
            unsaved.entry.Unread = false;
        }
    }
    writer_->MarkRead(peer);
}

void HistoryKeeper::Retry()
{
    // The map runs by rising number, so messages offered again go to the writer in the order they
    // came.
    for (auto& [id, unsaved] : unsaved_) {
        if (!unsaved.writing) {
            unsaved.writing = true;
            HistoryEntry entry = unsaved.entry;
            // Cleared only in the copy for the file. The entry in memory stays marked as kept
            // until Written learns that it was stored, which is how the change gets reported.
            entry.Kept = false;
            writer_->Append(entry);
        }
    }
}

void HistoryKeeper::Drain()
{
    writer_->Drain();
}

int HistoryKeeper::KeptCount() const
{
    // Counts messages whose write failed and that have not been offered again; those now with the
    // writer are left out.
    return static_cast<int>(std::count_if(unsaved_.begin(), unsaved_.end(),
                                          [](const auto& item) { return !item.second.writing; }));
}

void HistoryKeeper::Written(const std::vector<HistoryOutcome>& outcomes, const QString& error)
{
    bool failed = false;
    bool stored = false;
    for (const HistoryOutcome& outcome : outcomes) {
        const auto it = unsaved_.find(outcome.Id);
        if (it == unsaved_.end()) {
            continue;
        }
        Unsaved& unsaved = it->second;
        // Taken out and set to 0, so a message that fails first and is stored later does not hand
        // over its ticket twice.
        const DeliveryTicket ticket = std::exchange(unsaved.ticket, 0);
        // Read now, because the erase below leaves the reference to the entry dangling.
        const bool wasKept = unsaved.entry.Kept;
        const std::int32_t peer = unsaved.entry.Peer;
        if (outcome.Stored) {
            stored = true;
            unsaved_.erase(it);
        } else {
            failed = true;
            unsaved.writing = false;
            unsaved.entry.Kept = true;
        }
        // Kept or stored, the server may let it go now.
        AcknowledgeDelivered(ticket);
        // Reports changes only. A first failure is false against true and is reported; a repeated
        // failure is true against true and is silent. Storing at the first try is silent, and
        // storing after a failure is reported with false.
        if (wasKept != !outcome.Stored && events_.storageChanged) {
            events_.storageChanged(outcome.Id, peer, !outcome.Stored);
        }
    }
    if (stored && !reader_->IsOpen()) {
        // The file can be written after all: the windows can read it too.
        reader_ = std::make_unique<HistoryStore>(ownUin_, HistoryAccess::Read);
    }
    if (failed) {
        WriteDebugLog("Profile",
                      "Messages could not be kept in the history: " + error.toStdString());
        // A failure sets the notice even if other messages in the batch were stored. It is cleared
        // only when nothing failed and no message is left waiting to be offered again.
        SetNotice(true, error);
    } else if (KeptCount() == 0) {
        SetNotice(false, QString());
    }
}

void HistoryKeeper::SetNotice(bool problem, const QString& reason)
{
    const QString notice =
        !problem ? QString()
                 : QStringLiteral("History cannot be saved: %1. New messages are kept "
                                  "until you quit.")
                       .arg(Clause(reason));
    // The timer runs just as long as there is a notice. One already running is not restarted, so
    // repeated failures do not push the next try back.
    if (notice.isEmpty()) {
        retry_.stop();
    } else if (!retry_.isActive()) {
        retry_.start();
    }
    // The same reason again is not announced, but a different one is.
    if (notice == notice_) {
        return;
    }
    notice_ = notice;
    if (events_.problemChanged) {
        events_.problemChanged(notice_);
    }
}

std::vector<HistoryEntry> HistoryKeeper::Merge(std::vector<HistoryEntry> page, std::int32_t peer,
                                               std::int64_t from, std::int64_t to, int limit,
                                               bool newest) const
{
    bool added = false;
    // The range includes from and excludes to, so a page before number 100 takes unsaved messages
    // up to 99.
    for (auto it = unsaved_.lower_bound(from); it != unsaved_.end() && it->first < to; ++it) {
        // One just written may be in the page already.
        const bool inPage = std::any_of(page.begin(), page.end(),
                                        [&it](const HistoryEntry& e) { return e.Id == it->first; });
        if (it->second.entry.Peer == peer && !inPage) {
            page.push_back(it->second.entry);
            added = true;
        }
    }
    if (!added) {
        return page;
    }
    std::sort(page.begin(), page.end(),
              [](const HistoryEntry& a, const HistoryEntry& b) { return a.Id < b.Id; });
    // With a limit of 50 and 3 unsaved messages added to a full page, 3 must go: the oldest when
    // paging back from the newest end, the latest when reading forward.
    if (static_cast<int>(page.size()) > limit) {
        const auto cut = static_cast<std::ptrdiff_t>(page.size()) - limit;
        page.erase(newest ? page.begin() : page.end() - cut,
                   newest ? page.begin() + cut : page.end());
    }
    return page;
}

std::vector<HistoryEntry> HistoryKeeper::Page(std::int32_t peer, std::int64_t beforeId,
                                              int limit) const
{
    // Zero or less means no upper limit, so the page ends with the newest message.
    const std::int64_t to = beforeId > 0 ? beforeId : std::numeric_limits<std::int64_t>::max();
    return Merge(reader_->Page(peer, beforeId, limit), peer, 0, to, limit, true);
}

std::vector<HistoryEntry> HistoryKeeper::PageFrom(std::int32_t peer, std::int64_t fromId,
                                                  int limit) const
{
    return Merge(reader_->PageFrom(peer, fromId, limit), peer, fromId,
                 std::numeric_limits<std::int64_t>::max(), limit, false);
}
