// SPDX-License-Identifier: GPL-3.0-or-later
// The local version 5 server: one UDP socket, the sessions of the clients behind it, presence,
// message relay and offline messages. Driven by datagram arrival and one periodic tick; it
// can be told to misbehave so clients can be tested against loss, delay and refusals.
#pragma once

#include "Accounts.h"
#include "DatabaseLock.h"
#include "DatagramBatch.h"
#include "Directory.h"
#include "DueHeap.h"
#include "LoginThrottle.h"
#include "PasswordChecks.h"
#include "SeenWindow.h"
#include "ServerLog.h"
#include "ServerMetrics.h"
#include "Store.h"
#include "WalSync.h"

#include "Icq5Bytes.h"
#include "Icq5ClientCommands.h"
#include "Icq5Codec.h"

#include <QHostAddress>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUdpSocket>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace icq5d {

inline constexpr std::uint32_t DEFAULT_ECHO_UIN = 1000;
// Packets in flight per session: what a client's default receive buffer takes with room to
// spare. Each acknowledgement widens the window by one up to the most, a resend halves it.
inline constexpr int INITIAL_SEND_WINDOW = 32;
inline constexpr int MAX_SEND_WINDOW = 64;
inline constexpr int MIN_SEND_WINDOW = 2;

// Where a datagram came from: the address as IPv6 (IPv4 mapped) and the port, so that finding a
// session costs a hash of three integers.
struct Endpoint
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint32_t scope = 0; // of a link-local IPv6 address: the same address on two links
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

struct EndpointHash
{
    std::size_t operator()(const Endpoint& e) const noexcept
    {
        std::uint64_t h = e.high * 0x9E3779B97F4A7C15ull;
        h ^= (e.low + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2)) * 0xBF58476D1CE4E5B9ull;
        h ^=
            ((std::uint64_t{e.scope} << 16 | e.port) + (h << 6) + (h >> 2)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

struct FaultSettings
{
    double lossIn = 0;    // probability of ignoring an incoming datagram
    double lossOut = 0;   // probability of not sending an outgoing datagram
    double duplicate = 0; // probability of sending an outgoing datagram twice
    Millis delay{0};      // every outgoing datagram leaves this much later
    int tryAgain = 0;     // the first N logins are answered with SRV_TRY_AGAIN
    int goAwayAfter = 0;  // SRV_GO_AWAY after N packets of a session (0 = never)
    bool noAck = false;   // never send SRV_ACK
    bool dbFull = false;  // the database may not grow beyond its size at start (a full disk)
    int failSyncs = 0;    // the first N syncs of the database fail, as on an I/O error
    std::uint64_t seed = 0;
};

struct ServerSettings
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 4000;
    QString dbPath;         // an SQLite file, or a postgresql:// URI
    QString dbPasswordFile; // PostgreSQL's password, when not from PGPASSWORD or PGPASSFILE

    Millis tick{1000};
    Millis resendInterval{10000};
    int resendLimit = 6; // resends of one server packet before the session is given up
    // Two and a half of the client's 111-second keep-alive intervals: a keep-alive lost on the
    // way, with its resends, never ends a live session.
    Millis sessionTimeout{300000};

    bool echo = true;
    std::uint32_t echoUin = DEFAULT_ECHO_UIN;

    int pbkdf2Iterations = DEFAULT_PBKDF2_ITERATIONS;

    // Logins from an address, or for a UIN, that failed `throttleAfter` times within
    // `throttleWindow` are answered only after base * 2^(failures - throttleAfter), at most
    // `throttleMax`.
    int throttleAfter = 3;
    Millis throttleWindow{60000};
    Millis throttleBase{1000};
    Millis throttleMax{30000};

    // Threads that check passwords (0: about half the processors, 1 to 4); a login that would
    // wait longer than `loginQueue` for one is answered with SRV_TRY_AGAIN.
    int loginWorkers = 0;
    Millis loginQueue{2000};

    // Registration of new UINs by anyone (closed: such requests are logged and not answered),
    // at most `registrationLimit` per address within `registrationWindow`.
    bool registrationOpen = false;
    int registrationLimit = 3;
    Millis registrationWindow{3600000};
    // Searches a session may make within a minute; further ones are answered as finding nobody.
    int searchLimit = 20;

    FaultSettings faults;
};

class Icq5Server : public QObject
{
    Q_OBJECT
public:
    explicit Icq5Server(ServerSettings settings, QObject* parent = nullptr);
    ~Icq5Server() override;

