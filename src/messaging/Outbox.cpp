// SPDX-License-Identifier: GPL-3.0-or-later
// The file is small (only what waits) and written whole after every change, through a
// temporary file renamed over the old one, so a crash leaves the old or the new, never half.
//
// outbox.json: {"version": 1, "next": N, "messages": [{"id", "peer", "type", "queued" (ISO
// UTC), "history", "text", "url", "description", "reason"}, ...]}, texts base64 of their bytes.
#include "messaging/Outbox.h"

#include "profile/ProfileDatabase.h"
#include "protocol/diagnostics/modDebug.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modNotify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace {

// Keeps outgoing messages in a list, mirrored to a JSON file, until they are acknowledged or
// cancelled. Submit sends at once when a session is ready; otherwise the entry waits for
// SessionReady, which runs on a login without failure. A sent entry is found again by its sequence
// number: an acknowledgement removes it, while a packet given up or the end of the session puts it
// back to waiting. Being in flight is known in memory only and never written to the file.
constexpr int FILE_VERSION = 1;

// The texts are raw bytes and JSON strings hold Unicode, hence base64. The size is passed along,
// so a zero byte does not cut the text short.
QString Base64(const std::string& bytes)
{
    return QString::fromLatin1(
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64());
}

// A missing value, or one that is not a string, gives an empty text rather than an error, and
// characters outside the base64 alphabet are skipped.
std::string FromBase64(const QJsonValue& value)
{
    const QByteArray bytes = QByteArray::fromBase64(value.toString().toLatin1());
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QJsonObject ToJson(const OutboxEntry& entry)
{
    const MessageRecord& m = entry.Message;
    return QJsonObject{{QStringLiteral("id"), static_cast<qint64>(entry.Id)},
                       {QStringLiteral("peer"), m.Uin},
                       {QStringLiteral("type"), m.MessageType},
                       {QStringLiteral("queued"), entry.QueuedAt.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("history"), static_cast<qint64>(entry.HistoryId)},
                       {QStringLiteral("text"), Base64(m.Text)},
                       {QStringLiteral("url"), Base64(m.UrlAddress)},
                       {QStringLiteral("description"), Base64(m.UrlDescription)},
                       {QStringLiteral("reason"), Base64(m.Reason)}};
}

std::optional<OutboxEntry> FromJson(const QJsonObject& object)
{
    OutboxEntry entry;
    entry.Id = object.value(QStringLiteral("id")).toInteger();
    entry.Message.Uin = object.value(QStringLiteral("peer")).toInt();
    entry.Message.MessageType = object.value(QStringLiteral("type")).toInt();
    entry.QueuedAt =
        QDateTime::fromString(object.value(QStringLiteral("queued")).toString(), Qt::ISODateWithMs);
    entry.HistoryId = object.value(QStringLiteral("history")).toInteger();
    entry.Message.Text = FromBase64(object.value(QStringLiteral("text")));
    entry.Message.UrlAddress = FromBase64(object.value(QStringLiteral("url")));
    entry.Message.UrlDescription = FromBase64(object.value(QStringLiteral("description")));
    entry.Message.Reason = FromBase64(object.value(QStringLiteral("reason")));
    // A missing member reads as 0, so this also catches an object without id, peer or type. A
    // negative peer passes, as the number is a signed one; an unreadable time or text does not
    // cost the entry.
    if (entry.Id <= 0 || entry.Message.Uin == 0 || entry.Message.MessageType == 0) {
        return std::nullopt;
    }
    return entry;
}

std::optional<std::uint16_t> SendToServer(const MessageRecord& message)
{
    if (!SendMessageThroughServer(message)) {
        return std::nullopt;
    }
    // Has to follow the send directly: the number read here is what the acknowledgement is matched
    // against, and another packet sent in between could leave a different one.
    return static_cast<std::uint16_t>(Hub().State().Session.SeqNum1);
}

void Log(const QString& text)
{
    WriteDebugLog("Profile", text.toLatin1().toStdString());
}

} // namespace

QString Outbox::PathFor(std::int32_t ownUin)
{
    return ProfileFilePath(ownUin, "outbox.json");
}

