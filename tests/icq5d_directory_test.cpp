// SPDX-License-Identifier: GPL-3.0-or-later
// Registration, details, search, authorization and privacy lists, through the real icq5d with
// scripted clients: what one user sets or hides is what the others get to see.
#include "Icq5dFixture.h"

#include "Icq5Directory.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

using namespace icq5test;

namespace {

// Given to start() by tests that hash passwords while they run, at registration, login or password
// change; 1000 iterations keep each hashing short.
const QStringList QUICK_HASH{QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")};
// How long a test listens before it takes the lack of an answer as a refusal. A passing check
// waits this long in full, so tests that can use a barrier instead do without it.
constexpr int SILENCE_MS = 800;

// A reply's fields read in order; a read past the end marks it broken.
class Fields
{
public:
    // The size of the whole block is kept next to the reader because text() hands it to ReadLnts
    // with each string.
    explicit Fields(const icq5::Bytes& data) : in_(data), size_(data.size()) {}
    // Refuses a temporary at compile time, so the bytes have to be a named object that the caller
    // keeps for as long as it reads. This is why replies are put in a variable before a Fields is
    // made from them.
    Fields(icq5::Bytes&&) = delete;
    // Each call starts with an empty error, but broken_ stays set once a string has failed. A test
    // can therefore read a whole reply field by field and ask ok() once at the end.
    std::string text()
    {
        std::string error;
        std::string out = icq5::ReadLnts(in_, "field", size_, error);
        broken_ = broken_ || !error.empty();
        return out;
    }
    std::uint8_t u8() { return in_.u8(); }
    std::uint16_t u16() { return in_.u16(); }
    std::uint32_t u32() { return in_.u32(); }
    // Joins two kinds of failure: strings that did not read, collected in broken_, and numbers
    // read past the end, which the reader itself remembers. It speaks only for the reads made so
    // far, so it belongs after the last one.
    bool ok() const { return !broken_ && !in_.overrun(); }
    std::size_t remaining() const { return in_.remaining(); }

private:
    icq5::ByteReader in_;
    std::size_t size_;
    bool broken_ = false;
};

// A meta reply with its head taken off: two bytes of sub-command, one byte of result, and the rest
// as data for a Fields.
struct Meta
{
    std::uint16_t sub = 0;
    std::uint8_t result = 0;
    icq5::Bytes data;
};

Meta ReadMeta(const ReceivedPacket& p)
{
    icq5::ByteReader in(p.parameters);
    Meta m;
    m.sub = in.u16();
    m.result = in.u8();
    // substr throws when its start lies past the end, so the start is held to the size: a reply of
    // 2 bytes gives substr(2) and empty data, while one of 10 bytes gives the last 7.
    m.data = p.parameters.substr(std::min<std::size_t>(3, p.parameters.size()));
    return m;
}

// Fills just the four fields that searches look at and leaves the others at their defaults. A test
// that needs more, such as Carol's hidden e-mail, sets it on the result.
icq5::BasicInfo Names(std::string nick, std::string first, std::string last, std::string email)
{
    icq5::BasicInfo b;
    b.nick = std::move(nick);
    b.first = std::move(first);
    b.last = std::move(last);
    b.email = std::move(email);
    return b;
}

// What a search brought. The two lists grow together, so uins[i] belongs to users[i], in order of
// arrival. notSent comes from the last record alone, and failed means that a reply had another
// result than META_DONE, which is also how a search without matches ends.
struct Found
{
    std::vector<std::uint32_t> uins;
    std::vector<icq5::FoundUser> users;
    std::uint32_t notSent = 0;
    bool failed = false;
};

class Icq5dDirectory : public Icq5dFixture
{
protected:
    // Returns the sequence number of the packet, by which a test can wait for the acknowledgement
    // or count how often it came.
    std::uint16_t meta(ScriptedClient& c, std::uint16_t sub, const icq5::Bytes& data)
    {
        return c.sendCommand(icq5::CMD_META_USER, icq5::BuildMetaRequest(sub, data));
    }

    // Takes the reply by its sub-command, as all meta replies share one command. An empty result
    // means that no such reply came in time; a reply that reports a failure is still returned, so
    // callers check its result themselves. A timeout of 0 looks only at what has already arrived,
    // which makes sense after a barrier.
    std::optional<Meta> takeMeta(ScriptedClient& c, std::uint16_t sub, int timeoutMs = WAIT_MS)
    {
        const auto p = c.take(icq5::SRV_META_USER, timeoutMs,
                              [sub](const ReceivedPacket& r) { return ReadMeta(r).sub == sub; });
        if (!p) {
            return std::nullopt;
        }
        return ReadMeta(*p);
    }

    // Sends a set request and expects its acknowledgement `reply` with the result byte.
    void set(ScriptedClient& c, std::uint16_t sub, const icq5::Bytes& data, std::uint16_t reply)
    {
        meta(c, sub, data);
        const auto m = takeMeta(c, reply);
        // ASSERT_TRUE leaves only set(), not the test that called it. The failure is recorded, but
        // the test goes on with its next step.
        ASSERT_TRUE(m) << dumpLog();
        EXPECT_EQ(m->result, icq5::META_DONE) << std::hex << sub << "\n" << dumpLog();
    }

    void setNames(ScriptedClient& c, const icq5::BasicInfo& basic)
    {
        set(c, icq5::META_SET_BASIC, icq5::BuildSetBasic(basic), icq5::META_BASIC_DONE);
    }

    // The records of a meta search up to its last one.
    Found metaSearch(ScriptedClient& c, std::uint16_t sub, const icq5::Bytes& data)
    {
        meta(c, sub, data);
        Found out;
        // Ends in one of three ways: no record in time, a result other than META_DONE, or the
        // record marked as the last. Replies with other sub-commands are passed over by the
        // filter.
        for (;;) {
            const auto p = c.take(icq5::SRV_META_USER, WAIT_MS, [](const ReceivedPacket& r) {
                const auto s = ReadMeta(r).sub;
                return s == icq5::META_FOUND || s == icq5::META_LAST_FOUND;
            });
            if (!p) {
                // The ASSERT macros need a function that returns nothing, so the failure is
                // recorded here and the records gathered so far are returned.
                ADD_FAILURE() << "search not finished\n" << dumpLog();
                return out;
            }
            const Meta m = ReadMeta(*p);
            // Checked before any field is read, because a failed reply need not hold a record.
            // Records that came earlier stay in the result.
            if (m.result != icq5::META_DONE) {
                out.failed = true;
                return out;
            }
            Fields f(m.data);
            const std::uint16_t size = f.u16();
            // The size field counts neither its own two bytes nor the four bytes of notSent that
            // end the last reply. With 40 bytes of data it must be 38 in an ordinary record and 40
            // - 2 - 4 = 34 in the last one.
            EXPECT_EQ(size, m.data.size() - 2 - (m.sub == icq5::META_LAST_FOUND ? 4 : 0));
            icq5::FoundUser u;
            u.uin = f.u32();
            u.nick = f.text();
            u.first = f.text();
            u.last = f.text();
            u.email = f.text();
            u.authRequired = f.u8() != 0;
            u.online = f.u16() != 0;
            if (m.sub == icq5::META_LAST_FOUND) {
                out.notSent = f.u32();
            }
            // Both halves matter: ok() finds a record that is too short or has a bad string,
            // remaining() finds bytes left over after the fields known here.
            EXPECT_TRUE(f.ok() && f.remaining() == 0) << icq5::ToHex(m.data);
            out.uins.push_back(u.uin);
            out.users.push_back(u);
            if (m.sub == icq5::META_LAST_FOUND) {
                return out;
            }
        }
    }

    // A client of no account yet, on a fresh session.
    std::unique_ptr<ScriptedClient> newcomer()
    {
        auto c = client(0, "");
        // Newcomers all come with UIN 0, so the session id is what tells them apart. It is drawn
        // from 0 to 2^30 - 1, which makes it very unlikely that two clients of one test share an
        // id and look like one client resending.
        c->setSessionId(QRandomGenerator::global()->bounded(1u << 30));
        return c;
    }

    // Gives no value when SRV_NEW_UIN does not come in time. The new UIN stands both in the packet
    // header and in the parameters, and the two must agree.
    std::optional<std::uint32_t> registerUser(ScriptedClient& c, const icq5::Registration& r)
    {
        c.sendCommand(icq5::CMD_REG_NEW_USER, icq5::BuildRegistration(r));
        const auto answer = c.take(icq5::SRV_NEW_UIN);
        if (!answer) {
            return std::nullopt;
        }
        Fields f(answer->parameters);
        const std::uint32_t uin = f.u32();
        EXPECT_EQ(answer->header.uin, uin);
        return uin;
    }

    int accountsListed()
    {
        const auto listed = server.run({QStringLiteral("--list-users")});
        // Counts line ends, so it relies on one line of output for each account. The fixture's own
        // users make 3, which is the base of the counts in the tests below.
        return static_cast<int>(listed.out.count('\n'));
    }
};

// The resend must be answered from what the first request did, without a second account. The rest
// of the test then uses the new account from the outside: login, wrong password and search.
TEST_F(Icq5dDirectory, OpenRegistrationGivesTheNextFreeUinOnceAndItLogsIn)
{
    start(QUICK_HASH + QStringList{QStringLiteral("--registration"), QStringLiteral("open")});
    auto fresh = newcomer();
    // Built once and sent raw, so that both datagrams are the same byte for byte; that is what
    // makes the second one a resend and not another registration.
    const icq5::Bytes request = fresh->build(
        icq5::CMD_REG_NEW_USER, icq5::BuildRegistration({"new-pw", "Newbie", "new@example.org"}));
    std::vector<std::uint32_t> answers;
    // The same request again (its answer lost, say) is answered with the same UIN.
    for (int i = 0; i < 2; ++i) {
        fresh->sendRaw(request);
        const auto answer = fresh->take(icq5::SRV_NEW_UIN);
        ASSERT_TRUE(answer) << dumpLog();
        EXPECT_EQ(answer->header.uin, ReadUin(*answer));
        answers.push_back(ReadUin(*answer));
    }
    // The fixture's highest UIN is Carol's, so the next free one is CAROL + 1, and the resend has
    // to give it again and not CAROL + 2.
    EXPECT_EQ(answers, (std::vector<std::uint32_t>{CAROL + 1, CAROL + 1}));
    const std::uint32_t uin = answers[0];
    EXPECT_EQ(accountsListed(), 4);

    auto second = newcomer();
    // The optional is compared with a plain number, so an answer that did not come counts as
    // unequal and fails here too.
    EXPECT_EQ(registerUser(*second, {"pw2", "", ""}), CAROL + 2) << dumpLog();

    auto newbie = client(uin, "new-pw");
    EXPECT_EQ(newbie->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    auto wrong = client(uin, "not-it");
    EXPECT_EQ(wrong->login(), icq5::SRV_WRONG_PASSWORD) << dumpLog();
    // The nick and e-mail given at registration are its details.
    auto alice = online(ALICE, ALICE_PW);
    icq5::NameSearch byNick;
    byNick.nick = "newbie";
    const Found found =
        metaSearch(*alice, icq5::META_SEARCH_NAME, icq5::BuildMetaNameSearch(byNick));
    ASSERT_EQ(found.users.size(), 1u) << dumpLog();
    EXPECT_EQ(found.users[0].email, "new@example.org");
    // A password must not show up in the server's log, neither from the registration nor from the
    // logins.
    EXPECT_EQ(server.countLog(QStringLiteral("new-pw")), 0);
}

// An account may be told to the client only once it is on disk. If the sync fails, the account has
// to be undone and the request forgotten, so that the same datagram is then handled as if it came
// for the first time.
TEST_F(Icq5dDirectory, ARegistrationWhoseSyncFailsGetsNoUinAndItsResendIsANewOne)
{
    start(QUICK_HASH + QStringList{QStringLiteral("--registration"), QStringLiteral("open"),
                                   QStringLiteral("--fail-syncs"), QStringLiteral("1")});
    auto fresh = newcomer();
    const icq5::Bytes request = fresh->build(
        icq5::CMD_REG_NEW_USER, icq5::BuildRegistration({"new-pw", "Newbie", "new@example.org"}));
    fresh->sendRaw(request);
    // Waiting for the failure to be logged comes first, so the silence checked next is that of a
    // request already handled and not of one still being hashed.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("the database cannot be written: cannot sync")))
        << dumpLog();
    EXPECT_FALSE(fresh->take(icq5::SRV_NEW_UIN, SILENCE_MS)) << "told a UIN not on disk";
    EXPECT_EQ(accountsListed(), 3) << "the account of the failed sync was left";

    // The same bytes as before. If the server still held the first one as seen, this would be
    // dropped as a duplicate and the client would be left without an answer.
    fresh->sendRaw(request);
    const auto answer = fresh->take(icq5::SRV_NEW_UIN);
    ASSERT_TRUE(answer) << dumpLog();
    // The failed attempt used up no number: the UIN is CAROL + 1, as if it had been the first
    // request.
    EXPECT_EQ(ReadUin(*answer), CAROL + 1);
    EXPECT_EQ(accountsListed(), 4);
    EXPECT_EQ(client(CAROL + 1, "new-pw")->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
}

TEST_F(Icq5dDirectory, ClosedRegistrationIsNotAnsweredAtAll)
{
    start(QUICK_HASH);
    auto fresh = newcomer();
    const std::uint16_t seq =
        fresh->sendCommand(icq5::CMD_REG_NEW_USER, icq5::BuildRegistration({"pw", "x", ""}));
    // Not even the acknowledgement that other commands get is sent, and the empty history below
    // shows that no other packet came either.
    EXPECT_FALSE(fresh->waitForAck(seq, SILENCE_MS));
    EXPECT_TRUE(server.waitForLog(QStringLiteral("registration is closed"))) << dumpLog();
    EXPECT_TRUE(fresh->history().empty());
    EXPECT_EQ(accountsListed(), 3);
}

// The limit counts by address and not by session: the three newcomers have sessions of their own
// but share the address that client() gives them.
TEST_F(Icq5dDirectory, RegistrationsOverTheAddressLimitAreAskedToTryAgain)
{
    start(QUICK_HASH + QStringList{QStringLiteral("--registration"), QStringLiteral("open"),
                                   QStringLiteral("--registration-limit"), QStringLiteral("2")});
    std::vector<std::unique_ptr<ScriptedClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(newcomer());
        EXPECT_TRUE(registerUser(*clients.back(), {"pw", "", ""})) << dumpLog();
    }
    auto third = newcomer();
    third->sendCommand(icq5::CMD_REG_NEW_USER, icq5::BuildRegistration({"pw", "", ""}));
    EXPECT_TRUE(third->take(icq5::SRV_TRY_AGAIN)) << dumpLog();
    EXPECT_FALSE(third->take(icq5::SRV_NEW_UIN, SILENCE_MS));
    // Three accounts of the fixture and the two registrations within the limit; the third request
    // left nothing behind.
    EXPECT_EQ(accountsListed(), 5);
}

TEST_F(Icq5dDirectory, ABurstOfRegistrationsPastTheQueueIsAskedToTryAgainWhileALoginGoesThrough)
{
    // One worker, keys of 20 000 iterations and half a second of queue: two hundred
    // registrations, each from an address of its own, overfill it, while one hashing (what a
    // correct login waits for at most) stays well inside it on a loaded machine too.
    start({QStringLiteral("--pbkdf2-iterations"), QStringLiteral("20000"),
           QStringLiteral("--login-workers"), QStringLiteral("1"), QStringLiteral("--login-queue"),
           QStringLiteral("500ms"), QStringLiteral("--registration"), QStringLiteral("open")});
    std::vector<std::unique_ptr<ScriptedClient>> burst;
    for (int i = 0; i < 200; ++i) {
        burst.push_back(newcomer());
        // Addresses 10 to 209 for the burst and 250 for Alice below, so no two clients share one
        // and the limit for each address stays out of the picture. Only the hashing queue can turn
        // a request away.
        ASSERT_TRUE(burst.back()->reopenAt(Loopback(10 + i)));
        burst.back()->sendCommand(icq5::CMD_REG_NEW_USER, icq5::BuildRegistration({"pw", "", ""}));
    }
    // Alice logs in only after the log shows that the queue has been full, so her login really
    // meets the burst.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("password hashings wait already"))) << dumpLog();
    ScriptedClient alice(server.port(), ALICE, ALICE_PW);
    ASSERT_TRUE(alice.reopenAt(Loopback(250)));
    EXPECT_EQ(alice.login(), icq5::SRV_LOGIN_REPLY) << dumpLog();

    // Looks through the history and takes nothing out of the queue, so the same client can be
    // asked again on each round of the wait below.
    const auto answered = [](const ScriptedClient& c, std::uint16_t command) {
        const auto& h = c.history();
        return std::any_of(h.begin(), h.end(),
                           [&](const ReceivedPacket& p) { return p.header.command == command; });
    };
    int tryAgain = 0;
    int registered = 0;
    // qWaitFor keeps the event loop going while it waits, so the sockets of all the clients go on
    // receiving.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Counted afresh on each round, since the history still holds the answers seen before.
            // The wait ends when the two counts add up to 200, one answer for each client.
            tryAgain = registered = 0;
            for (const auto& c : burst) {
                tryAgain += answered(*c, icq5::SRV_TRY_AGAIN) ? 1 : 0;
                registered += answered(*c, icq5::SRV_NEW_UIN) ? 1 : 0;
            }
            return tryAgain + registered == static_cast<int>(burst.size());
        },
        30000))
        << tryAgain << " asked to try again, " << registered << " registered\n"
        << dumpLog();
    EXPECT_GT(tryAgain, 0);
    EXPECT_GT(registered, 0);
    // Ties the answers to the database: each client told a UIN has an account, and those asked to
    // try again have none.
    EXPECT_EQ(accountsListed(), 3 + registered);
}