    // Locks and opens the database and binds the socket; on failure `error` says why.
    bool start(QString* error);
    void stop();
    quint16 boundPort() const;
    int loginWorkers() const { return checks_.workers(); }
    // Password checks handed to the workers whose verdict has not come back yet.
    int loginChecksWaiting() const { return checks_.waiting(); }
    // Batches whose acknowledgements wait for a sync: committed, or carried in the open
    // transaction until the sync running returns.
    std::size_t batchesAwaitingSync() const { return unsynced_.size(); }
    QHostAddress boundAddress() const;
    const ServerMetrics& metrics() const { return metrics_; }
    ServerGauges gauges();

    // What the socket and the timer call; public so a harness can drive the server directly.
    void handleDatagram(const QHostAddress& from, quint16 port, const icq5::Bytes& data);
    void onTick();

signals:
    // The database file was deleted, replaced or made read-only under the server, which has
    // stopped acknowledging anything; `reason` says so, for the program to exit with.
    void databaseLost(const QString& reason);

private:
    struct PendingPacket
    {
        icq5::Bytes datagram;
        std::uint16_t command = 0;
        int resends = 0;
        Clock::time_point due;
        // Set for SRV_ONLINE_MESSAGE, so an undelivered message can be kept offline.
        std::optional<StoredMessage> message;
        // Of SRV_OFFLINE_MESSAGE: the stored message it carries, deleted only once this packet
        // is acknowledged.
        qint64 offlineId = 0;
    };

    enum class Phase {
        Online,
        Closing, // sent away: waits for the acknowledgement or the farewell
    };

    struct Session
    {
        QHostAddress address;
        quint16 port = 0;
        Endpoint key;
        Phase phase = Phase::Online;
        std::uint32_t uin = 0;
        std::uint32_t sessionId = 0;
        std::uint32_t status = 0;
        icq5::Ipv4 realIp{};
        std::uint32_t tcpPort = 0;
        std::uint8_t loginFlag = 0;
        std::uint32_t tcpVersion = 0;

        std::uint16_t nextSeq = 1;
        // Sent and not yet acknowledged: at most `window` of them. The rest wait in `unsent`, in
        // order, and leave as acknowledgements make room, so a burst (offline messages, a long
        // list's presence) never floods the client's receive buffer.
        std::map<std::uint16_t, PendingPacket> pending;
        std::deque<std::pair<std::uint16_t, PendingPacket>> unsent;
        int window = INITIAL_SEND_WINDOW;

        // The client's recent sequence numbers 1, so a resend is acted on once.
        SeenWindow recent;

        Clock::time_point lastHeard;
        // When the tick next has something to do for it: a resend, or a look at `lastHeard`.
        DuePlace wake;
        Clock::time_point timeoutCheck;
        int packetsReceived = 0;
        std::set<std::uint32_t> watched;
        // Offline messages whose packet the client acknowledged, kept until CMD_ACK_MESSAGES;
        // once that came, each further one is deleted at its acknowledgement.
        std::vector<qint64> offlineAcknowledged;
        bool offlineConfirmed = false;

        // Who may see it: its visible and invisible lists, and, when its details ask for
        // authorization, the watchers it authorized.
        std::set<std::uint32_t> visibleList;
        std::set<std::uint32_t> invisibleList;
        bool authRequired = false;
        std::set<std::uint32_t> authorized;
        std::deque<Clock::time_point> searches; // within the last minute
    };

    // A login whose password is being checked on a worker.
    struct PendingLogin
    {
        QHostAddress address;
        quint16 port = 0;
        LoginThrottle::Source source;     // how the slow-down counts the address
        icq5::DecodedClientPacket packet; // its header only
        icq5::LoginBlock block;           // without the password
        std::uint64_t ticket = 0;
    };