// An outbox made while already connected starts ready, since the LoginOutcome of that session may
// have passed before it began to listen.
Outbox::Outbox(std::int32_t ownUin)
    : path_(PathFor(ownUin)), ready_(Hub().State().ConnectionState == Connected)
{
    Load();
    const ClientSession* hub = &Hub();
    connect(hub, &ClientSession::LoginOutcome, this, [this](const std::string& failure) {
        if (failure.empty()) {
            SessionReady();
        }
    });
    // Reaching Connected does not make the outbox ready, only a login without failure does.
    // Leaving it stops new sends, while entries in flight stay so until AllContactsOffline.
    connect(hub, &ClientSession::ConnectionStateChanged, this, [this](std::int32_t state) {
        if (state != Connected) {
            ready_ = false;
        }
    });
    connect(hub, &ClientSession::AllContactsOffline, this, &Outbox::SessionEnded);
    connect(hub, &ClientSession::PacketAcknowledged, this, &Outbox::Acknowledged);
    connect(hub, &ClientSession::PacketGivenUp, this, &Outbox::GivenUp);
}

// Returns copies in list order, so the result stays good when the list changes later.
std::vector<OutboxEntry> Outbox::WaitingFor(std::int32_t peer) const
{
    std::vector<OutboxEntry> waiting;
    for (const OutboxEntry& entry : entries_) {
        if (entry.Message.Uin == peer && !entry.InFlight) {
            waiting.push_back(entry);
        }
    }
    return waiting;
}

const OutboxEntry& Outbox::Submit(const MessageRecord& message, const QDateTime& at)
{
    OutboxEntry& entry = entries_.emplace_back();
    entry.Id = nextId_++;
    entry.Message = message;
    // Kept in UTC so that the time written to the file reads back as the same moment in whatever
    // zone the client runs next.
    entry.QueuedAt = at.toUTC();
    // A send that fails is not an error here: the entry stays in the list, waiting for the next
    // login. No StateChanged is emitted either way; InFlight in the returned entry tells which it
    // was.
    if (ready_) {
        SendNow(entry);
    }
    Save();
    // The reference points into the list and is good only until an entry is next added or removed.
    return entries_.back();
}

// An id no longer in the list, for instance of a message acknowledged meanwhile, changes nothing
// and causes no write.
void Outbox::SetHistoryId(std::int64_t id, std::int64_t historyId)
{
    for (OutboxEntry& entry : entries_) {
        if (entry.Id == id) {
            entry.HistoryId = historyId;
            Save();
            return;
        }
    }
}

// Refuses an entry in flight, as its packet has already gone out, and an unknown id alike.
bool Outbox::Cancel(std::int64_t id)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [id](const OutboxEntry& e) { return e.Id == id && !e.InFlight; });
    if (it == entries_.end()) {
        return false;
    }
    // Copied because the listeners need the entry after it is erased. They are told last, when
    // list and file already agree.
    const OutboxEntry cancelled = *it;
    entries_.erase(it);
    Save();
    emit StateChanged(cancelled, Delivery::Cancelled);
    return true;
}

// Marks the entry only after a successful send; on failure it is left as it was, still waiting.
bool Outbox::SendNow(OutboxEntry& entry)
{
    sending_ = true;
    const std::optional<std::uint16_t> sequence = SendToServer(entry.Message);
    sending_ = false;
    if (!sequence) {
        return false;
    }
    entry.InFlight = true;
    entry.Sequence = *sequence;
    return true;
}

void Outbox::SessionReady()
{
    ready_ = true;
    bool sent = false;
    // By index: what the sending sets off may hand in a new message behind these.
    const std::size_t count = entries_.size();
    // A send may itself end the session and clear ready_, in which case the rest stay waiting.
    // Entries already in flight are passed over, so a repeated login outcome does not send them
    // twice.
    for (std::size_t i = 0; i < count && ready_; ++i) {
        if (!entries_[i].InFlight && SendNow(entries_[i])) {
            sent = true;
            emit StateChanged(entries_[i], Delivery::Sent);
        }
    }
    if (sent) {
        Save();
    }
}

// Nothing is saved here: the file does not record the flight, so it already holds the entry as
// waiting.
void Outbox::BackToWaiting(OutboxEntry& entry)
{
    entry.InFlight = false;
    entry.Sequence = 0;
    emit StateChanged(entry, Delivery::Waiting);
}

