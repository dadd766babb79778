// SPDX-License-Identifier: GPL-3.0-or-later
// What one parsed server packet means for the client. Every line here carries the tag UDPRecv.
#include "protocol/receive/UDPReceive.h"
#include "protocol/session/ClientSession.h"

#include "protocol/diagnostics/modDebug.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "protocol/session/modNotify.h"

namespace {

void Log(const std::string& text)
{
    WriteDebugLog("UDPRecv", text);
}

// No host address ends in three zero parts: such a word is a small number, not an address.
bool PlausibleAddressAt(const HexString& parameters, int offset)
{
    const HexString bytes = HexBytes(parameters, offset, 4, false);
    return bytes.compare(2, 6, "000000") != 0;
}

// The own address opens the login reply; some servers open it with a small number instead
// and carry the address at byte 12.
int OwnAddressOffset(const HexString& parameters)
{
    constexpr int LATER_OFFSET = 12;
    const bool laterPresent = static_cast<int>(parameters.size()) >= 2 * (LATER_OFFSET + 4);
    if (laterPresent && !PlausibleAddressAt(parameters, 0) &&
        PlausibleAddressAt(parameters, LATER_OFFSET)) {
        return LATER_OFFSET;
    }
    return 0;
}

void LoginReply(const ServerPacket& packet)
{
    Live().ReportedIp =
        HexToDottedIp(HexBytes(packet.Parameters, OwnAddressOffset(packet.Parameters), 4, true));
    // Connected before CMD_LOGIN_1 leaves, so everything that follows sees a live session.
    SetConnectionState(Connected);
    Log("Login Successful, UIN" + SignPaddedNumber(packet.Uin) + " IP" + Live().ReportedIp);
    CancelLoginRetry();
    LoggedIn();
    SendLogin1();
    ReportLoginOutcome("");
}

void LoginRefused(const std::string& text)
{
    Log(text);
    CancelLoginRetry();
    StopReconnecting(); // the password is wrong on every attempt
    ReportLoginOutcome(LOGIN_FAILURE_TEXT);
    // A refused login leaves nothing on the server to say goodbye to; the user may try again.
    EndLoginAttempt();
}

// A refusal answers a login under way. Once the session is up, one is the answer to somebody
// else's login from this address, sent by a server that refuses it here: taken up, anyone who
// can send a login with this client's address as its source would end the session.
bool RefusalAnswersALogin(const ServerPacket& packet)
{
    if (Live().ConnectionState == LoggingIn) {
        return true;
    }
    Log(ServerCommandName(packet.Command) + " ignored: no login is under way");
    return false;
}

} // namespace

void ReportLoginOutcome(const std::string& text)
{
    if (text.empty()) {
        AnnounceContacts();
    }
    emit Hub().LoginOutcome(text);
}

void AnnounceContacts()
{
    if (Live().GeneratedContactsUsed) {
        SendContactList(UinList(Live().ContactList.begin(), Live().ContactList.end()));
    } else {
        // One packet holds at most 255 entries; a longer list goes in several, as a server
        // adds each packet's entries to the session's list.
        std::size_t first = 0;
        do {
            const std::size_t count =
                std::min(MAX_UIN_LIST_ENTRIES, Live().AddedContacts.size() - first);
            const auto from = Live().AddedContacts.begin() + static_cast<std::ptrdiff_t>(first);
            SendContactList(UinList(from, from + static_cast<std::ptrdiff_t>(count)));
            first += count;
        } while (first < Live().AddedContacts.size());
    }
    SendVisibleList(std::nullopt);
    SendInvisibleList(std::nullopt);
    if (Live().GeneratedContactsUsed) {
        // Every server takes a single addition during a session, whatever it makes of lists.
        for (const std::int32_t uin : Live().AddedContacts) {
            SendAddToList(uin);
        }
    }
}

void DispatchServerPacket(const ServerPacket& packet)
{
    if (packet.Version != 5) {
        Log("ERROR - Invalid Server Packet version" + SignPaddedNumber(packet.Version) +
            " received. Attempting to handle ...");
    }

    switch (packet.Command) {
    case SRV_ACK:
        Log("Server acknowledged packet" + SignPaddedNumber(packet.SeqNum1));
        AcknowledgePacket(packet.SeqNum1);
        break;
    case SRV_X1:
        Log("Acknowleged UDP_SRV_X1");
        break;
    case SRV_X2:
        Log("Acknowleged UDP_SRV_X2");
        SendAckMessagesOnceDelivered();
        break;
    case SRV_NEW_UIN:
        // The answer to a registration, and this client registers nobody: followed, it would
        // log the user in to whatever account the server names, with the user's password.
        Log("SRV_NEW_UIN for UIN" + SignPaddedNumber(packet.Uin) +
            " ignored: no new UIN was asked for");
        break;
    case SRV_LOGIN_REPLY:
        LoginReply(packet);
        break;
    case SRV_WRONG_PASSWORD:
    case SRV_INVALID_UIN:
    case SRV_TRY_AGAIN:
        if (!RefusalAnswersALogin(packet)) {
            break;
        }
        if (packet.Command == SRV_TRY_AGAIN) {
            // Relogging at once would hammer a server that just said it is overloaded; the
            // retry runs from the clock tick with a growing delay.
            ScheduleLoginRetry();
        } else {
            LoginRefused(packet.Command == SRV_WRONG_PASSWORD ? "Wrong Password" : "Invalid UIN");
        }
        break;
    case SRV_GO_AWAY:
        // The server knows no session of ours: logging in again gets one.
        Disconnect();
        Log("SRV_GO_AWAY, disconnected from server");
        SessionUnknown();
        break;
    case SRV_FORCE_DISCONNECT:
        Disconnect();
        Log("SRV_FORCE_DISCONNECT, disconnected from server");
        EndedByServer();
        break;
    case SRV_INFO_REPLY:
        Log("Info Request reply received");
        break;
    case SRV_EXT_INFO_REPLY:
        Log("Extended info Request reply received");
        break;
    case SRV_META_USER:
        Log("Meta User info Request reply received");
        break;
    case SRV_USER_ONLINE:
    case SRV_USER_OFFLINE:
    case SRV_STATUS_UPDATE:
        HandleStatusNotice(packet.Parameters, packet.Command);
        break;
    case SRV_OFFLINE_MESSAGE:
    case SRV_ONLINE_MESSAGE:
        HandleIncomingMessage(packet.Parameters, packet.Command);
        break;
    case SRV_USER_FOUND:
    case SRV_END_OF_SEARCH:
        break;
    default:
        Log("ERROR - Unrecognized Server Reply. Command " + ServerCommandName(packet.Command));
        break;
    }
}