// Alice sets her details through four requests, and Bob reads them through each kind of info
// request the server knows here. The field order read below is the wire layout, so a change to a
// reply has to be followed here.
TEST_F(Icq5dDirectory, DetailsSetByOneAreReadByAnotherWithTheHiddenEmailLeftOut)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    icq5::BasicInfo basic;
    basic.nick = "Ally";
    basic.first = "Alice";
    basic.last = "Liddell";
    basic.email = "alice@wonder.land";
    basic.city = "Oxford";
    // Digits only, because the older full info carries the zip as a number: the same value can be
    // checked in both forms.
    basic.zip = "12345";
    basic.country = 44;
    // Negative on purpose of the check below: it has to come back with its sign from a field read
    // as unsigned.
    basic.gmt = -2;
    basic.hideEmail = true;
    setNames(*alice, basic);
    icq5::MoreInfo more;
    more.age = 33;
    more.gender = 1;
    more.homepage = "http://wonder.land";
    more.birthYear = 1990;
    more.birthMonth = 5;
    more.birthDay = 4;
    set(*alice, icq5::META_SET_MORE, icq5::BuildSetMore(more), icq5::META_MORE_DONE);
    set(*alice, icq5::META_SET_NOTES, icq5::BuildOneString("Down the rabbit hole"),
        icq5::META_NOTES_DONE);
    set(*alice, icq5::META_SET_PERMISSIONS, icq5::BuildPermissions({false, true, 0, 0}),
        icq5::META_PERMISSIONS_DONE);

    // Full info as Bob sees it, and as Alice herself does.
    const auto fullInfo = [&](ScriptedClient& c, std::uint16_t sub) {
        // One request brings seven replies. They are gathered in the fixed order of the list below
        // whatever order they come in, so index 0 is the basic info, 1 the further details and 4
        // the notes.
        meta(c, sub, icq5::BuildUin(ALICE));
        std::vector<Meta> replies;
        for (std::uint16_t reply :
             {icq5::META_BASIC_INFO, icq5::META_MORE_INFO, icq5::META_HOMEPAGE_INFO,
              icq5::META_WORK_INFO, icq5::META_NOTES_INFO, icq5::META_INTERESTS_INFO,
              icq5::META_PAST_INFO}) {
            const auto m = takeMeta(c, reply);
            EXPECT_TRUE(m && m->result == icq5::META_DONE) << std::hex << reply << "\n"
                                                           << dumpLog();
            // A reply that did not come leaves an empty Meta in its place, so the later ones keep
            // their index.
            replies.push_back(m.value_or(Meta{}));
        }
        return replies;
    };
    auto bob = online(BOB, BOB_PW);
    for (const bool older : {false, true}) {
        const auto replies =
            fullInfo(*bob, older ? icq5::META_FULL_INFO_OLD : icq5::META_FULL_INFO);
        Fields b(replies[0].data);
        EXPECT_EQ(b.text(), "Ally");
        EXPECT_EQ(b.text(), "Alice");
        EXPECT_EQ(b.text(), "Liddell");
        EXPECT_EQ(b.text(), "") << "the hidden e-mail reached another user";
        // Strings read without a check still have to be read, since each field starts where the
        // one before it ends. Two are passed over here and five more after the city.
        b.text();
        b.text();
        EXPECT_EQ(b.text(), "Oxford");
        for (int i = 0; i < 5; ++i) {
            b.text();
        }
        // The two forms of the basic info differ in this field: a four-byte number in the older
        // one, a string in the newer one.
        if (older) {
            EXPECT_EQ(b.u32(), 12345u);
        } else {
            EXPECT_EQ(b.text(), "12345");
        }
        EXPECT_EQ(b.u16(), 44);
        // The reader gives the two bytes as an unsigned number: -2 comes as 65534, and the cast
        // turns it back into -2.
        EXPECT_EQ(static_cast<std::int16_t>(b.u16()), -2);
        EXPECT_EQ(b.u8(), 0); // no authorization asked
        EXPECT_EQ(b.u8(), 1); // e-mail hidden
        EXPECT_TRUE(b.ok());
        Fields m(replies[1].data);
        EXPECT_EQ(m.u16(), 33);
        EXPECT_EQ(m.u8(), 1);
        EXPECT_EQ(m.text(), "http://wonder.land");
        // The older form has one byte for the year, counted from 1900: 1990 is sent as 90, and 90
        // + 1900 gives 1990 again. The newer form sends the year itself in two bytes. Only the
        // chosen read is carried out, so the fields after it stay in step.
        EXPECT_EQ(older ? m.u8() + 1900u : m.u16(), 1990u);
        EXPECT_EQ(m.u8(), 5);
        EXPECT_EQ(m.u8(), 4);
        EXPECT_TRUE(m.ok());
        Fields notes(replies[4].data);
        EXPECT_EQ(notes.text(), "Down the rabbit hole");
    }
    // Alice asks about herself, which is the one case in which the hidden e-mail is given.
    const auto ownReplies = fullInfo(*alice, icq5::META_FULL_INFO);
    Fields own(ownReplies[0].data);
    own.text();
    own.text();
    own.text();
    EXPECT_EQ(own.text(), "alice@wonder.land");

    // The older requests tell the same, the e-mail hidden too.
    bob->sendCommand(icq5::CMD_INFO_REQ, icq5::BuildUin(ALICE));
    const auto info = bob->take(icq5::SRV_INFO_REPLY);
    ASSERT_TRUE(info) << dumpLog();
    Fields i(info->parameters);
    EXPECT_EQ(i.u32(), ALICE);
    EXPECT_EQ(i.text(), "Ally");
    EXPECT_EQ(i.text(), "Alice");
    EXPECT_EQ(i.text(), "Liddell");
    EXPECT_EQ(i.text(), "");
    EXPECT_EQ(i.u8(), 0);
    EXPECT_TRUE(i.ok() && i.remaining() == 0);
    bob->sendCommand(icq5::CMD_EXT_INFO_REQ, icq5::BuildUin(ALICE));
    const auto ext = bob->take(icq5::SRV_EXT_INFO_REPLY);
    ASSERT_TRUE(ext) << dumpLog();
    Fields e(ext->parameters);
    EXPECT_EQ(e.u32(), ALICE);
    EXPECT_EQ(e.text(), "Oxford");
    EXPECT_EQ(e.u16(), 44);
    e.u8();
    e.text();
    EXPECT_EQ(e.u16(), 33);
    EXPECT_EQ(e.u8(), 1);
    e.text();
    EXPECT_EQ(e.text(), "http://wonder.land");
    EXPECT_EQ(e.text(), "Down the rabbit hole");
    EXPECT_TRUE(e.ok() && e.remaining() == 0);

    // A UIN without an account.
    meta(*bob, icq5::META_FULL_INFO, icq5::BuildUin(NOBODY));
    // A failure is told in the first of the replies, the basic info, with no data after the result
    // byte.
    const auto none = takeMeta(*bob, icq5::META_BASIC_INFO);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->result, icq5::META_FAILED);
    EXPECT_TRUE(none->data.empty());
    bob->sendCommand(icq5::CMD_INFO_REQ, icq5::BuildUin(NOBODY));
    // The older command has no result byte, so an unknown UIN is answered with a packet of its own
    // that names the UIN asked about.
    const auto invalid = bob->take(icq5::SRV_INVALID_UIN);
    ASSERT_TRUE(invalid) << dumpLog();
    EXPECT_EQ(ReadUin(*invalid), NOBODY);
}