    void onReadyRead();
    void watchDatabase();
    // One batch of what waits at the socket; true when it was a full one.
    bool readBatch(int descriptor);
    void handleLogin(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p);
    void beginLogin(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p);
    void onChecked(const Endpoint& key, std::uint64_t ticket, bool known, const Verdict& verdict);
    void completeLogin(const PendingLogin& login);
    void dispatch(Session& s, const icq5::DecodedClientPacket& p);
    // For the commands acknowledged only once what they ask for is on disk (messages, their
    // confirmations, details writes); false when it is not, and the packet is neither acknowledged
    // nor remembered, so that its resend is acted on.
    bool dispatchStored(Session& s, const icq5::DecodedClientPacket& p);
    void remember(Session& s, std::uint16_t seq);
    // Its first wake, at login.
    void startTimers(Session& s);
    // Wakes it when its earliest resend or timeout check falls due.
    void scheduleWake(Session& s);
    // What the tick does for a session that woke: the timeout, then each resend due, in the
    // order of their numbers; false when the session is to end, with the reason.
    bool wake(Session& s, Clock::time_point now, QString* reason);

    void onLogin1(Session& s);
    bool onAckMessages(Session& s, const icq5::DecodedClientPacket& p);
    void onContactList(Session& s, const icq5::DecodedClientPacket& p, bool single);
    void onChangeStatus(Session& s, const icq5::DecodedClientPacket& p);
    bool onSendMessage(Session& s, const icq5::DecodedClientPacket& p);
    void onTextCode(Session& s, const icq5::DecodedClientPacket& p);
    void onClientAck(Session& s, std::uint16_t seq);
    void offlineAcknowledged(Session& s, qint64 id);

    // Registration, details, search and privacy (Icq5ServerDirectory.cpp).
    void handleRegistration(const QHostAddress& from, quint16 port,
                            const icq5::DecodedClientPacket& p);
    void registered(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p,
                    Credentials made, std::string nick, std::string email);
    void onMeta(Session& s, const icq5::DecodedClientPacket& p);
    void onMetaSearch(Session& s, std::uint16_t sub, const std::string& data);
    void onMetaFullInfo(Session& s, std::uint16_t sub, const std::string& data);
    // A details write's reply, and the acknowledgement of its request, go out once it is on
    // disk; a failed one is answered at once.
    void answerWrite(Session& s, const icq5::DecodedClientPacket& p, std::uint16_t reply,
                     bool written, std::function<void(Session&)> effect = {});
    void onSetPassword(Session& s, const icq5::DecodedClientPacket& p, const std::string& data);
    void passwordHashed(const Endpoint& key, const icq5::DecodedClientPacket& p, Credentials made);
    void onLegacySearch(Session& s, const icq5::DecodedClientPacket& p);
    void onInfoRequest(Session& s, const icq5::DecodedClientPacket& p);
    void onPrivacyList(Session& s, const icq5::DecodedClientPacket& p);
    // Records an authorization given or taken back by the sender of a relayed message.
    void noteAuthorization(Session& from, std::uint32_t target, std::uint16_t type);
    // What a search finds: by `uin` when there is one, else by `query`; nullopt, with `why`
    // for the log when there is one, when it may not or cannot run.
    std::optional<SearchResult> find(Session& s, const std::string& parseError,
                                     std::optional<std::uint32_t> uin, const SearchQuery& query,
                                     QString* why);
    // A search within the session's rate, counted; false (and logged) when over it.
    bool searchAllowed(Session& s);
    // The e-mail address as `viewer` may see it.
    static std::string shownEmail(const SearchRow& row, std::uint32_t viewer);
    void loadPrivacy(Session& s);
    bool shownTo(const Session& owner, std::uint32_t watcher) const;
    // The watchers that see `owner` online now.
    std::set<Session*> audience(const Session& owner);
    // Tells each watcher what changed since `before`: online, offline, or the new status.
    void retell(Session& owner, const std::set<Session*>& before, bool statusChanged);
    void tellOffline(std::uint32_t uin, const std::set<Session*>& before);

