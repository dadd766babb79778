// SPDX-License-Identifier: GPL-3.0-or-later
// icq5d's metrics page as a scraper sees it: a real server with --metrics, real logins and
// messages from scripted clients, and an HTTP GET of /metrics after each step.
#include "Icq5dFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace icq5test;

namespace {

struct Scrape
{
    int status = 0;
    QString contentType;
    QByteArray body;
};

Scrape get(quint16 port, const QString& path)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, WAIT_MS));
    Scrape s;
    s.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    s.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    s.body = reply->readAll();
    delete reply;
    return s;
}

// The samples of a page in the Prometheus text format, by name and labels
// ("icq5d_x{reason=\"y\"}"); every fault of the format is added to `faults`.
std::map<std::string, double> samples(const QByteArray& page, std::vector<std::string>* faults)
{
    static const QRegularExpression help(QStringLiteral("^# HELP (icq5d_[a-z_]+) \\S.*$"));
    static const QRegularExpression type(
        QStringLiteral("^# TYPE (icq5d_[a-z_]+) (counter|gauge|histogram)$"));
    static const QRegularExpression sample(QStringLiteral(
        "^(icq5d_[a-z_]+)(\\{[a-z_]+=\"[^\"]*\"(?:,[a-z_]+=\"[^\"]*\")*\\})? (\\S+)$"));
    std::map<std::string, double> out;
    std::map<QString, QString> types; // family, type
    std::set<QString> helped;
    if (!page.endsWith('\n')) {
        faults->push_back("the page does not end with a newline");
    }
    for (const QString& text : QString::fromUtf8(page).split(u'\n', Qt::SkipEmptyParts)) {
        if (const auto m = help.match(text); m.hasMatch()) {
            helped.insert(m.captured(1));
            continue;
        }
        if (const auto m = type.match(text); m.hasMatch()) {
            if (helped.count(m.captured(1)) == 0 || types.count(m.captured(1)) != 0) {
                faults->push_back("TYPE without HELP before it, or twice: " + text.toStdString());
            }
            types[m.captured(1)] = m.captured(2);
            continue;
        }
        const auto m = sample.match(text);
        bool number = false;
        const double value = m.hasMatch() ? m.captured(3).toDouble(&number) : 0;
        if (!m.hasMatch() || (!number && m.captured(3) != QLatin1String("+Inf"))) {
            faults->push_back("not a sample: " + text.toStdString());
            continue;
        }
        QString family = m.captured(1);
        static const QRegularExpression part(QStringLiteral("_(bucket|sum|count)$"));
        if (types.count(family) == 0) {
            family.remove(part);
        }
        const auto known = types.find(family);
        if (known == types.end()) {
            faults->push_back("a sample before its TYPE: " + text.toStdString());
        } else if (known->second == QLatin1String("counter") &&
                   !family.endsWith(QLatin1String("_total"))) {
            faults->push_back("a counter whose name does not end in _total: " + text.toStdString());
        }
        out[(m.captured(1) + m.captured(2)).toStdString()] = value;
    }
    return out;
}

// A histogram's buckets only grow, and the last holds every observation.
void expectHistogram(const std::map<std::string, double>& s, const std::string& name)
{
    double previous = 0;
    int buckets = 0;
    for (const auto& [key, value] : s) {
        if (key.rfind(name + "_bucket{le=", 0) == 0 && key.find("+Inf") == std::string::npos) {
            ++buckets;
            EXPECT_GE(value, 0) << key;
        }
    }
    EXPECT_GT(buckets, 3) << name;
    for (const char* bound : {"0.0001", "0.001", "0.01", "0.1", "1"}) {
        const auto it = s.find(name + "_bucket{le=\"" + bound + "\"}");
        ASSERT_NE(it, s.end()) << name << " le=" << bound;
        EXPECT_GE(it->second, previous) << name << " le=" << bound;
        previous = it->second;
    }
    EXPECT_GE(s.at(name + "_bucket{le=\"+Inf\"}"), previous) << name;
    EXPECT_EQ(s.at(name + "_bucket{le=\"+Inf\"}"), s.at(name + "_count")) << name;
    EXPECT_GE(s.at(name + "_sum"), 0) << name;
}