TEST_F(Icq5dDirectory, APasswordChangedThroughDetailsIsTheOneThatLogsIn)
{
    start(QUICK_HASH);
    auto alice = online(ALICE, ALICE_PW);
    set(*alice, icq5::META_SET_PASSWORD, icq5::BuildOneString("brand-new"),
        icq5::META_PASSWORD_DONE);
    // Each check logs in through a new client, so it tests the stored password and not the session
    // that Alice still has open.
    EXPECT_EQ(client(ALICE, ALICE_PW)->login(), icq5::SRV_WRONG_PASSWORD) << dumpLog();
    EXPECT_EQ(client(ALICE, "brand-new")->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    // As at registration, the new password must stay out of the log.
    EXPECT_EQ(server.countLog(QStringLiteral("brand-new")), 0);
}

// Details and authorizations are kept by UIN, so rows left behind would pass to whoever gets that
// number next. The test removes Alice, adds the same UIN again and looks for traces of the first
// account.
TEST_F(Icq5dDirectory, RemovingAnAccountRemovesWhatIsKeptAboutIt)
{
    start();
    auto alice = online(ALICE, ALICE_PW);
    setNames(*alice, Names("Ally", "Alice", "Smith", "ally@example.org"));
    alice->sendMessage(BOB, icq5::MSG_AUTH_ALLOW, "");
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 authorized UIN 2002"))) << dumpLog();
    alice->logout();
    // The removal below is a run of its own on the same database, so the test first waits for the
    // server to log the session after the logout.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("session of UIN 2001")));
    ASSERT_EQ(server.run({QStringLiteral("--remove-user"), QStringLiteral("2001")}).exitCode, 0);
    ASSERT_TRUE(server.addUser(ALICE, ALICE_PW));

    auto bob = online(BOB, BOB_PW);
    icq5::NameSearch ally;
    ally.nick = "ally";
    // The nick belonged to the removed account; a search that finds nobody is reported as failed.
    EXPECT_TRUE(metaSearch(*bob, icq5::META_SEARCH_NAME, icq5::BuildMetaNameSearch(ally)).failed);
    {
        // The connection and the query live in this inner block because Qt wants both gone before
        // removeDatabase() is called with the connection's name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "removed");
        db.setDatabaseName(server.dbPath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM authorizations")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("removed"));
}

// Makes an older file out of the fixture's new one by dropping the later tables and setting the
// version back, before the server is started. The steps after the start then use each of the two
// data tables once, and Alice's login shows that the accounts are still there.
TEST_F(Icq5dDirectory, AFileOfTheEarlierSchemaGainsTheTablesAndKeepsItsAccounts)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        db.setDatabaseName(server.dbPath());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const char* statement : {"DROP TABLE user_details", "DROP TABLE authorizations",
                                      "DROP TABLE schema_version", "PRAGMA user_version = 2"}) {
            ASSERT_TRUE(q.exec(QLatin1String(statement))) << statement;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("earlier"));
    start();
    auto alice = online(ALICE, ALICE_PW);
    // Written to and searched in user_details, which was dropped above; the message to Bob further
    // down does the same for authorizations.
    setNames(*alice, Names("Ally", "", "", ""));
    icq5::NameSearch ally;
    ally.nick = "ally";
    EXPECT_EQ(metaSearch(*alice, icq5::META_SEARCH_NAME, icq5::BuildMetaNameSearch(ally)).uins,
              std::vector<std::uint32_t>{ALICE});
    alice->sendMessage(BOB, icq5::MSG_AUTH_ALLOW, "");
    EXPECT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 authorized UIN 2002"))) << dumpLog();
}

// A details write whose batch's sync fails: answered only once the resend that follows is on disk.
struct HeldWrite
{
    const char* name;
    std::uint16_t sub;
    // A function and not the bytes themselves, so the request is built when the test runs and not
    // while the test cases are being registered. Only lambdas without captures convert to it.
    icq5::Bytes (*data)();
    std::uint16_t reply;
    bool withMessage; // sent in the same batch of datagrams
};

// GoogleTest finds this by the argument's type and prints the name of the case; without it a
// failure would show the struct as raw bytes.
void PrintTo(const HeldWrite& c, std::ostream* os)
{
    *os << c.name;
}

class Icq5dHeldWrites : public Icq5dDirectory, public ::testing::WithParamInterface<HeldWrite>
{
};

TEST_P(Icq5dHeldWrites, AWriteWhoseSyncFailsIsNeitherAcknowledgedNorAnsweredUntilItsResendIsKept)
{
    const HeldWrite& c = GetParam();
    // One sync fails and the next succeeds. The long resend interval keeps the server's timed
    // resends out of the test, so an answer seen twice would be a second answer and not a repeated
    // packet.
    start(QUICK_HASH + QStringList{QStringLiteral("--fail-syncs"), QStringLiteral("1"),
                                   QStringLiteral("--resend-interval"), QStringLiteral("600s")});
    auto alice = online(ALICE, ALICE_PW);
    // Lets the server finish what the login set going, so the batch read after the pause holds
    // only what is sent below.
    barrier(*alice);
    // Both wait at the socket, to be read in one batch.
    server.pause();
    if (c.withMessage) {
        alice->sendMessage(BOB, icq5::MSG_TEXT, "in the same batch");
    }
    const std::uint16_t seq = meta(*alice, c.sub, c.data());
    // Has to be kept right after the request, before anything else is sent, because lastDatagram()
    // gives the latest one. This is also why the message goes out first.
    const icq5::Bytes wire = alice->lastDatagram();
    server.resume();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("the database cannot be written: cannot sync")))
        << dumpLog();
    // A full exchange with the server after the failure: an acknowledgement or answer sent before
    // it would have arrived by now, so the checks can look without waiting.
    barrier(*alice);
    EXPECT_EQ(alice->ackCount(seq), 0) << dumpLog();
    EXPECT_FALSE(takeMeta(*alice, c.reply, 0)) << "answered before it was on disk\n" << dumpLog();

    // The same datagram with the same sequence number. The server must not take it for a
    // duplicate, as its first try was not kept; this time the sync goes through, and both the
    // acknowledgement and the answer follow.
    alice->sendRaw(wire);
    ASSERT_TRUE(alice->waitForAck(seq)) << dumpLog();
    const auto m = takeMeta(*alice, c.reply);
    ASSERT_TRUE(m) << dumpLog();
    EXPECT_EQ(m->result, icq5::META_DONE);
    barrier(*alice);
    EXPECT_FALSE(takeMeta(*alice, c.reply, 0)) << "answered twice";
}