    void sendAck(const Session& s, const icq5::DecodedClientPacket& p);
    void sendAckTo(const QHostAddress& to, quint16 port, const icq5::DecodedClientPacket& p);
    // Builds a packet with the session's next sequence number and keeps it until acknowledged;
    // that number.
    std::uint16_t sendQueued(Session& s, std::uint16_t command, const icq5::Bytes& params,
                             std::optional<StoredMessage> message = std::nullopt,
                             qint64 offlineId = 0);
    // Sends it and keeps it until acknowledged or given up.
    void transmit(Session& s, std::uint16_t seq, PendingPacket packet);
    // What waits, as far as the window allows.
    void sendWaiting(Session& s);
    icq5::Bytes buildFor(Session& s, std::uint16_t command, std::uint16_t seq,
                         const icq5::Bytes& params) const;
    void sendDatagram(const QHostAddress& to, quint16 port, const icq5::Bytes& datagram);
    void writeDatagram(const QHostAddress& to, quint16 port, const QByteArray& datagram);
    void sendNow(const QHostAddress& to, quint16 port, const QByteArray& datagram);

    // What an event sends leaves when its handling is over, after the log lines it wrote: one
    // write of the log for a whole batch of datagrams, and whoever saw an answer finds the
    // lines before it in the log.
    class Batch
    {
    public:
        explicit Batch(Icq5Server& server) : server_(server)
        {
            if (server_.batching_++ == 0) {
                server_.store_.beginBatch();
            }
            HoldLog(true);
        }
        ~Batch()
        {
            if (server_.batching_ == 1) {
                server_.endStoredBatch();
            }
            HoldLog(false);
            if (--server_.batching_ == 0) {
                server_.sendOutbox();
            }
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        Icq5Server& server_;
    };
    void sendOutbox();

    // Sent once and kept nowhere: a forged source gets one datagram back for its one, and
    // leaves nothing behind.
    void refuse(const QHostAddress& from, quint16 port, const icq5::DecodedClientPacket& p,
                std::uint16_t command);
    void endSession(const Endpoint& key, const QString& reason);
    // Its relayed messages not acknowledged, sent or not, wait offline for its next login.
    void keepUndelivered(Session& s);
    void sendAway(Session& s);

    icq5::Bytes userOnlineParams(const Session& s) const;
    icq5::Bytes echoOnlineParams() const;
    void sendOnlineNotices(Session& to, const std::vector<icq5::Bytes>& notices);
    Session* onlineSession(std::uint32_t uin);
    void watch(Session& s, std::uint32_t uin);
    // Takes an ending session out of every index.
    void forget(Session& s);
    bool deliverOrStore(Session& from, const icq5::DecodedClientPacket& p, std::uint32_t target,
                        std::uint16_t type, const icq5::Bytes& body);
    // The acknowledgement of a stored command, its `effect` and the remembering of its number
    // wait for the batch's commit, and are dropped if the commit fails; the session passed is
    // the sender's if it is still there.
    void whenStored(Session& s, const icq5::DecodedClientPacket& p,
                    std::function<void(Session*)> effect = {});
    bool awaitingStore(const Endpoint& key, std::uint16_t seq) const;
    // Commits what the batch wrote, or carries it on while a sync runs; its stored commands
    // take effect once a sync covers its commit.
    void endStoredBatch();
    void startSync();
    void onSynced(std::uint64_t upTo, int error);
    // Lets the held batches up to commit `upTo` take effect.
    void releaseHeld(std::uint64_t upTo);
    // A failed sync: none of the held batches is acknowledged, relayed or remembered, and
    // their rows go again.
    void takeBackHeld(const QString& error);
    Session* sessionOf(const Endpoint& key, const icq5::DecodedClientPacket& p);
    // Into the journal before it goes out; false when it could not be written.
    bool journal(StoredMessage& message);
    bool storeOffline(const StoredMessage& message);
    void logStoredOffline(const StoredMessage& message);
    // A journalled message whose receiver did not confirm it waits for the next login.
    void keepOffline(const StoredMessage& message);
    // The moves asked for during the batches just committed or taken back.
    void keepOfflineAfterBatch();
    // Off the journal at the end of the batch, all of the batch's in one commit, before the
    // batch's lines and answers go out.
    void confirmDelivered(const StoredMessage& message);
    // The ids it deleted (in the batch's transaction, when one is open).
    std::vector<qint64> writeConfirmed();
    // What could not be written is tried again until it can.
    void retryStoreWork();
    void storeFailed(const QString& error, int messagesRefused);
    void storeWorked();

    // Writes the line `text` makes, unless lines of its kind come in a flood and are counted.
    template <typename Text> void floodLine(Flood kind, const Text& text)
    {
        if (floodLog_.admit(kind, Clock::now())) {
            LogLine(text());
        }
    }

