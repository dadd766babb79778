// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/Conversations.h"
#include "protocol/session/modNotify.h"

#include "messaging/Outbox.h"
#include "messaging/PeerText.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/receive/UDPReceive.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace {

// Without the zero that ends a body on the wire.
QByteArray Bytes(const std::string& text)
{
    std::size_t size = text.size();
    // Drops each trailing zero, not just one: "ab" followed by two zeros gives size 2, and a text
    // of nothing but zeros gives an empty array. Zeros inside the text stay.
    while (size > 0 && text[size - 1] == '\0') {
        --size;
    }
    return QByteArray(text.data(), static_cast<qsizetype>(size));
}

// Local wall-clock time as UTC. The offset from UTC is worked out once a minute: each
// conversion of a local time asks the time zone, which reads the zone file, and a message
// would pay that several times over.
QDateTime LocalToUtc(const QDate& date, const QTime& time)
{
    static QDate cachedDate;
    static int cachedMinute = -1;
    static int offset = 0;
    // Minutes since midnight, so 14:05 is 845. Together with the date this is the cache key. The
    // cached values are plain statics without a lock, so calls have to come from one thread.
    const int minute = time.hour() * 60 + time.minute();
    if (date != cachedDate || minute != cachedMinute) {
        cachedDate = date;
        cachedMinute = minute;
        // Asked for the start of the minute, without seconds, so the one offset serves every time
        // within that minute.
        offset = QDateTime(date, QTime(time.hour(), time.minute())).offsetFromUtc();
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QDateTime Now()
{
    // A seam that is set replaces the system clock, for the date and for the time independently.
    return LocalToUtc(
        Hub().State().seams.today ? Hub().State().seams.today() : QDate::currentDate(),
        Hub().State().seams.timeOfDay ? Hub().State().seams.timeOfDay() : QTime::currentTime());
}

// The `count` numbers of a text such as "25-12-2026": true only when every part between the
// separators is one to nine plain digits, which read the same as through QString::toInt.
bool PlainNumbers(const std::string& text, char separator, int* numbers, int count)
{
    int part = 0;
    int digits = 0;
    numbers[0] = 0;
    for (const char c : text) {
        if (c == separator) {
            // An empty part or one separator too many ends the scan. With count 3, "1-2-3-4" stops
            // at the third dash, where part reaches 3, before numbers[3] could be written.
            if (digits == 0 || ++part == count) {
                return false;
            }
            numbers[part] = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 9) {
            // The limit of nine digits keeps the value at 999999999 or less, which fits an int.
            numbers[part] = numbers[part] * 10 + (c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    // The last part has no separator after it, so its digits are checked here, along with the
    // number of parts.
    return digits > 0 && part == count - 1;
}

// The day and minute the texts name, each invalid when it cannot be read.
std::pair<QDate, QTime> DayAndMinute(const std::string& dateText, const std::string& timeText)
{
    int date[3];
    int time[2];
    if (PlainNumbers(dateText, '-', date, 3) && PlainNumbers(timeText, ':', time, 2)) {
        // The text runs day, month, year while QDate takes year, month, day: "25-12-2026" becomes
        // QDate(2026, 12, 25). A number out of range gives an invalid date or time.
        return {QDate(date[2], date[1], date[0]), QTime(time[0], time[1])};
    }
    // Slower reading for what the quick check turns down, such as parts with blanks or signs. A
    // day or month that toInt cannot read becomes 0, which QDate rejects.
    const QStringList dateParts = QString::fromLatin1(dateText.c_str()).split(QLatin1Char('-'));
    const QStringList timeParts = QString::fromLatin1(timeText.c_str()).split(QLatin1Char(':'));
    if (dateParts.size() != 3 || timeParts.size() != 2) {
        return {};
    }
    return {QDate(dateParts[2].toInt(), dateParts[1].toInt(), dateParts[0].toInt()),
            QTime(timeParts[0].toInt(), timeParts[1].toInt())};
}

} // namespace

QDateTime SentTimeOf(const MessageRecord& message, const QDateTime& now)
{
    const auto [day, minute] = DayAndMinute(message.DateText, message.TimeText);
    // The sender's text decides this, so an unreadable date or time falls back to the moment of
    // receipt.
    if (!day.isValid() || !minute.isValid()) {
        return now;
    }
    const QDateTime carried = LocalToUtc(day, minute);
    // Cuts the seconds and milliseconds off now, as the carried time has none: 14:05:37.250
    // becomes 14:05:00.000. Only a message naming this very minute matches and keeps the full
    // time; an earlier one is stamped at second 0.
    const QDateTime thisMinute = now.addSecs(-now.time().second()).addMSecs(-now.time().msec());
    return carried == thisMinute ? now : carried;
}

// Fills everything but the number, which HistoryKeeper::Add assigns. Text and Url hold the bytes
// without their trailing zeros, while Shown holds the readable form.
HistoryEntry EntryOf(const MessageRecord& message, bool outgoing, const QDateTime& sentAt)
{
    HistoryEntry entry;
    entry.Peer = message.Uin;
    entry.Outgoing = outgoing;
    entry.MessageType = message.MessageType;
    entry.SentAt = sentAt.toUTC();
    if (message.MessageType == MSG_URL) {
        entry.Text = Bytes(message.UrlDescription);
        entry.Url = Bytes(message.UrlAddress);
        entry.Shown = ShownFromPeer(message.UrlDescription, message.Uin); // what the search finds
    } else {
        entry.Text = Bytes(message.Text);
        entry.Shown = ShownFromPeer(message.Text, message.Uin);
    }
    // Replaces only what is shown; Text still holds what the message carried.
    if (message.MessageType == MSG_ADDED) {
        entry.Shown = QStringLiteral("added you to his/her contact list");
    }
    // A starting value for outgoing messages: Send changes it to Waiting when the outbox has not
    // sent the message yet.
    entry.State = outgoing ? Delivery::Sent : Delivery::None;
    return entry;
}

Conversations& Conversations::Get()
{
    // The lambda runs once, at the first call. The application object must exist by then, because
    // it becomes the parent that deletes this one.
    static Conversations* conversations = [] {
        auto* made = new Conversations;
        made->setParent(QCoreApplication::instance());
        made->options_ = Settings::Load();
        return made;
    }();
    return *conversations;
}

HistoryStore* Conversations::History() const
{
    return keeper_ ? keeper_->Reader() : nullptr;
}

std::vector<HistoryEntry> Conversations::Page(std::int32_t peer, std::int64_t beforeId,
                                              int limit) const
{
    return keeper_ ? keeper_->Page(peer, beforeId, limit) : std::vector<HistoryEntry>();
}

std::vector<HistoryEntry> Conversations::PageFrom(std::int32_t peer, std::int64_t fromId,
                                                  int limit) const
{
    return keeper_ ? keeper_->PageFrom(peer, fromId, limit) : std::vector<HistoryEntry>();
}

void Conversations::OpenHistory(std::int32_t ownUin)
{
    // Opening the same UIN again changes nothing, so unread counts and waiting messages survive a
    // repeated call.
    if (keeper_ && keeper_->Reader()->OwnUin() == ownUin) {
        return;
    }
    CloseHistory();
    HistoryKeeper::Events events;
    events.storageChanged = [this](std::int64_t id, std::int32_t peer, bool kept) {
        emit StorageChanged(id, peer, kept);
    };
    events.problemChanged = [this](const QString& notice) { emit HistoryNoticeChanged(notice); };
    // The keeper has to exist before the outbox entries are walked below, since their delivery
    // states go through it.
    keeper_ = std::make_unique<HistoryKeeper>(ownUin, std::move(events));
    // The server keeps each message until the history has it.
    HoldDeliveryAcks(true);
    outbox_ = std::make_unique<Outbox>(ownUin);
    connect(outbox_.get(), &Outbox::StateChanged, this, &Conversations::OutboxStateChanged);
    for (const OutboxEntry& entry : outbox_->Entries()) {
        // What was in flight when the client last ended waits again.
        if (entry.HistoryId != 0) {
            keeper_->SetDelivery(entry.HistoryId, Delivery::Waiting);
        }
    }
    const HistoryStore* store = keeper_->Reader();
    // Keeper and outbox stay in place even when the file cannot be opened, so messages are still
    // accepted and held in memory. Only the unread counts cannot be loaded.
    if (!store->IsOpen()) {
        WriteDebugLog("Profile",
                      "The message history could not be opened: " + store->Error().toStdString());
        return;
    }
    // The order of this list becomes unreadOrder_, so FirstUnreadPeer depends on the store naming
    // the oldest first.
    for (const auto& [peer, count] : store->Unread()) {
        unread_[peer] = count;
        unreadOrder_.push_back(peer);
        emit UnreadChanged(peer, count);
    }
}

void Conversations::CloseHistory()
{
    emit HistoryClosing();
    // Copied because the members are cleared before the signals go out: a slot that asks for a
    // count during UnreadChanged already gets 0.
    const auto peers = unreadOrder_;
    unread_.clear();
    unreadOrder_.clear();
    waiting_.clear();
    // The outbox goes before the keeper, as its state changes are passed on to the keeper.
    outbox_.reset();
    // Written out before the file closes; the last acknowledgements go with it.
    keeper_.reset();
    HoldDeliveryAcks(false);
    for (const std::int32_t peer : peers) {
        emit UnreadChanged(peer, 0);
    }
}

void Conversations::ApplyOptions(const Settings& settings)
{
    options_ = settings;
    emit OptionsApplied(settings);
    // Bold or not, every contact node shows it anew.
    for (const auto& [peer, count] : unread_) {
        // The counts are unchanged. A slot must not call MarkRead or Keep from here, since
        // changing unread_ would upset this loop.
        emit UnreadChanged(peer, count);
    }
}

int Conversations::Unread(std::int32_t peer) const
{
    const auto it = unread_.find(peer);
    return it == unread_.end() ? 0 : it->second;
}

int Conversations::UnreadTotal() const
{
    int total = 0;
    for (const auto& [peer, count] : unread_) {
        total += count;
    }
    return total;
}

std::int32_t Conversations::FirstUnreadPeer() const
{
    return unreadOrder_.empty() ? 0 : unreadOrder_.front();
}

void Conversations::MarkRead(std::int32_t peer)
{
    // A peer without unread messages causes neither a write nor a signal. unread_ and unreadOrder_
    // hold the same peers, so both are changed together.
    if (unread_.erase(peer) == 0) {
        return;
    }
    unreadOrder_.erase(std::remove(unreadOrder_.begin(), unreadOrder_.end(), peer),
                       unreadOrder_.end());
    if (keeper_) {
        keeper_->MarkRead(peer);
    }
    emit UnreadChanged(peer, 0);
}

void Conversations::Send(const MessageRecord& message)
{
    // Without an open profile there is no outbox, and the message goes straight to the server.
    if (!outbox_) {
        SendMessageThroughServer(message);
        return;
    }
    // Until SetHistoryId below links the two, the outbox entry has history number 0 and
    // OutboxStateChanged ignores it. The state at this moment is therefore read from the entry
    // itself.
    const OutboxEntry& kept = outbox_->Submit(message, Now());
    HistoryEntry entry = EntryOf(message, true, kept.QueuedAt);
    entry.State = kept.InFlight ? Delivery::Sent : Delivery::Waiting;
    entry.Sequence = kept.Sequence;
    if (keeper_) {
        keeper_->Add(entry);
        outbox_->SetHistoryId(kept.Id, entry.Id);
    }
    emit Added(entry);
}

HistoryEntry Conversations::Incoming(const MessageRecord& message) const
{
    return EntryOf(message, false, SentTimeOf(message, Now()));
}

void Conversations::Keep(HistoryEntry& entry, bool seen)
{
    entry.Unread = !seen;
    if (keeper_) {
        // Add also writes the new number into entry, so it has to run before Added is emitted. The
        // ticket travels along, and the keeper acknowledges it once the message is stored or held
        // in memory.
        keeper_->Add(entry, TakeDeliveryTicket());
    }
    emit Added(entry);
    if (!seen) {
        // Only the step from 0 to 1 appends the peer. Later messages raise the count but leave its
        // place, which keeps the order by oldest unread.
        if (unread_[entry.Peer]++ == 0) {
            unreadOrder_.push_back(entry.Peer);
        }
        emit UnreadChanged(entry.Peer, unread_[entry.Peer]);
    }
}

bool Conversations::MayOpenStrangerWindow(bool inList)
{
    if (inList) {
        return true;
    }
    const QDateTime now = Now();
    // A clock set back counts as time gone by.
    if (strangerWindowOpened_.isValid() && now >= strangerWindowOpened_ &&
        strangerWindowOpened_.msecsTo(now) < STRANGER_WINDOW_GAP_MS) {
        return false;
    }
    strangerWindowOpened_ = now;
    return true;
}

bool Conversations::Cancel(std::int64_t outboxId)
{
    return outbox_ && outbox_->Cancel(outboxId);
}

void Conversations::OutboxStateChanged(const OutboxEntry& entry, Delivery state)
{
    if (entry.HistoryId == 0) {
        return;
    }
    if (keeper_) {
        keeper_->SetDelivery(entry.HistoryId, state);
    }
    emit DeliveryChanged(entry.HistoryId, entry.Message.Uin, state);
}

void Conversations::Sent(const MessageRecord& message, std::int16_t sequence)
{
    // Send has already added this message to the history, so going on would store and show it
    // twice.
    if (outbox_ && outbox_->Sending()) {
        return; // kept and shown by the outbox's own way
    }
    HistoryEntry entry = EntryOf(message, true, Now());
    // Made unsigned to match the keys Settle looks up: -1 becomes 65535.
    entry.Sequence = static_cast<std::uint16_t>(sequence);
    if (keeper_) {
        keeper_->Add(entry);
        // A number used again after wrapping round replaces the older entry, which then no longer
        // gets a state from here.
        waiting_[entry.Sequence] = {entry.Id, entry.Peer};
    }
    emit Added(entry);
}

void Conversations::Settle(std::uint16_t sequence, Delivery state)
{
    const auto it = waiting_.find(sequence);
    if (it == waiting_.end()) {
        return;
    }
    // Copied before the erase destroys it. Erasing ahead of the signal means a second
    // acknowledgement of the same number finds nothing.
    const Waiting waiting = it->second;
    waiting_.erase(it);
    if (keeper_) {
        keeper_->SetDelivery(waiting.id, state);
    }
    emit DeliveryChanged(waiting.id, waiting.peer, state);
}

void Conversations::Acknowledged(std::int16_t sequence, std::int16_t command)
{
    if (command == CMD_SEND_MESSAGE) {
        Settle(static_cast<std::uint16_t>(sequence), Delivery::Acknowledged);
    }
}

void Conversations::GivenUp(std::int16_t sequence, std::int16_t command)
{
    if (command == CMD_SEND_MESSAGE) {
        Settle(static_cast<std::uint16_t>(sequence), Delivery::GivenUp);
    }
}

void Conversations::SessionEnded()
{
    // Settle erases from waiting_, which would invalidate a loop over the map itself, so the
    // numbers are collected first.
    std::vector<std::uint16_t> sequences;
    sequences.reserve(waiting_.size());
    for (const auto& [sequence, waiting] : waiting_) {
        sequences.push_back(sequence);
    }
    for (const std::uint16_t sequence : sequences) {
        Settle(sequence, Delivery::GivenUp);
    }
}
