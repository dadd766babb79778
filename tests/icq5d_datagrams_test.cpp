// SPDX-License-Identifier: GPL-3.0-or-later
// The server's many-datagrams-per-call reads and sends, on real loopback sockets of both
// address families: what leaves reaches its own address whole, what the kernel refuses is
// told and does not stop the rest, and a read gives each sender's address and port back.
#include "DatagramBatch.h"

#include <QUdpSocket>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

using namespace icq5d;

namespace {

// One address family under test; its name also serves as the suffix of the generated test names
// and in the skip message.
struct Family
{
    const char* name;
    QHostAddress loopback;
};

// GoogleTest finds this by argument-dependent lookup and prints the family's name for the
// parameter, not its raw bytes.
void PrintTo(const Family& f, std::ostream* os)
{
    *os << f.name;
}

class DatagramBatchTest : public ::testing::TestWithParam<Family>
{
protected:
    // Port 0 lets the system pick a free port for each socket, so parallel runs do not collide. A
    // failed bind, as on a host without IPv6, skips the test before its body runs.
    void SetUp() override
    {
        for (QUdpSocket* s : {&server, &a, &b}) {
            if (!s->bind(GetParam().loopback, 0)) {
                GTEST_SKIP() << "no " << GetParam().name << " loopback here";
            }
        }
    }

    // Everything `socket` holds, by text, with where it came from.
    static std::map<std::string, quint16> Drain(QUdpSocket& socket)
    {
        std::map<std::string, quint16> got;
        // Ends only once 200 ms pass without a new datagram and none is pending, so a late or
        // surplus one is still collected.
        while (socket.waitForReadyRead(200) || socket.hasPendingDatagrams()) {
            while (socket.hasPendingDatagrams()) {
                QByteArray data(static_cast<int>(socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                socket.readDatagram(data.data(), data.size(), &from, &port);
                // Keyed by text, so callers must send distinct texts: a repeated one would
                // overwrite the earlier port.
                got[data.toStdString()] = port;
            }
        }
        return got;
    }

    QUdpSocket server;
    QUdpSocket a;
    QUdpSocket b;
};

TEST_P(DatagramBatchTest, SendsEachToItsAddressInCallsOfItsCapacityAndGoesOnPastARefusal)
{
    // With the oversized one there are twelve entries against a capacity of 4, so one call cannot
    // take them all.
    DatagramBatch io(4, 2048);
    std::vector<Outgoing> out;
    for (int i = 0; i < 11; ++i) {
        QUdpSocket& to = i % 2 == 0 ? a : b;
        out.push_back(
            {GetParam().loopback, to.localPort(), QByteArray("datagram ") + QByteArray::number(i)});
    }
    // Larger than any UDP datagram: refused, and the ones after it still go.
    out.insert(out.begin() + 5,
               Outgoing{GetParam().loopback, a.localPort(), QByteArray(70000, 'x')});
    std::vector<std::pair<std::size_t, int>> refused;
    io.send(static_cast<int>(server.socketDescriptor()), out,
            [&](std::size_t i, int error) { refused.emplace_back(i, error); });

    ASSERT_EQ(refused.size(), 1u);
    // The index counts through the whole list, not within one call's share of it.
    EXPECT_EQ(refused[0].first, 5u);
    EXPECT_EQ(refused[0].second, EMSGSIZE);
    const auto atA = Drain(a);
    const auto atB = Drain(b);
    // Here i is the number in the text, not the place in the list: "datagram 5" moved to index 6
    // by the insertion, yet still goes to b.
    for (int i = 0; i < 11; ++i) {
        const auto& at = i % 2 == 0 ? atA : atB;
        const std::string text = "datagram " + std::to_string(i);
        ASSERT_EQ(at.count(text), 1u) << text;
        EXPECT_EQ(at.at(text), server.localPort());
    }
    // Six at a and five at b: the refused datagram reached neither, not even cut short.
    EXPECT_EQ(atA.size() + atB.size(), 11u);
}

TEST_P(DatagramBatchTest, ReadsWhatWaitsUpToItsCapacityWithEachSendersAddress)
{
    for (int i = 0; i < 6; ++i) {
        QUdpSocket& from = i % 2 == 0 ? a : b;
        from.writeDatagram(QByteArray("from ") + QByteArray::number(i), GetParam().loopback,
                           server.localPort());
    }
    ASSERT_TRUE(server.waitForReadyRead(2000));
    DatagramBatch io(4, 2048);
    const int descriptor = static_cast<int>(server.socketDescriptor());
    std::vector<std::pair<std::string, quint16>> got;
    int error = 0;
    // Six datagrams at four a read need at least two rounds; the limit of 50 makes a lost datagram
    // fail the size check below instead of looping forever.
    for (int round = 0; round < 50 && got.size() < 6; ++round) {
        const auto& batch = io.receive(descriptor, &error);
        ASSERT_EQ(error, 0);
        ASSERT_LE(batch.size(), 4u);
        for (const DatagramBatch::Received& r : batch) {
            EXPECT_EQ(r.from, GetParam().loopback);
            // Built from pointer and length, so the data needs no terminating zero.
            got.emplace_back(std::string(r.data, r.size), r.port);
        }
        if (batch.empty()) {
            server.waitForReadyRead(100);
        }
    }
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // The order of sending must hold across both senders and from one read to the next.
        EXPECT_EQ(got[static_cast<std::size_t>(i)].first, "from " + std::to_string(i));
        EXPECT_EQ(got[static_cast<std::size_t>(i)].second, (i % 2 == 0 ? a : b).localPort());
    }
    // Nothing left: an empty read, not an error.
    EXPECT_TRUE(io.receive(descriptor, &error).empty());
    EXPECT_EQ(error, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, DatagramBatchTest,
                         ::testing::Values(Family{"IPv4", QHostAddress(QHostAddress::LocalHost)},
                                           Family{"IPv6",
                                                  QHostAddress(QHostAddress::LocalHostIPv6)}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
