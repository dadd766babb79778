// SPDX-License-Identifier: GPL-3.0-or-later
// A protocol-level version 5 client for tests, built on the server library's encoder and
// decoder (never on the client's own code), and a handle on a real icq5d child process.
//
// ScriptedClient follows the client's sequence rules: commands advance both sequence numbers;
// keep-alive and text codes advance only the first and carry 0 as the second; CMD_ACK carries
// the server's number. It acknowledges every server packet but SRV_ACK (a multi-packet once,
// not the packets inside) unless told not to, and answers SRV_X2 with CMD_ACK_MESSAGES when
// asked to. Received packets wait in a queue until a test takes them.
#pragma once

#include "Icq5Bytes.h"
#include "Icq5Codec.h"
#include "Icq5Commands.h"
#include "Icq5ServerPacket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace icq5test {

inline constexpr int WAIT_MS = 5000;

struct ReceivedPacket
{
    icq5::ServerHeader header;
    icq5::Bytes parameters;
    bool insideMulti = false;
};

// The fields of the notices and messages a test looks at.
struct Presence
{
    std::uint32_t uin = 0;
    icq5::Ipv4 ip{};
    std::uint16_t status = 0;
};
Presence ReadUserOnline(const ReceivedPacket& p);
std::uint32_t ReadUin(const ReceivedPacket& p); // the UIN at parameter offset 0
std::uint16_t ReadStatusUpdate(const ReceivedPacket& p);

struct Message
{
    std::uint32_t from = 0;
    std::uint16_t type = 0;
    icq5::Bytes body; // without the terminating zero
    // Offline messages only.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
Message ReadOnlineMessage(const ReceivedPacket& p);
Message ReadOfflineMessage(const ReceivedPacket& p);

// Wire bytes whose checkcode no longer matches: C with its lowest bit flipped.
icq5::Bytes CorruptCheckcode(const icq5::Bytes& wire);

class ScriptedClient : public QObject
{
    Q_OBJECT
public:
    ScriptedClient(quint16 serverPort, std::uint32_t uin, std::string password,
                   QHostAddress server = QHostAddress::LocalHost);
    ~ScriptedClient() override;

    std::uint32_t uin() const { return uin_; }
    std::uint32_t sessionId() const { return sessionId_; }
    void setSessionId(std::uint32_t id) { sessionId_ = id; }
    void setUin(std::uint32_t uin) { uin_ = uin; }
    void setPassword(std::string password) { password_ = std::move(password); }
    quint16 localPort() const { return socket_.localPort(); }

    void setAutoAck(bool on) { autoAck_ = on; }
    void setAutoAckMessages(bool on) { autoAckMessages_ = on; }
    // Called with every packet as it arrives, before it is queued (load tools time arrivals).
    void setArrivalHook(std::function<void(const ReceivedPacket&)> hook)
    {
        arrivalHook_ = std::move(hook);
    }
    // Room for a burst (a long offline backlog comes in one); the kernel caps it at rmem_max.
    void setReceiveBuffer(int bytes);
    // Sends CMD_KEEP_ALIVE every `ms` milliseconds (0 stops).
    void setKeepAlive(int ms);
    // Closes the socket and opens a new one on another port, as after SRV_TRY_AGAIN.
    void reopen();
    // The same on another loopback address (127.0.0.0/8 is all the local host's), as a client
    // elsewhere would be; later reopens stay there.
    bool reopenAt(const QHostAddress& local);

    // Each returns the sequence number 1 the packet carries.
    std::uint16_t sendLogin(std::uint32_t status = icq5::STATUS_ONLINE);
    std::uint16_t sendLogin1();
    std::uint16_t sendKeepAlive();
    std::uint16_t sendAckMessages();
    std::uint16_t sendContactList(const std::vector<std::uint32_t>& uins);
    std::uint16_t sendVisibleList(const std::vector<std::uint32_t>& uins = {});
    std::uint16_t sendInvisibleList(const std::vector<std::uint32_t>& uins = {});
    std::uint16_t sendAddToList(std::uint32_t uin);
    std::uint16_t sendStatus(std::uint32_t status);
    std::uint16_t sendMessage(std::uint32_t target, std::uint16_t type, std::string_view body);
    std::uint16_t sendTextCode(std::string_view text);
    std::uint16_t logout() { return sendTextCode("B_USER_DISCONNECTED"); }
    void sendAck(std::uint16_t serverSeq);
    // A next-sequence command with any parameters.
    std::uint16_t sendCommand(std::uint16_t command, const icq5::Bytes& params);
    void sendRaw(const icq5::Bytes& wire);
    void resendLast() { sendRaw(last_); }
    const icq5::Bytes& lastDatagram() const { return last_; }
    // Builds without sending, advancing the sequence numbers as sending would.
    icq5::Bytes build(std::uint16_t command, const icq5::Bytes& params);