// The last argument makes the test names from the cases, so each name has to be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Icq5dHeldWrites,
    ::testing::Values(HeldWrite{"Basic", icq5::META_SET_BASIC,
                                [] { return icq5::BuildSetBasic(Names("Ally", "Alice", "", "")); },
                                icq5::META_BASIC_DONE, true},
                      HeldWrite{"Permissions", icq5::META_SET_PERMISSIONS,
                                [] {
                                    return icq5::BuildPermissions({true, false, 0, 0});
                                },
                                icq5::META_PERMISSIONS_DONE, true},
                      // Its key is made on a worker and written in a batch of its own.
                      HeldWrite{"Password", icq5::META_SET_PASSWORD,
                                [] { return icq5::BuildOneString("brand-new"); },
                                icq5::META_PASSWORD_DONE, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Users registered with numbered nicks, for searches with more matches than one answer holds.
class Icq5dSearch : public Icq5dDirectory
{
protected:
    // Registers Finn0, Finn1 and so on, one after the other, and returns the UINs in that order. A
    // failed registration leaves a 0 in the list, so the positions still match the nicks.
    std::vector<std::uint32_t> registerMany(int n)
    {
        std::vector<std::uint32_t> uins;
        for (int i = 0; i < n; ++i) {
            auto c = newcomer();
            const auto uin = registerUser(*c, {"pw", "Finn" + std::to_string(i), ""});
            EXPECT_TRUE(uin) << dumpLog();
            uins.push_back(uin.value_or(0));
        }
        return uins;
    }
};

TEST_F(Icq5dSearch, AtMostTwentyAnswersWithTheCountOfTheRest)
{
    // All 22 users register from the same address, so the registration limit is raised above that
    // number.
    start(QUICK_HASH + QStringList{QStringLiteral("--registration"), QStringLiteral("open"),
                                   QStringLiteral("--registration-limit"), QStringLiteral("30")});
    const auto uins = registerMany(22);
    auto alice = online(ALICE, ALICE_PW);
    icq5::NameSearch finn;
    finn.nick = "FINN";
    const Found meta = metaSearch(*alice, icq5::META_SEARCH_NAME, icq5::BuildMetaNameSearch(finn));
    // The twenty records must be the first twenty registered, in that order, and the two left over
    // are told as a count in the last one.
    EXPECT_EQ(meta.uins, std::vector<std::uint32_t>(uins.begin(), uins.begin() + 20));
    EXPECT_EQ(meta.notSent, 2u);

    alice->sendCommand(icq5::CMD_SEARCH_USER, icq5::BuildSearchUser(finn));
    const auto end = alice->take(icq5::SRV_END_OF_SEARCH);
    ASSERT_TRUE(end) << dumpLog();
    // The older search does not say how many are left out: its end packet has a single byte, 1
    // when there were more matches than it sent.
    EXPECT_EQ(end->parameters, icq5::Bytes(1, '\1'));
    EXPECT_EQ(alice->queued(icq5::SRV_USER_FOUND), 20);

    // Fewer than twenty: no more mark.
    finn.nick = "finn1";
    const Found eleven =
        metaSearch(*alice, icq5::META_SEARCH_NAME, icq5::BuildMetaNameSearch(finn));
    EXPECT_EQ(eleven.uins.size(), 11u); // Finn1, Finn10 … Finn19
    EXPECT_EQ(eleven.notSent, 0u);
}

TEST_F(Icq5dSearch, EachFieldFindsItsUsersAndWildcardsAreLiteral)
{
    // Alice runs fourteen searches in a row in the loop below, so the rate limit is set well above
    // that.
    start(QStringList{QStringLiteral("--search-limit"), QStringLiteral("100")});
    auto alice = online(ALICE, ALICE_PW);
    auto bob = online(BOB, BOB_PW);
    auto carol = online(CAROL, CAROL_PW);
    setNames(*alice, Names("Ally", "Alice", "Smith", "ally@example.org"));
    setNames(*bob, Names("Bobby_", "Bob", "Smithers", "bob@example.org"));
    icq5::BasicInfo c = Names("Caro", "Carol", "Jones", "carol@example.org");
    c.hideEmail = true;
    setNames(*carol, c);

    struct Case
    {
        const char* name;
        std::uint16_t sub;
        icq5::Bytes data;
        std::vector<std::uint32_t> expected;
    };
    // A field left empty does not narrow the search, and filled ones must all match: the last name
    // "smith" alone finds Alice and Bob, together with the first name "bob" it finds only Bob.
    const auto names = [](std::string nick, std::string first, std::string last) {
        icq5::NameSearch s;
        s.nick = std::move(nick);
        s.first = std::move(first);
        s.last = std::move(last);
        return icq5::BuildMetaNameSearch(s);
    };
    // Names match from their start and without regard to case, an e-mail only as a whole. In SQL's
    // LIKE, "%" would match everybody and "B_bby" would match "Bobby_", so both finding nobody
    // shows that these characters are compared as they are.
    const Case cases[] = {
        {"nick prefix", icq5::META_SEARCH_NAME, names("al", "", ""), {ALICE}},
        {"first name", icq5::META_SEARCH_NAME, names("", "CAROL", ""), {CAROL}},
        {"last name prefix", icq5::META_SEARCH_NAME, names("", "", "smith"), {ALICE, BOB}},
        {"fields together", icq5::META_SEARCH_NAME, names("", "bob", "smith"), {BOB}},
        {"not a prefix", icq5::META_SEARCH_NAME, names("lly", "", ""), {}},
        {"percent is literal", icq5::META_SEARCH_NAME, names("%", "", ""), {}},
        {"underscore is literal", icq5::META_SEARCH_NAME, names("B_bby", "", ""), {}},
        {"underscore matches itself", icq5::META_SEARCH_NAME, names("bobby_", "", ""), {BOB}},
        {"quote is data", icq5::META_SEARCH_NAME, names("' OR 1=1 --", "", ""), {}},
        {"e-mail whole", icq5::META_SEARCH_EMAIL, icq5::BuildOneString("BOB@example.org"), {BOB}},
        {"e-mail part", icq5::META_SEARCH_EMAIL, icq5::BuildOneString("bob@"), {}},
        {"hidden e-mail", icq5::META_SEARCH_EMAIL, icq5::BuildOneString("carol@example.org"), {}},
        {"uin", icq5::META_SEARCH_UIN, icq5::BuildUin(CAROL), {CAROL}},
        {"uin without account", icq5::META_SEARCH_UIN, icq5::BuildUin(NOBODY), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Found found = metaSearch(*alice, k.sub, k.data);
        EXPECT_EQ(found.uins, k.expected) << dumpLog();
        // A search without matches has no result kind of its own, so failed must be true in just
        // those cases that expect nobody.
        EXPECT_EQ(found.failed, k.expected.empty());
    }
    // Carol's hidden address is left out of what a search shows; the online mark is there.
    const Found caro = metaSearch(*bob, icq5::META_SEARCH_NAME, names("caro", "", ""));
    ASSERT_EQ(caro.users.size(), 1u);
    // The older search must hide the address as well; its record is checked for the same empty
    // field below.
    EXPECT_EQ(caro.users[0].email, "");
    EXPECT_TRUE(caro.users[0].online);
    bob->sendCommand(icq5::CMD_SEARCH_UIN, icq5::BuildUin(CAROL));
    const auto legacy = bob->take(icq5::SRV_USER_FOUND);
    ASSERT_TRUE(legacy) << dumpLog();
    Fields f(legacy->parameters);
    EXPECT_EQ(f.u32(), CAROL);
    EXPECT_EQ(f.text(), "Caro");
    f.text();
    f.text();
    EXPECT_EQ(f.text(), "");
    EXPECT_TRUE(bob->take(icq5::SRV_END_OF_SEARCH));
}

// The older and the newer search commands draw on the same allowance: after three searches the
// fourth fails, and so does one sent as CMD_SEARCH_UIN.
TEST_F(Icq5dSearch, SearchesOverTheSessionsRateFindNobody)
{
    start(QStringList{QStringLiteral("--search-limit"), QStringLiteral("3")});
    auto alice = online(ALICE, ALICE_PW);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(metaSearch(*alice, icq5::META_SEARCH_UIN, icq5::BuildUin(BOB)).uins,
                  std::vector<std::uint32_t>{BOB});
    }
    EXPECT_TRUE(metaSearch(*alice, icq5::META_SEARCH_UIN, icq5::BuildUin(BOB)).failed);
    alice->sendCommand(icq5::CMD_SEARCH_UIN, icq5::BuildUin(BOB));
    // The older search has no failure to report, so a refused one looks like one without matches:
    // the end comes, and no user before it.
    EXPECT_TRUE(alice->take(icq5::SRV_END_OF_SEARCH));
    EXPECT_EQ(alice->queued(icq5::SRV_USER_FOUND), 0);
    EXPECT_TRUE(server.waitForLog(QStringLiteral("searches within a minute")));
    // Another session has a rate of its own.
    auto bob = online(BOB, BOB_PW);
    EXPECT_FALSE(metaSearch(*bob, icq5::META_SEARCH_UIN, icq5::BuildUin(ALICE)).failed);
}

// Alice asks for authorization; Bob and Carol watch her.
class Icq5dAuthorization : public Icq5dDirectory
{
protected:
    void SetUp() override
    {
        Icq5dDirectory::SetUp();
        start();
        // The order matters: Alice asks for authorization before Bob and Carol log in with her on
        // their contact lists. Otherwise both would be told that she is online before the test
        // begins.
        alice = online(ALICE, ALICE_PW);
        set(*alice, icq5::META_SET_PERMISSIONS, icq5::BuildPermissions({true, false, 0, 0}),
            icq5::META_PERMISSIONS_DONE);
        bob = online(BOB, BOB_PW, {ALICE});
        carol = online(CAROL, CAROL_PW, {ALICE});
        barrier(*bob);
        barrier(*carol);
    }

    bool told(ScriptedClient& c, std::uint16_t command, std::uint32_t about)
    {
        // The exchange with the server makes sure that whatever it sent earlier has arrived, so a
        // wait of 0 is enough to prove that a packet did not come. A packet that is found is
        // taken, so a second call looks for a new one.
        barrier(c);
        return c.takeAbout(command, about, 0).has_value();
    }

    std::unique_ptr<ScriptedClient> alice, bob, carol;
};

TEST_F(Icq5dAuthorization, PresenceFollowsAnAllowAndADecline)
{
    // Bob has Alice on his list and she is online, but without her consent he hears nothing of
    // her.
    EXPECT_FALSE(told(*bob, icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    // The text is written as two literals because a hex escape takes in every hex digit that
    // follows: "\xFE0" would be read as one escape. The "p" after the last one is no hex digit, so
    // no break is needed there.
    bob->sendMessage(ALICE, icq5::MSG_AUTH_REQUEST,
                     "Bob\xFE\xFE\xFE\xFE"
                     "0\xFEplease");
    const auto request = alice->take(icq5::SRV_ONLINE_MESSAGE);
    ASSERT_TRUE(request) << dumpLog();
    EXPECT_EQ(ReadOnlineMessage(*request).type, icq5::MSG_AUTH_REQUEST);

    alice->sendMessage(BOB, icq5::MSG_AUTH_ALLOW, "");
    const auto allow = bob->take(icq5::SRV_ONLINE_MESSAGE);
    ASSERT_TRUE(allow) << dumpLog();
    EXPECT_EQ(ReadOnlineMessage(*allow).type, icq5::MSG_AUTH_ALLOW);
    // The allow works at once for a session already open; Bob does not have to log in again.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    alice->sendStatus(icq5::STATUS_AWAY);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_STATUS_UPDATE, ALICE)) << dumpLog();
    // Checked after Bob has received both packets, so the server has already handled Alice's
    // changes when Carol is found to have heard nothing.
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE));
    EXPECT_FALSE(told(*carol, icq5::SRV_STATUS_UPDATE, ALICE));

    // Kept by the server: at Alice's next login Bob sees her, Carol still not.
    alice->logout();
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    alice = online(ALICE, ALICE_PW);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE));

    alice->sendMessage(BOB, icq5::MSG_AUTH_DECLINE, "no longer");
    const auto decline = bob->take(icq5::SRV_ONLINE_MESSAGE);
    ASSERT_TRUE(decline) << dumpLog();
    EXPECT_EQ(ReadOnlineMessage(*decline).type, icq5::MSG_AUTH_DECLINE);
    // Alice is still online here. To Bob the withdrawn permission looks like her going offline,
    // and her later status changes must not reach him.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    alice->sendStatus(icq5::STATUS_ONLINE);
    EXPECT_FALSE(told(*bob, icq5::SRV_STATUS_UPDATE, ALICE));
    EXPECT_FALSE(told(*bob, icq5::SRV_USER_ONLINE, ALICE));
}

