// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: the client's whole intake path -- datagram bytes through the sender check,
// header parsing, multi-packets, dispatch, status notices and received messages -- into the
// real windows, offscreen. The windows stay open for the whole run; every input starts from
// the same session state, so a finding replays the same way on its own.
#include "FuzzInput.h"
#include "protocol/session/ClientSession.h"

#include "protocol/receive/UDPReceive.h"
#include "protocol/reliability/UDPQueue.h"
#include "protocol/send/UDPSend.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/toolkit/modNotifyWindows.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmMessageRecv.h"

#include <QApplication>
#include <QNetworkProxyFactory>
#include <QStandardPaths>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>

namespace {

// Options byte: the state the session is in when the first record arrives.
constexpr std::uint8_t OPT_START = 0x03;
constexpr std::uint8_t START_CONNECTED = 0;
constexpr std::uint8_t START_LOGGING_IN = 1; // a real login sent and waiting in the queue
constexpr std::uint8_t START_DISCONNECTED = 2;
constexpr std::uint8_t START_BUSY = 3; // connected, with lists and a message waiting for acks
constexpr std::uint8_t OPT_SOCKET_CLOSED = 0x04; // sends fail (logged) until something reopens

// Record tag: how the datagram arrives, and how many clock ticks follow it.
constexpr std::uint8_t TAG_PATH = 0x03;
constexpr std::uint8_t PATH_SERVER = 0;           // straight into the intake, taken as the server's
constexpr std::uint8_t PATH_SOCKET = 1;           // sent by the server socket, read by the client's
constexpr std::uint8_t PATH_PORT = 2;             // the server's address, another port
constexpr std::uint8_t PATH_ADDRESS = 3;          // another address, the server's port
constexpr std::uint8_t TAG_TICKS = 0x0C;          // 0, 1, 11 or 121 ticks after the datagram
constexpr std::uint8_t TAG_CLOSE_MESSAGES = 0x10; // the user closes the message window

constexpr std::int32_t OWN_UIN = 2001;
// The contact tree: UINs a notice can name, one twice, the extremes of the list's range.
constexpr std::array<std::int32_t, CONTACT_LIST_LAST_INDEX + 1> CONTACTS = {
    2002, 1000, 123456, 2001, 5555, 100663295, 0, 2002, 7, 42, 99999};

constexpr double CONTACT_DRAW_RANGE = 100663296.0;
// SendLogin draws the session id and the first sequence number: these draws give the values
// the seed corpus acknowledges.
constexpr std::int32_t LOGIN_SESSION_ID = 0x1A2B3C4D;
constexpr std::int16_t LOGIN_SEQUENCE = 0x1234;

constexpr unsigned DRAIN_EVERY = 64;

struct Fixture
{
    std::unique_ptr<ClientSession> session; // outlives the application, as in the program
    std::unique_ptr<QApplication> app;
    // Plays the server: the client sends to it, and PATH_SOCKET datagrams come from it.
    std::unique_ptr<QUdpSocket> server;
    std::deque<double> scriptedDraws;
    unsigned runs = 0;
    // QUILVANE_FUZZ_LOG=1: the debug log of every input on stderr, to see what a finding does.
    bool dumpLog = false;
};

Fixture* fixture = nullptr;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "client_datagram_fuzz: %s\n", what);
    std::abort();
}

void Drain(QUdpSocket& socket)
{
    while (socket.hasPendingDatagrams()) {
        socket.readDatagram(nullptr, 0);
    }
}

// The real generator, but seeded the same way at the start of every input.
void InstallSeams()
{
    InstallDefaultSeams();
    Seams real = Live().seams;
    Live().seams.today = [] { return QDate(2001, 3, 5); };
    Live().seams.timeOfDay = [] { return QTime(9, 4, 7, 250); };
    Live().seams.nextRandom = [real] {
        if (!fixture->scriptedDraws.empty()) {
            const double next = fixture->scriptedDraws.front();
            fixture->scriptedDraws.pop_front();
            return next;
        }
        return real.nextRandom();
    };
    // The fuzzer replays: the session's numbers come from the script too.
    Live().seams.secureRandom = Live().seams.nextRandom;
    // A modal box would wait for a click that never comes.
    Live().seams.messageBox = [](const MessageBoxRequest&) {};
}