    // SRV_LOGIN_REPLY, SRV_WRONG_PASSWORD, SRV_INVALID_UIN or SRV_TRY_AGAIN; 0 on timeout.
    std::uint16_t login(std::uint32_t status = icq5::STATUS_ONLINE, int timeoutMs = WAIT_MS);
    // Login as the client does it: login, CMD_LOGIN_1, until SRV_X2; then the contact,
    // visible and invisible lists. Offline messages wait in the queue.
    bool loginFully(const std::vector<std::uint32_t>& contacts = {},
                    std::uint32_t status = icq5::STATUS_ONLINE);

    // The server's SRV_ACK for `seq` (counting every one that came).
    bool waitForAck(std::uint16_t seq, int timeoutMs = WAIT_MS);
    int ackCount(std::uint16_t seq) const;
    // Takes the first queued packet with this command (and matching `match`), waiting for it.
    std::optional<ReceivedPacket> take(std::uint16_t command, int timeoutMs = WAIT_MS,
                                       std::function<bool(const ReceivedPacket&)> match = {});
    // Like take, for an SRV_USER_ONLINE / OFFLINE / STATUS_UPDATE about `uin`.
    std::optional<ReceivedPacket> takeAbout(std::uint16_t command, std::uint32_t uin,
                                            int timeoutMs = WAIT_MS);
    int queued(std::uint16_t command) const;
    // Processes events until nothing is left to read; returns the queued packets.
    const std::deque<ReceivedPacket>& queue() const { return queue_; }
    void clearQueue() { queue_.clear(); }
    // Every packet the server sent (SRV_ACK excluded), in arrival order.
    const std::vector<ReceivedPacket>& history() const { return history_; }
    int malformed() const { return malformed_; }

private:
    void onReadyRead();
    void accept(const ReceivedPacket& p);
    std::uint16_t sendNext(std::uint16_t command, const icq5::Bytes& params);
    std::uint16_t sendWithOwnSeq(std::uint16_t command, const icq5::Bytes& params);
    icq5::Bytes encode(std::uint16_t command, std::uint16_t seq1, std::uint16_t seq2,
                       const icq5::Bytes& params);

    QHostAddress server_;
    QHostAddress local_ = QHostAddress(QHostAddress::LocalHost);
    quint16 serverPort_;
    std::uint32_t uin_;
    std::string password_;
    std::uint32_t sessionId_ = 0;
    std::uint16_t seq1_ = 0;
    std::uint16_t seq2_ = 0;
    bool autoAck_ = true;
    bool autoAckMessages_ = false;
    std::function<void(const ReceivedPacket&)> arrivalHook_;
    QUdpSocket socket_;
    QTimer keepAlive_;
    QRandomGenerator random_;
    icq5::Bytes last_;
    std::deque<ReceivedPacket> queue_;
    std::vector<ReceivedPacket> history_;
    std::map<std::uint16_t, int> acks_;
    int malformed_ = 0;
};

// A real icq5d child process on a free loopback port with its database in a temporary
// directory that outlives restarts.
class Icq5dProcess
{
public:
    explicit Icq5dProcess(QString program);
    ~Icq5dProcess();
    Icq5dProcess(const Icq5dProcess&) = delete;
    Icq5dProcess& operator=(const Icq5dProcess&) = delete;

    struct Result
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs icq5d to its end with --db added (for the account commands).
    Result run(const QStringList& args, const QByteArray& input = {});
    // Adds an account with a low PBKDF2 count so tests stay quick.
    bool addUser(std::uint32_t uin, const std::string& password);

    // Starts the server with --listen 127.0.0.1:0 --db ... and the given options; waits for
    // its "listening on" line.
    bool start(const QStringList& args = {});
    // Signals it (SIGTERM by default), then waits for the exit; returns the exit code (-1 if
    // it had to be killed).
    int stop(int signal = SIGTERM);
    bool running() const;
    // Stops it for a while (and lets it go on), so that what is sent meanwhile waits at its
    // socket and is read in one batch.
    void pause() { ::kill(static_cast<pid_t>(pid()), SIGSTOP); }
    void resume() { ::kill(static_cast<pid_t>(pid()), SIGCONT); }
    qint64 pid() const { return process_.processId(); }
    quint16 port() const { return port_; }
    QString dbPath() const;
    // Another --db than the file in the temporary directory (a postgresql:// URI), and the
    // options that go with it; for the account commands too.
    void useDatabase(QString db, QStringList options)
    {
        db_ = std::move(db);
        dbOptions_ = std::move(options);
    }
    QStringList databaseArgs() const;

    // Every stderr line so far.
    QStringList log();
    bool waitForLog(const QString& fragment, int timeoutMs = WAIT_MS);
    int countLog(const QString& fragment);

private:
    void drain();

    QString program_;
    QTemporaryDir dir_;
    QProcess process_;
    QByteArray partial_;
    QStringList lines_;
    quint16 port_ = 0;
    QStringList lastArgs_;
    QString db_;
    QStringList dbOptions_;
};

} // namespace icq5test