TEST_F(Icq5dAuthorization, AnAllowSentWhileTheOtherIsOfflineIsKeptAndDelivered)
{
    bob->logout();
    // The allow is to be kept as an offline message, so Bob's session must have ended before it is
    // sent.
    ASSERT_TRUE(server.waitForLog(QStringLiteral("session of UIN 2002")));
    alice->sendMessage(BOB, icq5::MSG_AUTH_ALLOW, "");
    ASSERT_TRUE(server.waitForLog(QStringLiteral("UIN 2001 authorized UIN 2002"))) << dumpLog();
    bob = online(BOB, BOB_PW, {ALICE});
    const auto allow = bob->take(icq5::SRV_OFFLINE_MESSAGE);
    ASSERT_TRUE(allow) << dumpLog();
    EXPECT_EQ(ReadOfflineMessage(*allow).type, icq5::MSG_AUTH_ALLOW);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    // Asking for authorization again stops what was not allowed.
    set(*alice, icq5::META_SET_PERMISSIONS, icq5::BuildPermissions({false, false, 0, 0}),
        icq5::META_PERMISSIONS_DONE);
    EXPECT_TRUE(carol->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
}

// Who sees Alice, checked from Bob's and Carol's sessions.
class Icq5dPrivacy : public Icq5dAuthorization
{
protected:
    void SetUp() override
    {
        // Calls the setup two levels up and so leaves out that of Icq5dAuthorization: no
        // authorization is asked for, and the three clients stay empty until each test logs them
        // in, in the order it needs.
        Icq5dDirectory::SetUp();
        start();
    }
};

TEST_F(Icq5dPrivacy, InvisibleIsSeenOnlyByTheVisibleList)
{
    alice = online(ALICE, ALICE_PW, {}, icq5::STATUS_INVISIBLE);
    // Waits until the server has the list, since Bob logs in next and what he is told depends on
    // it.
    ASSERT_TRUE(alice->waitForAck(alice->sendVisibleList({BOB})));
    bob = online(BOB, BOB_PW, {ALICE});
    carol = online(CAROL, CAROL_PW, {ALICE});
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE));
    // The invisible flag stays set while the away flag is added: Bob gets the change because he is
    // on the list, and Carol must not learn of it.
    alice->sendStatus(icq5::STATUS_INVISIBLE | icq5::STATUS_AWAY);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_STATUS_UPDATE, ALICE)) << dumpLog();
    EXPECT_FALSE(told(*carol, icq5::SRV_STATUS_UPDATE, ALICE));
    // Bob taken off the list: Alice is gone for him too.
    alice->sendVisibleList({});
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    alice->sendStatus(icq5::STATUS_ONLINE);
    // Alice had gone offline for Bob and had not been seen by Carol, so both now get an online
    // notice and not a status update.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_TRUE(carol->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
}