void CloseMessageWindow()
{
    if (frmMessageRecv* window = frmMessageRecv::Instance()) {
        // Painted once, as the user would see it: received text goes through layout and
        // shaping too, not only into the document.
        window->grab();
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The load handler draws the contact list at random: these draws give CONTACTS.
void OpenMainWindowWithContacts()
{
    for (const std::int32_t uin : CONTACTS) {
        fixture->scriptedDraws.push_back((uin + 0.5) / CONTACT_DRAW_RANGE);
    }
    OpenMainWindow();
    fixture->scriptedDraws.clear();
}

// The resend table has 65536 entries and an input fills a few: find them without a coverage
// probe or an address check on every step, which would cost more than the input itself.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address")))
#endif
void ClearResendTable()
{
    for (ResendEntry& entry : Live().Reliability.ResendTable) {
        if (entry.Attempts != 0 || !entry.Packet.empty()) {
            entry.Packet = ByteText();
            entry.Attempts = 0;
        }
    }
    ClearTimingWheel();
    Live().Reliability.TicksElapsed = 0;
    Live().Reliability.NewestAcknowledged = 0;
    CancelLoginRetry();
}

bool SocketOpen()
{
    const QUdpSocket* socket = AttachedUdpSocket();
    return socket != nullptr &&
           (socket->state() == QAbstractSocket::ConnectedState ||
            socket->state() == QAbstractSocket::BoundState) &&
           !ServerAddress().isNull();
}

void ResetSession(std::uint8_t options)
{
    Live().seams.seedRandom(1.0);

    Live().Session = SessionRecord{};
    Live().Session.Uin = OWN_UIN;
    Live().Session.Password = "alpha-pass";
    Live().Session.SessionId = LOGIN_SESSION_ID;
    Live().Session.SeqNum1 = LOGIN_SEQUENCE;
    Live().Session.SeqNum2 = 1;
    Live().ServerHost = QStringLiteral("127.0.0.1");
    Live().ServerPort = fixture->server->localPort();
    Live().OwnStatus = 0;
    Live().LoginFlag = 1;
    Live().ReportedIp.clear();
    Live().TickCounter = 0;
    Live().KeepAliveCounter = 0;
    std::copy(CONTACTS.begin(), CONTACTS.end(), Live().ContactList.begin());

    if (frmICQMain::Instance() == nullptr) {
        OpenMainWindowWithContacts();
    }
    CloseMessageWindow();
    if (!SocketOpen()) {
        UdpConnect(0);
    }

    switch (options & OPT_START) {
    case START_CONNECTED:
        Live().ConnectionState = Connected;
        break;
    case START_LOGGING_IN:
        fixture->scriptedDraws = {LOGIN_SESSION_ID / 1073741823.0, LOGIN_SEQUENCE / 32767.0};
        SendLogin();
        fixture->scriptedDraws.clear();
        break;
    case START_DISCONNECTED:
        Live().ConnectionState = Disconnected;
        UdpClose();
        break;
    case START_BUSY: {
        Live().ConnectionState = Connected;
        SendContactList(UinList(Live().ContactList.begin(), Live().ContactList.end()));
        SendKeepAlive();
        MessageRecord message;
        message.Uin = 2002;
        message.MessageType = MSG_TEXT;
        message.Text = "are you there?";
        SendMessageThroughServer(message);
        break;
    }
    }
    if ((options & OPT_SOCKET_CLOSED) && SocketOpen()) {
        UdpClose();
    }
}

// Whatever a stranger sends must change nothing: no log line, no acknowledgement, no reply.
void FromStranger(const ByteText& bytes, const QHostAddress& address, std::uint16_t port)
{
    Drain(*fixture->server);
    const std::size_t lines = DebugLogEntries().size();
    ProcessDatagram(bytes, address, port);
    if (DebugLogEntries().size() != lines) {
        Fail("a datagram from a stranger reached the log");
    }
    if (fixture->server->hasPendingDatagrams()) {
        Fail("a datagram from a stranger was answered");
    }
}

void Deliver(const fuzzinput::Record& record)
{
    const ByteText bytes(record.bytes);
    const QHostAddress server(QHostAddress::LocalHost);
    const quint16 serverPort = fixture->server->localPort();
    switch (record.tag & TAG_PATH) {
    case PATH_SERVER:
        ProcessServerDatagram(bytes);
        break;
    case PATH_SOCKET: {
        QUdpSocket* client = AttachedUdpSocket();
        if (!SocketOpen() || client == nullptr) {
            ProcessDatagram(bytes, server, serverPort);
            break;
        }
        // On the loopback the datagram is queued at the client before writeDatagram returns.
        fixture->server->writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()),
                                       QHostAddress(QHostAddress::LocalHost), client->localPort());
        HandleDatagram();
        break;
    }
    case PATH_PORT:
        FromStranger(bytes, server, static_cast<std::uint16_t>(serverPort ^ 0x0101));
        break;
    case PATH_ADDRESS:
        FromStranger(bytes, QHostAddress(QStringLiteral("127.0.0.2")), serverPort);
        break;
    }
    static constexpr int TICKS[] = {0, 1, 11, 121};
    for (int i = 0; i < TICKS[(record.tag & TAG_TICKS) >> 2]; ++i) {
        ClockTick();
    }
    if (record.tag & TAG_CLOSE_MESSAGES) {
        CloseMessageWindow();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    fixture = new Fixture;
    fixture->session = std::make_unique<ClientSession>();
    fixture->app = std::make_unique<QApplication>(*argc, *argv);
    QStandardPaths::setTestModeEnabled(true); // never the user's profile
    SubscribeWindows(*fixture->session);
    StartTransport();
    // Loopback only: no proxy look-up (a thread and a file read) on every bind.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    InstallSeams();
    fixture->dumpLog = qEnvironmentVariableIntValue("QUILVANE_FUZZ_LOG") == 1;

    fixture->server = std::make_unique<QUdpSocket>();
    if (!fixture->server->bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        Fail("cannot bind the loopback server socket");
    }
    Live().ConfiguredServerHost = QStringLiteral("127.0.0.1");
    Live().ConfiguredServerPort = fixture->server->localPort();

    // The debug window first, as at start-up; the harness drives the clock itself.
    ICQControl* debug = DebugWindow();
    if (debug == nullptr) {
        Fail("no debug window");
    }
    debug->Timer()->stop();
    Live().Session.Uin = OWN_UIN;
    OpenMainWindowWithContacts();
    if (frmICQMain::Instance() == nullptr) {
        Fail("no main window");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzinput::Input input = fuzzinput::Split(data, size);
    ResetSession(input.options);
    for (const fuzzinput::Record& record : input.records) {
        Deliver(record);
    }
    if (fixture->dumpLog) {
        for (const std::string& line : DebugLogEntries()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    // What the input built goes now, so the next input starts where every input starts.
    CloseMessageWindow();
    ClearDebugLogView();
    ClearResendTable();
    Live().Session = SessionRecord{};
    Live().ReportedIp = std::string();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (++fixture->runs % DRAIN_EVERY == 0) {
        Drain(*fixture->server);
    }
    return 0;
}