class Icq5dMetrics : public Icq5dFixture
{
protected:
    void startWithMetrics()
    {
        start({QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
        static const QRegularExpression served(
            QStringLiteral("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics$"));
        ASSERT_TRUE(server.waitForLog(QStringLiteral("metrics on http://"))) << dumpLog();
        for (const QString& line : server.log()) {
            if (const auto m = served.match(line); m.hasMatch()) {
                port = static_cast<quint16>(m.captured(1).toUInt());
            }
        }
        ASSERT_NE(port, 0) << dumpLog();
    }

    std::map<std::string, double> scrape()
    {
        const Scrape s = get(port, QStringLiteral("/metrics"));
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.contentType, QStringLiteral("text/plain; version=0.0.4; charset=utf-8"));
        std::vector<std::string> faults;
        auto out = samples(s.body, &faults);
        EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << s.body.toStdString();
        return out;
    }

    quint16 port = 0;
};

TEST_F(Icq5dMetrics, CountLoginsMessagesAndDropsAsTheyHappen)
{
    startWithMetrics();
    const std::map<std::string, std::pair<double, double>> expected = {
        // sample: before anything, after the logins and messages
        {"icq5d_sessions_online", {0, 2}},
        {"icq5d_logins_total", {0, 2}},
        {"icq5d_login_failures_total{reason=\"wrong_password\"}", {0, 1}},
        {"icq5d_login_failures_total{reason=\"unknown_uin\"}", {0, 1}},
        {"icq5d_login_failures_total{reason=\"try_again\"}", {0, 0}},
        {"icq5d_messages_relayed_total", {0, 1}},
        {"icq5d_messages_stored_offline_total", {0, 1}},
        {"icq5d_journal_messages", {0, 1}},
        {"icq5d_datagrams_dropped_total{reason=\"undecodable\"}", {0, 1}},
        // The keep-alive without a session, and the acknowledgements of the two refusals.
        {"icq5d_datagrams_dropped_total{reason=\"no_session\"}", {0, 3}},
        {"icq5d_datagrams_dropped_total{reason=\"foreign_session\"}", {0, 0}},
        {"icq5d_datagrams_dropped_total{reason=\"fault_loss\"}", {0, 0}},
    };
    const auto before = scrape();
    for (const auto& [name, values] : expected) {
        ASSERT_EQ(before.count(name), 1u) << name;
        EXPECT_EQ(before.at(name), values.first) << name;
    }
    EXPECT_EQ(before.at("icq5d_commit_duration_seconds_count"), 0);

    auto alice = online(ALICE, ALICE_PW);
    auto bob = online(BOB, BOB_PW);
    EXPECT_EQ(client(CAROL, "wrong")->login(), icq5::SRV_WRONG_PASSWORD);
    EXPECT_EQ(client(NOBODY, "pw")->login(), icq5::SRV_INVALID_UIN);
    // Bob leaves his message unconfirmed, so it stays in the journal.
    bob->setAutoAck(false);
    ASSERT_TRUE(alice->waitForAck(alice->sendMessage(BOB, icq5::MSG_TEXT, "hi bob")));
    const auto relayed = bob->take(icq5::SRV_ONLINE_MESSAGE);
    ASSERT_TRUE(relayed) << dumpLog();
    ASSERT_TRUE(alice->waitForAck(alice->sendMessage(CAROL, icq5::MSG_TEXT, "later, carol")));
    alice->sendRaw(CorruptCheckcode(alice->build(icq5::CMD_KEEP_ALIVE, "abcd")));
    client(CAROL, CAROL_PW)->sendKeepAlive(); // no session
    barrier(*alice);

    const auto after = scrape();
    for (const auto& [name, values] : expected) {
        EXPECT_EQ(after.at(name), values.second) << name << "\n" << dumpLog();
    }
    expectHistogram(after, "icq5d_commit_duration_seconds");
    expectHistogram(after, "icq5d_sync_duration_seconds");
    // Each message was written in a batch of its own.
    EXPECT_GE(after.at("icq5d_commit_duration_seconds_count"), 2);
    EXPECT_GE(after.at("icq5d_sync_duration_seconds_count"), 1);

    // Confirmed, the message leaves the journal; gone, Bob is no longer online.
    bob->sendAck(relayed->header.seq1);
    barrier(*bob);
    EXPECT_EQ(scrape().at("icq5d_journal_messages"), 0);
    ASSERT_TRUE(bob->waitForAck(bob->logout()));
    barrier(*alice);
    EXPECT_EQ(scrape().at("icq5d_sessions_online"), 1);

    EXPECT_EQ(get(port, QStringLiteral("/")).status, 404);
}

TEST_F(Icq5dMetrics, APortInUseStopsTheServerWithTheReason)
{
    startWithMetrics();
    Icq5dProcess second(QStringLiteral(ICQ5D_PATH));
    const Icq5dProcess::Result result =
        second.run({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                    QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:%1").arg(port)});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(
        QStringLiteral("icq5d: cannot serve the metrics on 127.0.0.1:%1: ").arg(port).toUtf8()))
        << result.err.toStdString();
}

} // namespace