TEST_F(Icq5dPrivacy, TheInvisibleListNeverSeesTheUserOnline)
{
    alice = online(ALICE, ALICE_PW);
    ASSERT_TRUE(alice->waitForAck(alice->sendInvisibleList({CAROL})));
    bob = online(BOB, BOB_PW, {ALICE});
    carol = online(CAROL, CAROL_PW, {ALICE});
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    alice->sendStatus(icq5::STATUS_DND);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_STATUS_UPDATE, ALICE)) << dumpLog();
    // Invisible and back: still nothing for Carol.
    alice->sendStatus(icq5::STATUS_INVISIBLE);
    alice->sendStatus(icq5::STATUS_ONLINE);
    // The first online notice was taken above, so this must be a new one, sent when Alice came
    // back from being invisible.
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    // Messages still pass both ways.
    carol->sendMessage(ALICE, icq5::MSG_TEXT, "hello?");
    EXPECT_TRUE(alice->take(icq5::SRV_ONLINE_MESSAGE)) << dumpLog();
    alice->logout();
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    barrier(*carol);
    // The history holds every packet of Carol's session, including those taken earlier, so this
    // covers the whole test and each of the three kinds of presence notice. Even an offline notice
    // would tell her that Alice had been there.
    for (const auto& p : carol->history()) {
        const auto c = p.header.command;
        if (c == icq5::SRV_USER_ONLINE || c == icq5::SRV_STATUS_UPDATE ||
            c == icq5::SRV_USER_OFFLINE) {
            EXPECT_NE(ReadUin(p), ALICE) << "Carol was told of Alice: command " << c;
        }
    }
    // A later session of Alice's keeps Carol out from its login on.
    alice = client(ALICE, ALICE_PW);
    ASSERT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY);
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE));
}

