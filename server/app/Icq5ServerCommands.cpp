// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5Server.h"

#include "Icq5ServerNames.h"
#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5Directory.h"
#include "Icq5ServerPacket.h"

#include <algorithm>
#include <set>

namespace icq5d {

// Handles the commands whose handlers return nothing, so no storage failure can be reported from
// here; the ones whose outcome matters go through dispatchStored. Related commands share a
// handler: the contact list and a single added contact differ only in the flag passed on. An
// unknown command is logged and otherwise has no effect.
void Icq5Server::dispatch(Session& s, const icq5::DecodedClientPacket& p)
{
    switch (p.command) {
    case icq5::CMD_KEEP_ALIVE:
        LogLine(QStringLiteral("keep-alive from UIN %1").arg(s.uin));
        break;
    case icq5::CMD_LOGIN_1:
        onLogin1(s);
        break;
    case icq5::CMD_CONTACT_LIST:
        onContactList(s, p, false);
        break;
    case icq5::CMD_ADD_TO_LIST:
        onContactList(s, p, true);
        break;
    case icq5::CMD_VIS_LIST:
    case icq5::CMD_INVIS_LIST:
        onPrivacyList(s, p);
        break;
    case icq5::CMD_SEARCH_UIN:
    case icq5::CMD_SEARCH_USER:
        onLegacySearch(s, p);
        break;
    case icq5::CMD_INFO_REQ:
    case icq5::CMD_EXT_INFO_REQ:
        onInfoRequest(s, p);
        break;
    case icq5::CMD_CHANGE_STATUS:
        onChangeStatus(s, p);
        break;
    default:
        LogLine(
            QStringLiteral("ignored unknown %1 from UIN %2").arg(ClientName(p.command)).arg(s.uin));
        break;
    }
}

// Returns true when the packet is dealt with, including a message dropped on purpose, and false
// when the store could not do its part.
bool Icq5Server::dispatchStored(Session& s, const icq5::DecodedClientPacket& p)
{
    switch (p.command) {
    case icq5::CMD_SEND_MESSAGE:
        return onSendMessage(s, p);
    case icq5::CMD_META_USER:
        onMeta(s, p);
        return true;
    // Whatever is not a message or a meta request is taken as the confirmation of offline
    // messages. A further stored command needs its own case, or it would delete messages.
    default:
        return onAckMessages(s, p);
    }
}

// Sends SRV_X1, then the stored messages, then SRV_X2. Nothing is deleted here: each message goes
// out with its store id, and deletion waits for offlineAcknowledged and onAckMessages. If the
// store cannot be read, both framing packets still go out with nothing between them.
void Icq5Server::onLogin1(Session& s)
{
    sendQueued(s, icq5::SRV_X1, {});
    QString error;
    const auto messages = store_.offlineMessagesFor(s.uin, &error);
    if (!messages) {
        LogLine(
            QStringLiteral("offline messages of UIN %1 cannot be read: %2").arg(s.uin).arg(error));
    }
    // Start the bookkeeping afresh before anything is sent, so that a later confirmation covers
    // only ids acknowledged since this login.
    s.offlineAcknowledged.clear();
    s.offlineConfirmed = false;
    int given = 0;
    for (const StoredMessage& m : messages ? *messages : std::vector<StoredMessage>{}) {
        // Date and time must come from the same converted value: 23:30 UTC on 31 May is 01:30 on 1
        // June at UTC+2. The packet has no field for seconds, so they are dropped.
        const QDateTime local = m.sentAt.toLocalTime();
        icq5::OfflineMessage out;
        out.fromUin = m.sender;
        out.year = static_cast<std::uint16_t>(local.date().year());
        out.month = static_cast<std::uint8_t>(local.date().month());
        out.day = static_cast<std::uint8_t>(local.date().day());
        out.hour = static_cast<std::uint8_t>(local.time().hour());
        out.minute = static_cast<std::uint8_t>(local.time().minute());
        out.type = m.type;
        out.body.assign(m.body.constData(), static_cast<std::size_t>(m.body.size()));
        const auto params = icq5::OfflineMessageParams(out);
        if (!params) {
            LogLine(QStringLiteral("offline message %1 for UIN %2 does not fit a packet; kept")
                        .arg(m.id)
                        .arg(s.uin));
            continue;
        }
        // Only a message that is really sent passes its id on. One skipped above can therefore not
        // be acknowledged, and stays in the store.
        sendQueued(s, icq5::SRV_OFFLINE_MESSAGE, *params, std::nullopt, m.id);
        ++given;
    }
    sendQueued(s, icq5::SRV_X2, {});
    LogLine(QStringLiteral("UIN %1 given %2 offline messages").arg(s.uin).arg(given));
}

// Takes the id of one delivered message. Before the client's overall confirmation ids are only
// collected; afterwards there is no further confirmation to wait for, so a late one is deleted at
// once. With ids 4 and 5 collected and 6 arriving after the confirmation, onAckMessages deletes 4
// and 5, and this method deletes 6.
void Icq5Server::offlineAcknowledged(Session& s, qint64 id)
{
    if (!s.offlineConfirmed) {
        s.offlineAcknowledged.push_back(id);
        return;
    }
    // Should this fail, the message is offered again at the next login: twice, never lost.
    QString error;
    if (!store_.deleteOfflineMessages({id}, &error)) {
        storeFailed(error, 0);
        return;
    }
    LogLine(QStringLiteral("UIN %1 confirmed offline message %2; deleted").arg(s.uin).arg(id));
}

bool Icq5Server::onAckMessages(Session& s, const icq5::DecodedClientPacket& p)
{
    QString error;
    // Only what the client acknowledged packet by packet: a message lost on the way stays,
    // and is offered again at the next login.
    if (!store_.deleteOfflineMessages(s.offlineAcknowledged, &error)) {
        // The id list and the offlineConfirmed flag are left as they were, so a repeated
        // confirmation tries the same ids again.
        storeFailed(error, 0);
        return false;
    }
    // Inside a batch the deletion is not final yet, so success is not reported from here.
    if (!store_.inBatch()) {
        storeWorked();
    }
    s.offlineConfirmed = true;
    // The ids are copied, because the session may be gone or its list changed by the time this
    // runs. Until then they stay in the session too, and are not lost if the batch fails.
    whenStored(s, p, [deleted = s.offlineAcknowledged, uin = s.uin](Session* sender) {
        LogLine(QStringLiteral("UIN %1 confirmed %2 offline messages; deleted")
                    .arg(uin)
                    .arg(deleted.size()));
        if (sender != nullptr) {
            // Remove just the ids of this deletion instead of clearing the list, which may have
            // gained others in the meantime.
            std::erase_if(sender->offlineAcknowledged, [&](qint64 id) {
                return std::find(deleted.begin(), deleted.end(), id) != deleted.end();
            });
        }
    });
    return true;
}

// Watches each listed UIN and tells the client which of them are online. Both the full list and a
// single addition end up in the same vector. A malformed single addition leaves it empty, yet the
// summary is still logged.
void Icq5Server::onContactList(Session& s, const icq5::DecodedClientPacket& p, bool single)
{
    std::vector<std::uint32_t> uins;
    std::string error;
    if (single) {
        const icq5::SingleValue one = icq5::ParseAddToList(p.parameters);
        error = one.error;
        if (one.ok()) {
            uins.push_back(one.value);
        }
    } else {
        const icq5::UinList list = icq5::ParseUinList(p.parameters);
        error = list.error;
        // What could be read of a damaged list is still used.
        uins = list.uins;
    }
    if (!error.empty()) {
        LogLine(QStringLiteral("%1 from UIN %2 is malformed: %3")
                    .arg(ClientName(p.command))
                    .arg(s.uin)
                    .arg(QString::fromStdString(error)));
    }
    std::vector<icq5::Bytes> notices;
    std::set<std::uint32_t> seen;
    for (std::uint32_t uin : uins) {
        // A repeated UIN is handled once: 5, 7, 5 gives two watches, at most two notices, and a
        // logged count of 2.
        if (!seen.insert(uin).second) {
            continue;
        }
        watch(s, uin);
        // The echo account is tested first, as it counts as online without a session. For others,
        // being online is not enough: shownTo must also allow this client to see them. A hidden
        // contact is still watched but gets no notice, and the log does not count it as online.
        if (settings_.echo && uin == settings_.echoUin) {
            notices.push_back(echoOnlineParams());
        } else if (Session* other = onlineSession(uin); other && shownTo(*other, s.uin)) {
            notices.push_back(userOnlineParams(*other));
        }
    }
    LogLine(QStringLiteral("UIN %1 listed %2 UINs to watch, %3 of them online")
                .arg(s.uin)
                .arg(seen.size())
                .arg(notices.size()));
    sendOnlineNotices(s, notices);
}

void Icq5Server::onChangeStatus(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::SingleValue value = icq5::ParseChangeStatus(p.parameters);
    if (!value.ok()) {
        LogLine(QStringLiteral("status change from UIN %1 ignored: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(value.error)));
        return;
    }
    // Take the audience while the old status is still set; retell needs it beside the new state to
    // see who was told before. After the assignment the old audience could no longer be worked
    // out.
    const std::set<Session*> before = audience(s);
    s.status = value.value;
    LogLine(QStringLiteral("UIN %1 changed status to %2").arg(s.uin).arg(StatusText(s.status)));
    retell(s, before, true);
}

// Parses the message and picks one of three ways: drop it, answer as the echo account, or hand it
// to deliverOrStore. Each path that returns true first registers the packet with whenStored, even
// when there is nothing to write.
bool Icq5Server::onSendMessage(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::SendMessageBlock m = icq5::ParseSendMessage(p.parameters);
    if (!m.ok()) {
        // A resend would not read any better: taken, and dropped.
        whenStored(s, p);
        LogLine(QStringLiteral("message from UIN %1 dropped: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(m.error)));
        return true;
    }
    if (settings_.echo && m.targetUin == settings_.echoUin) {
        // Built before journalling, so an answer that does not fit a packet is never written to
        // the store.
        const auto params = icq5::OnlineMessageParams(settings_.echoUin, m.type, m.body);
        if ((m.type != icq5::MSG_TEXT && m.type != icq5::MSG_URL) || !params) {
            whenStored(s, p);
            LogLine(QStringLiteral("echo account ignores message type %1 from UIN %2")
                        .arg(m.type)
                        .arg(s.uin));
            return true;
        }
        // Sender and recipient are swapped: the answer goes from the echo account to the UIN that
        // wrote.
        StoredMessage answer{0,
                             s.uin,
                             settings_.echoUin,
                             QDateTime::currentDateTimeUtc(),
                             m.type,
                             ToQByteArray(m.body)};
        if (!journal(answer)) {
            return false;
        }
        // Everything is captured by value, since the parsed message and the packet parameters are
        // locals that are gone when this runs later. If the sender has left by then, the answer is
        // kept as an offline message.
        whenStored(
            s, p,
            [this, answer, params = *params, type = m.type, size = m.body.size()](Session* sender) {
                LogLine(QStringLiteral("echo account answers UIN %1 (type %2, %3 bytes)")
                            .arg(answer.recipient)
                            .arg(type)
                            .arg(size));
                if (sender != nullptr) {
                    ++metrics_.messagesRelayed;
                    sendQueued(*sender, icq5::SRV_ONLINE_MESSAGE, params, answer);
                } else {
                    keepOffline(answer);
                }
            });
        return true;
    }
    // This runs before the outcome of the delivery is known, so also when deliverOrStore then
    // returns false.
    noteAuthorization(s, m.targetUin, m.type);
    return deliverOrStore(s, p, m.targetUin, m.type, m.body);
}

// Relays to a receiver who is online and otherwise stores the message for the next login. A
// message too large for an online packet falls through to the offline path even though the
// receiver is connected. False means that journalling, the account lookup or storing failed.
bool Icq5Server::deliverOrStore(Session& from, const icq5::DecodedClientPacket& p,
                                std::uint32_t target, std::uint16_t type, const icq5::Bytes& body)
{
    StoredMessage message{
        0, target, from.uin, QDateTime::currentDateTimeUtc(), type, ToQByteArray(body)};
    if (onlineSession(target) != nullptr) {
        if (const auto params = icq5::OnlineMessageParams(from.uin, type, body)) {
            // Written down before it is relayed, so a failure here means nothing has been sent
            // yet.
            if (!journal(message)) {
                return false;
            }
            whenStored(from, p, [this, message, params = *params](Session*) {
                LogLine(QStringLiteral("message from UIN %1 to UIN %2 relayed (type %3, %4 bytes)")
                            .arg(message.sender)
                            .arg(message.recipient)
                            .arg(message.type)
                            .arg(message.body.size()));
                // The receiver may have left while the batch was written.
                if (Session* receiver = onlineSession(message.recipient)) {
                    ++metrics_.messagesRelayed;
                    sendQueued(*receiver, icq5::SRV_ONLINE_MESSAGE, params, message);
                } else {
                    keepOffline(message);
                }
            });
            return true;
        }
    }
    QString error;
    const auto known = accounts_.exists(target, &error);
    // Three outcomes are kept apart: no value means the lookup itself failed and returns false, a
    // value of false means there is no such account and the message is dropped, and true goes on
    // to storage.
    if (!known) {
        storeFailed(error, 1);
        return false;
    }
    if (!*known) {
        whenStored(from, p);
        LogLine(QStringLiteral("message from UIN %1 to UIN %2 dropped: no such account")
                    .arg(from.uin)
                    .arg(target));
        return true;
    }
    if (!storeOffline(message)) {
        return false;
    }
    whenStored(from, p, [this, message](Session*) { logStoredOffline(message); });
    return true;
}

void Icq5Server::onTextCode(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::TextCode code = icq5::ParseTextCode(p.parameters);
    if (!code.ok()) {
        LogLine(QStringLiteral("text code from UIN %1 ignored: %2")
                    .arg(s.uin)
                    .arg(QString::fromStdString(code.error)));
        return;
    }
    if (code.text == "B_USER_DISCONNECTED") {
        // The session is ended by its key, so s must not be used after this call.
        endSession(s.key, QStringLiteral("logged out"));
        return;
    }
    // The text comes from the client, so it passes through Printable before it reaches the log.
    LogLine(QStringLiteral("text code \"%1\" from UIN %2").arg(Printable(code.text)).arg(s.uin));
}

} // namespace icq5d