// No acknowledgement is awaited from a session that is over. A message that arrived but whose
// acknowledgement did not is therefore sent again after the next login.
void Outbox::SessionEnded()
{
    ready_ = false;
    for (OutboxEntry& entry : entries_) {
        if (entry.InFlight) {
            BackToWaiting(entry);
        }
    }
}

// Waiting entries are skipped, so their reset number 0 cannot match a packet numbered 0. The
// pointer is good until the list changes.
OutboxEntry* Outbox::InFlightUnder(std::uint16_t sequence)
{
    for (OutboxEntry& entry : entries_) {
        if (entry.InFlight && entry.Sequence == sequence) {
            return &entry;
        }
    }
    return nullptr;
}

void Outbox::Acknowledged(std::int16_t sequence, std::int16_t command)
{
    // Acknowledgements of other commands come through the same signal and are ignored. The number
    // arrives signed and is kept unsigned: -2 stands for 65534.
    OutboxEntry* entry =
        command == CMD_SEND_MESSAGE ? InFlightUnder(static_cast<std::uint16_t>(sequence)) : nullptr;
    if (entry == nullptr) {
        return;
    }
    const OutboxEntry delivered = *entry;
    // The pointer's distance from the start of the array is the index to erase; the copy above is
    // what the listeners get.
    entries_.erase(entries_.begin() + (entry - entries_.data()));
    Save();
    emit StateChanged(delivered, Delivery::Acknowledged);
}

void Outbox::GivenUp(std::int16_t sequence, std::int16_t command)
{
    // The session goes on, but this one waits for the next login rather than being sent
    // again and again to a server that drops it.
    if (OutboxEntry* entry = command == CMD_SEND_MESSAGE
                                 ? InFlightUnder(static_cast<std::uint16_t>(sequence))
                                 : nullptr) {
        // ready_ stays set, so messages submitted after this one still go out at once.
        BackToWaiting(*entry);
    }
}

void Outbox::Load()
{
    QFile file(path_);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("The outbox %1 cannot be read: %2").arg(path_, file.errorString());
        Log(error_);
        return;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    file.close();
    // A document that failed to parse, or that is not an object, gives an empty object here, whose
    // version reads as 0.
    const QJsonObject root = document.object();
    if (parse.error != QJsonParseError::NoError ||
        root.value(QStringLiteral("version")).toInt() != FILE_VERSION) {
        // Kept aside, never overwritten: what it holds is the user's typing.
        const QString aside = path_ + QStringLiteral(".unreadable");
        // QFile::rename does not replace an existing file, so one put aside earlier has to go
        // first.
        QFile::remove(aside);
        QFile::rename(path_, aside);
        error_ = QStringLiteral("The outbox could not be read and was put aside as %1").arg(aside);
        Log(error_);
        return;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("messages")).toArray()) {
        if (std::optional<OutboxEntry> entry = FromJson(value.toObject())) {
            nextId_ = std::max(nextId_, entry->Id + 1);
            entries_.push_back(std::move(*entry));
        }
    }
    // Ids are not reused, even those of messages already gone: with entries 3 and 7 and a stored
    // next of 12 the result is 12, and with no stored next it is 8.
    nextId_ = std::max<std::int64_t>(nextId_, root.value(QStringLiteral("next")).toInteger());
}

void Outbox::Save()
{
    QJsonArray messages;
    for (const OutboxEntry& entry : entries_) {
        messages.append(ToJson(entry));
    }
    const QJsonObject root{{QStringLiteral("version"), FILE_VERSION},
                           {QStringLiteral("next"), static_cast<qint64>(nextId_)},
                           {QStringLiteral("messages"), messages}};
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // The permissions are narrowed to the owner before any text is written. A failure at any step
    // leaves commit() uncalled or failed, and the old file stays in place.
    QSaveFile file(path_);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) >= 0 &&
                         file.commit();
    // writeFailed_ still tells how the previous save went, so equality means the outcome has
    // changed: both true is a recovery, both false a first failure. Repeated failures are logged
    // once.
    if (written == writeFailed_) {
        Log(written ? QStringLiteral("The outbox is written again")
                    : QStringLiteral("The outbox cannot be written: %1; its messages are kept "
                                     "until the client ends")
                          .arg(file.errorString()));
    }
    writeFailed_ = !written;
    // A successful save also clears an error left by Load.
    error_ = written ? QString() : file.errorString();
}