TEST_F(Icq5dPrivacy, TheLastListsOutliveARestartAndHoldFromTheFirstLogin)
{
    alice = online(ALICE, ALICE_PW);
    ASSERT_TRUE(alice->waitForAck(alice->sendVisibleList({BOB})));
    ASSERT_TRUE(alice->waitForAck(alice->sendInvisibleList({CAROL})));
    alice->logout();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("session of UIN 2001"))) << dumpLog();
    // Stopping and starting again leaves only what is in the database, so any effect of the lists
    // seen from here on was read from there.
    ASSERT_EQ(server.stop(), 0);
    start();

    bob = online(BOB, BOB_PW, {ALICE});
    carol = online(CAROL, CAROL_PW, {ALICE});
    // Logged in, and no list sent yet: the kept ones apply.
    alice = client(ALICE, ALICE_PW);
    ASSERT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    EXPECT_TRUE(bob->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    alice->sendStatus(icq5::STATUS_INVISIBLE);
    // The visible list was kept too: going invisible must not look like going offline to Bob,
    // while Carol still hears nothing.
    EXPECT_FALSE(told(*bob, icq5::SRV_USER_OFFLINE, ALICE)) << "the visible list was forgotten";
    EXPECT_FALSE(told(*carol, icq5::SRV_USER_ONLINE, ALICE));

    // A new list replaces the kept one, also for the session after the next restart.
    ASSERT_TRUE(alice->waitForAck(alice->sendInvisibleList({})));
    alice->sendStatus(icq5::STATUS_ONLINE);
    EXPECT_TRUE(carol->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
    alice->logout();
    // The notice to Carol shows that the server has handled the logout before it is stopped.
    ASSERT_TRUE(carol->takeAbout(icq5::SRV_USER_OFFLINE, ALICE)) << dumpLog();
    ASSERT_EQ(server.stop(), 0);
    start();
    carol = online(CAROL, CAROL_PW, {ALICE});
    alice = client(ALICE, ALICE_PW);
    ASSERT_EQ(alice->login(), icq5::SRV_LOGIN_REPLY) << dumpLog();
    // The empty list was kept as well. Had the server ignored it or gone back to the older one,
    // Carol would still be shut out.
    EXPECT_TRUE(carol->takeAbout(icq5::SRV_USER_ONLINE, ALICE)) << dumpLog();
}

// Every new command with a body that does not read: logged, survived, and the session goes on.
struct BadBody
{
    const char* name;
    std::uint16_t command;
    const char* hex;
    // A part of the line expected in the log. It has to be particular enough to show that this
    // body was refused, and for the reason meant.
    const char* logged;
    std::uint16_t failedReply; // the meta reply that says it failed, if one is due
};

void PrintTo(const BadBody& b, std::ostream* os)
{
    *os << b.name;
}

class Icq5dBadBodies : public Icq5dDirectory, public ::testing::WithParamInterface<BadBody>
{
};

TEST_P(Icq5dBadBodies, AreLoggedAndSurvived)
{
    start(QStringList{QStringLiteral("--registration"), QStringLiteral("open")});
    auto alice = online(ALICE, ALICE_PW);
    const auto bytes = icq5::FromHex(GetParam().hex);
    ASSERT_TRUE(bytes);
    // A registration comes from a client without an account, so it needs a newcomer; the other
    // commands are sent in Alice's session.
    if (GetParam().command == icq5::CMD_REG_NEW_USER) {
        auto fresh = newcomer();
        fresh->sendCommand(icq5::CMD_REG_NEW_USER, *bytes);
        EXPECT_FALSE(fresh->take(icq5::SRV_NEW_UIN, SILENCE_MS));
    } else {
        // The acknowledgement confirms that the packet arrived, not that its body could be read,
        // so a bad body gets one too.
        EXPECT_TRUE(alice->waitForAck(alice->sendCommand(GetParam().command, *bytes)));
    }
    EXPECT_TRUE(server.waitForLog(QString::fromLatin1(GetParam().logged))) << dumpLog();
    if (GetParam().failedReply != 0) {
        const auto reply = takeMeta(*alice, GetParam().failedReply);
        ASSERT_TRUE(reply) << dumpLog();
        EXPECT_EQ(reply->result, icq5::META_FAILED);
    }
    barrier(*alice);
    // Some cases are answered with a failed META_LAST_FOUND, the same kind of reply that the
    // search below waits for. Emptying the queue after the barrier keeps such a leftover from
    // being read as its result.
    alice->clearQueue();
    EXPECT_TRUE(server.running());
    // An ordinary request at the end shows that the same session still works and that the bad body
    // did not upset the reading of later packets.
    EXPECT_EQ(metaSearch(*alice, icq5::META_SEARCH_UIN, icq5::BuildUin(BOB)).uins,
              std::vector<std::uint32_t>{BOB});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Icq5dBadBodies,
    ::testing::Values(
        BadBody{"MetaWithoutSubCommand", icq5::CMD_META_USER, "E8", "has no sub-command", 0},
        BadBody{"SetBasicCutShort", icq5::CMD_META_USER, "E803 0500 416C6C79",
                "meta 0x03e8 from UIN 2001 failed", icq5::META_BASIC_DONE},
        BadBody{"SetMoreTooLong", icq5::CMD_META_USER,
                "FD03 2100 01 0100 00 C407 05 06 01 02 03 FF", "meta 0x03fd from UIN 2001 failed",
                icq5::META_MORE_DONE},
        BadBody{"NotesWithoutTerminator", icq5::CMD_META_USER, "0604 0300 414243",
                "meta 0x0406 from UIN 2001 failed", icq5::META_NOTES_DONE},
        BadBody{"PermissionsCutShort", icq5::CMD_META_USER, "2404 0100",
                "meta 0x0424 from UIN 2001 failed", icq5::META_PERMISSIONS_DONE},
        BadBody{"PasswordLengthZero", icq5::CMD_META_USER, "2E04 0000",
                "password change of UIN 2001 refused", icq5::META_PASSWORD_DONE},
        BadBody{"FullInfoCutShort", icq5::CMD_META_USER, "B104 D107",
                "failed: info request cut short", icq5::META_BASIC_INFO},
        BadBody{"NameSearchCutShort", icq5::CMD_META_USER, "1505 0100 00 FF00 41",
                "meta 0x0515 from UIN 2001 failed", icq5::META_LAST_FOUND},
        BadBody{"EmailSearchEmpty", icq5::CMD_META_USER, "2905 0100 00", "without a criterion",
                icq5::META_LAST_FOUND},
        BadBody{"UnknownSubCommand", icq5::CMD_META_USER, "5005 00", "unknown meta sub-command", 0},
        BadBody{"SearchUinCutShort", icq5::CMD_SEARCH_UIN, "D207",
                "CMD_SEARCH_UIN from UIN 2001 failed", 0},
        BadBody{"SearchUserCutShort", icq5::CMD_SEARCH_USER, "0500 5573",
                "CMD_SEARCH_USER from UIN 2001 failed", 0},
        BadBody{"InfoRequestTooLong", icq5::CMD_INFO_REQ, "D2070000 00",
                "answered SRV_INVALID_UIN: 1 unexpected bytes", 0},
        BadBody{"ExtInfoCutShort", icq5::CMD_EXT_INFO_REQ, "D2",
                "answered SRV_INVALID_UIN: info request cut short", 0},
        BadBody{"VisibleListCutShort", icq5::CMD_VIS_LIST, "03 D2070000", "cut short", 0},
        BadBody{"RegistrationCutShort", icq5::CMD_REG_NEW_USER, "0700 7077",
                "registration request from", 0}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

} // namespace