    bool draw(double probability);
    static Endpoint endpointKey(const QHostAddress& address, quint16 port);
    static QString peer(const QHostAddress& address, quint16 port);

    ServerSettings settings_;
    DatabaseLock lock_;
    Store store_;
    Accounts accounts_{store_};
    Directory directory_{store_};
    // Registrations per address (IPv6 by its /64), and the answers given, so that a resent
    // request gets the same UIN.
    std::unordered_map<std::uint64_t, std::deque<Clock::time_point>> registrations_;
    struct Registered
    {
        std::uint32_t sessionId = 0;
        std::uint32_t uin = 0; // 0 while its password is being hashed
    };
    std::unordered_map<Endpoint, Registered, EndpointHash> registeredAt_;
    QUdpSocket socket_;
    QTimer tick_;
    QTimer logFlush_;
    QTimer watch_;
    bool databaseLost_ = false;
    DatagramBatch io_;
    std::vector<Outgoing> outbox_;
    int batching_ = 0;
    std::vector<qint64> confirmed_; // journal rows whose receivers confirmed them in this batch
    struct AwaitingStore
    {
        Endpoint key;
        std::uint16_t seq = 0;
        bool message = false;
    };
    std::vector<AwaitingStore> awaitingStore_;
    std::vector<AwaitingStore> passwordsHashing_; // password changes whose new key is being made
    // A batch wrote what is answered only once synced, though it added no message rows.
    bool syncWanted_ = false;
    std::vector<std::function<void()>> afterCommit_;
    std::vector<std::function<void()>> onTakeBack_; // the batch's, should it be taken back
    // Committed batches whose effects wait for a sync of the log, and after them the batches
    // carried in the open transaction while a sync runs, which commit together once it returns.
    struct HeldBatch
    {
        static constexpr std::uint64_t CARRIED = UINT64_MAX;
        std::uint64_t commit = CARRIED;
        std::vector<std::function<void()>> effects;
        std::vector<AwaitingStore> awaiting;
        std::vector<Store::Row> added;
        std::vector<std::function<void()>> undo; // what a take-back does beside not acting
    };
    std::vector<HeldBatch> unsynced_;
    std::vector<qint64> carriedConfirmed_; // journal rows the carried batches deleted
    // The carried batches and this one, committed (or failed) together.
    void commitStoredBatch(HeldBatch batch, std::vector<qint64> deleted);
    // The held batches from `first` on, neither acknowledged, relayed nor remembered; their
    // undoing run.
    int takeBackFrom(std::vector<HeldBatch>::iterator first);
    std::uint64_t commits_ = 0;
    bool syncing_ = false;
    bool checkpointing_ = false; // the sync running copies the log back too
    WalSync walSync_;
    std::vector<StoredMessage> movesAfterBatch_; // to the offline table once the batch is over
    std::unordered_map<Endpoint, std::unique_ptr<Session>, EndpointHash> sessions_;
    DueHeap<Session, &Session::wake> wakes_;
    // The one session of each UIN (online or being sent away), and the sessions whose contact
    // list holds each UIN: a relay, a login and a presence change reach whom they concern
    // without a walk over every session.
    std::unordered_map<std::uint32_t, Session*> ofUin_;
    std::unordered_map<std::uint32_t, std::unordered_set<Session*>> watchers_;
    LoginThrottle throttle_;
    PasswordChecks checks_;
    // An unknown UIN is checked against these, so that it costs what a wrong password costs.
    Credentials dummy_;
    std::unordered_map<Endpoint, PendingLogin, EndpointHash> checking_;
    std::uint64_t nextTicket_ = 0;
    int held_ = 0; // logins waiting out a slow-down
    bool running_ = false;
    int tryAgainLeft_ = 0;
    bool storeFailing_ = false;
    int refusedWhileFailing_ = 0;
    FloodLog floodLog_;
    std::size_t forgottenTold_ = 0;
    std::vector<qint64> journalToDelete_;
    std::vector<Store::Row> addedToRemove_;                // rows of batches whose sync failed
    std::vector<std::pair<qint64, qint64>> journalToMove_; // id ranges, for the offline table
    std::mt19937_64 faultRandom_;
    ServerMetrics metrics_;
    Clock::time_point syncBegan_;
};

} // namespace icq5d
