// SPDX-License-Identifier: GPL-3.0-or-later
// Registration, user details, search, authorization and the visible and invisible lists.
#include "Icq5Server.h"

#include "Icq5ServerNames.h"
#include "ServerLog.h"

#include "Icq5ClientCommands.h"
#include "Icq5Commands.h"
#include "Icq5Directory.h"
#include "Icq5ServerPacket.h"

#include <QMetaObject>

#include <algorithm>

namespace icq5d {

namespace {

// Registered UINs start here on an empty server.
constexpr std::uint32_t FIRST_REGISTERED_UIN = 10000;
// Passed to the directory search as its limit. What matches beyond it comes back as the count
// `notSent`, which the replies pass on.
constexpr int SEARCH_RESULTS = 20;
// 60000 ms. The refusal in searchAllowed says "within a minute" in words, so the two must change
// together.
constexpr Millis SEARCH_WINDOW{60000};
// Reaching this size in either registration map starts the clean-up in handleRegistration, which
// bounds the memory that requests from many addresses can take.
constexpr std::size_t MOST_REGISTRATIONS_REMEMBERED = 10000;

// An IPv4 address whole, an IPv6 one by its /64.
std::uint64_t AddressKey(const Endpoint& e)
{
    // An IPv4 address arrives mapped into IPv6: the high half is 0 and the low half is 0x0000FFFF
    // followed by the 32 address bits. The port is left out, so requests from different ports of
    // one host share one count.
    return e.high == 0 && (e.low >> 32) == 0xFFFF ? e.low : e.high;
}

QString Why(const std::string& error)
{
    return QString::fromStdString(error);
}

QString Hex(std::uint16_t sub)
{
    // Four digits, padded with zeros: 1000 gives 0x03e8.
    return QStringLiteral("0x%1").arg(sub, 4, 16, QLatin1Char('0'));
}

// Stops at the first time later than `since`, so the deque must run from oldest to newest, as the
// callers' push_back keeps it. A time exactly equal to `since` is dropped too.
void Forget(std::deque<Clock::time_point>& times, Clock::time_point since)
{
    while (!times.empty() && times.front() <= since) {
        times.pop_front();
    }
}

} // namespace

// The owner still sees their own hidden address. Both kinds of search take the address from here,
// so the rule is the same for them.
std::string Icq5Server::shownEmail(const SearchRow& row, std::uint32_t viewer)
{
    return row.hideEmail && row.uin != viewer ? std::string() : row.email;
}

// Checks run from cheap to costly: closed, resend, parse, limit per address, hashing queue. What
// passes is hashed away from here, and registered() finishes the work with the result.
void Icq5Server::handleRegistration(const QHostAddress& from, quint16 port,
                                    const icq5::DecodedClientPacket& p)
{
    const Endpoint key = endpointKey(from, port);
    if (!settings_.registrationOpen) {
        // As a server of the time with registration off: not a word back, not even an ACK.
        floodLine(Flood::Registration, [&] {
            return QStringLiteral("registration request from %1 not answered: registration is "
                                  "closed")
                .arg(peer(from, port));
        });
        return;
    }
    // A resend is known by endpoint and session id together. Another session id from the same
    // endpoint counts as a new request and later takes over the entry.
    if (const auto done = registeredAt_.find(key);
        done != registeredAt_.end() && done->second.sessionId == p.sessionId) {
        sendAckTo(from, port, p);
        // 0 means the password is still being hashed or the account is not yet stored. The client
        // then gets just the ACK, and the UIN follows from registered().
        if (done->second.uin != 0) {
            icq5::ServerHeader header;
            header.sessionId = p.sessionId;
            header.command = icq5::SRV_NEW_UIN;
            header.seq1 = 1;
            header.uin = done->second.uin;
            sendDatagram(from, port,
                         icq5::BuildServerPacket(header, icq5::NewUinParams(done->second.uin)));
        }
        LogLine(QStringLiteral("resent registration from %1 answered again").arg(peer(from, port)));
        return;
    }
    icq5::Parsed<icq5::Registration> request = icq5::ParseRegistration(p.parameters);
    // Put into the parser's own error field, so the test below handles it like any other malformed
    // request: logged, with no ACK sent.
    if (request.ok() && request.value.password.find('\0') != std::string::npos) {
        request.error = "registration password holds a NUL byte";
    }
    if (!request.ok()) {
        floodLine(Flood::Registration, [&] {
            return QStringLiteral("registration request from %1 not answered: %2")
                .arg(peer(from, port), Why(request.error));
        });
        return;
    }
    const auto now = Clock::now();
    // Creates an entry for a new address even if the request is then refused. Entries left empty
    // go in the sweep further down.
    auto& times = registrations_[AddressKey(key)];
    Forget(times, now - settings_.registrationWindow);
    // Sent before the limit is tested, so a refused client gets both an ACK and SRV_TRY_AGAIN.
    sendAckTo(from, port, p);
    // With a limit of 3, the fourth request inside the window is refused. A refused one is not
    // added to `times`, so repeated tries do not lengthen the wait.
    if (static_cast<int>(times.size()) >= settings_.registrationLimit) {
        floodLine(Flood::Registration, [&] {
            return QStringLiteral("registration request from %1 refused: %2 registrations from "
                                  "this address within %3 s")
                .arg(peer(from, port))
                .arg(times.size())
                .arg(std::chrono::duration_cast<std::chrono::seconds>(settings_.registrationWindow)
                         .count());
        });
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }
    if (checks_.full(false)) {
        // Its hashing would wait behind too many: neither counted nor remembered, so a later
        // try is acted on.
        floodLine(Flood::Registration, [&] {
            return QStringLiteral("registration request from %1 answered with SRV_TRY_AGAIN: %2 "
                                  "password hashings wait already")
                .arg(peer(from, port))
                .arg(checks_.waiting());
        });
        refuse(from, port, p, icq5::SRV_TRY_AGAIN);
        return;
    }
    // Counted before the hashing starts, so several requests in flight cannot pass the limit
    // together. The count stays even if registered() fails later. Being fresh, it also keeps this
    // address's entry from being swept as empty below.
    times.push_back(now);
    if (registeredAt_.size() >= MOST_REGISTRATIONS_REMEMBERED ||
        registrations_.size() >= MOST_REGISTRATIONS_REMEMBERED) {
        // The remembered requests go as a whole, while the counts per address lose just what has
        // left the window, so the limit still holds for recent addresses. A resend of a forgotten
        // request is treated as a new one.
        registeredAt_.clear();
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            Forget(it->second, now - settings_.registrationWindow);
            it = it->second.empty() ? registrations_.erase(it) : std::next(it);
        }
    }
    // Written before the hashing starts, so a resend that arrives meanwhile is recognised and does
    // not begin a second registration.
    registeredAt_[key] = Registered{p.sessionId, 0};
    icq5::DecodedClientPacket header = p;
    // This copy lives until the hashing is done, and the parameters hold the password.
    // registered() needs just the session id from it.
    header.parameters.clear();
    QByteArray password = QByteArray::fromStdString(request.value.password);
    // fromStdString made its own copy of the bytes, so overwriting the parsed string leaves the
    // password for the hashing intact.
    std::fill(request.value.password.begin(), request.value.password.end(), '\0');
    // The callback gets copies of the sender, nick and e-mail, because the packet and the parsed
    // request are gone by the time it runs.
    checks_.derive(this, std::move(password), settings_.pbkdf2Iterations,
                   [this, from, port, header, nick = request.value.nick,
                    email = request.value.email](const Credentials& made) {
                       registered(from, port, header, made, nick, email);
                   });
}

// Second half of a registration, run once the credentials are made. It picks the UIN and writes
// account and details. The answer goes into afterCommit_ and its reversal into onTakeBack_, and
// the outcome of the batch decides which of the two runs.
void Icq5Server::registered(const QHostAddress& from, quint16 port,
                            const icq5::DecodedClientPacket& p, Credentials made, std::string nick,
                            std::string email)
{
    const Endpoint key = endpointKey(from, port);
    // Puts the account and its details into one commit. The two functions queued below are
    // collected when the batch ends.
    const Batch batch(*this);
    QString error;
    // The echo UIN is kept back while echo is on. With echo off, 0 is passed, which lies below the
    // first UIN handed out.
    const auto uin = directory_.nextFreeUin(FIRST_REGISTERED_UIN,
                                            settings_.echo ? settings_.echoUin : 0, &error);
    if (!uin || !accounts_.insert(*uin, made, &error)) {
        LogLine(QStringLiteral("registration failed: %1").arg(error));
        // Without the entry, the client's resend passes as a new request instead of being answered
        // with an ACK alone.
        registeredAt_.erase(key);
        return;
    }
    icq5::BasicInfo basic;
    basic.nick = std::move(nick);
    basic.email = std::move(email);
    // A failure here does not undo the account: the user still gets the UIN and can send the
    // details again with META_SET_BASIC.
    if (!directory_.setBasic(*uin, basic, &error)) {
        LogLine(QStringLiteral("details of new UIN %1 not kept: %2").arg(*uin).arg(error));
    }
    LogLine(QStringLiteral("registered UIN %1 for a request of session %2, told once on disk")
                .arg(*uin)
                .arg(p.sessionId));
    // commitStoredBatch holds a batch for the disk sync if the store reports added rows or this
    // flag is set. A new account asks for it here, so that the client is not told of a UIN that a
    // power cut could take away.
    syncWanted_ = true;
    // Looks the entry up anew at each call instead of keeping an iterator: by then the map may
    // have been cleared, or the endpoint may have begun another registration with a different
    // session id.
    const auto ours = [this, key, sessionId = p.sessionId] {
        const auto it = registeredAt_.find(key);
        return it != registeredAt_.end() && it->second.sessionId == sessionId ? it
                                                                              : registeredAt_.end();
    };
    afterCommit_.push_back([this, from, port, ours, sessionId = p.sessionId, uin = *uin] {
        // From here on a resend gets the UIN as well as the ACK. If the entry is gone, the
        // datagram below is sent all the same.
        if (const auto it = ours(); it != registeredAt_.end()) {
            it->second.uin = uin;
        }
        icq5::ServerHeader header;
        header.sessionId = sessionId;
        header.command = icq5::SRV_NEW_UIN;
        header.seq1 = 1;
        header.uin = uin;
        // Sent once: a client that misses it resends its request and is answered again.
        sendDatagram(from, port, icq5::BuildServerPacket(header, icq5::NewUinParams(uin)));
    });
    // Not on disk: the account goes again, and the request's resend is a new one.
    onTakeBack_.push_back([this, ours, uin = *uin] {
        if (const auto it = ours(); it != registeredAt_.end()) {
            registeredAt_.erase(it);
        }
        QString why;
        // When it was the sync that failed, the commit had already gone through, so the account
        // has to be deleted explicitly.
        const bool removed = accounts_.remove(uin, &why).has_value();
        LogLine(removed ? QStringLiteral("registration of UIN %1 taken back").arg(uin)
                        : QStringLiteral("registration of UIN %1 taken back, its account not "
                                         "removed: %2")
                              .arg(uin)
                              .arg(why));
    });
}

// Two paths. Requests that write leave from the first switch and are acknowledged when the write
// is stored, or at once if it failed. Requests that read are acknowledged first and answered from
// the second switch.
void Icq5Server::onMeta(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::MetaRequest request = icq5::ParseMetaRequest(p.parameters);
    // A set request: parsed, written, answered with `reply` done or failed; `effect` is what
    // the session changes once the write is on disk.
    const auto set = [&](std::uint16_t reply, const std::string& parseError, auto write,
                         std::function<void(Session&)> effect = {}) {
        QString error = Why(parseError);
        // A request that could not be parsed never reaches the write, so a half-read value is not
        // stored. `write` runs right here, which is why the lambdas passed in may capture by
        // reference.
        const bool done = parseError.empty() && write(&error);
        if (!done) {
            LogLine(QStringLiteral("meta %1 from UIN %2 failed: %3")
                        .arg(Hex(request.sub))
                        .arg(s.uin)
                        .arg(error));
        }
        answerWrite(s, p, reply, done, std::move(effect));
    };
    // A request that failed to parse goes in as 0 to pass by the set cases. It is then
    // acknowledged, logged and dropped below.
    switch (request.ok() ? request.sub : 0) {
    case icq5::META_SET_BASIC: {
        const auto basic = icq5::ParseSetBasic(request.data);
        set(icq5::META_BASIC_DONE, basic.error,
            [&](QString* e) { return directory_.setBasic(s.uin, basic.value, e); });
        return;
    }
    case icq5::META_SET_MORE: {
        const auto more = icq5::ParseSetMore(request.data);
        set(icq5::META_MORE_DONE, more.error,
            [&](QString* e) { return directory_.setMore(s.uin, more.value, e); });
        return;
    }
    case icq5::META_SET_NOTES: {
        const auto notes = icq5::ParseOneString(request.data, "notes");
        set(icq5::META_NOTES_DONE, notes.error,
            [&](QString* e) { return directory_.setNotes(s.uin, notes.value, e); });
        return;
    }
    case icq5::META_SET_PERMISSIONS: {
        const auto permissions = icq5::ParsePermissions(request.data);
        set(
            icq5::META_PERMISSIONS_DONE, permissions.error,
            [&](QString* e) { return directory_.setPermissions(s.uin, permissions.value, e); },
            [this, required = permissions.value.authRequired](Session& owner) {
                // Taken before the flag changes, because retell compares the old audience with the
                // new one. This lambda runs after the commit, when the parsed packet is gone,
                // hence the copy of `required`.
                const std::set<Session*> before = audience(owner);
                owner.authRequired = required;
                retell(owner, before, false);
            });
        return;
    }
    case icq5::META_SET_PASSWORD:
        // Has its own path because the key must be derived first, so the write cannot happen
        // within this call.
        onSetPassword(s, p, request.data);
        return;
    default:
        break;
    }
    // The rest only reads.
    sendAck(s, p);
    // Done before the parse result is looked at, so a resend of a malformed request is not worked
    // through again either.
    remember(s, p.seq1);
    if (!request.ok()) {
        LogLine(QStringLiteral("CMD_META_USER from UIN %1 ignored: %2")
                    .arg(s.uin)
                    .arg(Why(request.error)));
        return;
    }
    switch (request.sub) {
    case icq5::META_FULL_INFO:
    case icq5::META_FULL_INFO_OLD:
    case icq5::META_SHORT_INFO:
        onMetaFullInfo(s, request.sub, request.data);
        break;
    case icq5::META_SEARCH_NAME:
    case icq5::META_SEARCH_UIN:
    case icq5::META_SEARCH_EMAIL:
        onMetaSearch(s, request.sub, request.data);
        break;
    default:
        LogLine(QStringLiteral("ignored unknown meta sub-command %1 from UIN %2")
                    .arg(Hex(request.sub))
                    .arg(s.uin));
        break;
    }
}

// Ends a set request. A failed write is acknowledged and remembered at once, so its resend is not
// tried again. For a successful one, whenStored sends the ACK, runs the lambda below and then
// remembers the sequence number.
void Icq5Server::answerWrite(Session& s, const icq5::DecodedClientPacket& p, std::uint16_t reply,
                             bool written, std::function<void(Session&)> effect)
{
    icq5::DecodedClientPacket header = p;
    header.parameters.clear(); // a password change's holds the password
    if (!written) {
        sendAck(s, p);
        remember(s, p.seq1);
        sendQueued(s, icq5::SRV_META_USER, icq5::MetaReply(reply, false));
        return;
    }
    // Not lost with a failed commit or sync, as the write would be: its resend is acted on.
    syncWanted_ = true;
    // The session may have ended or been replaced before the commit, so the lambda keeps the UIN
    // by value and gets the session looked up afresh. With a null `sender` the write stands, but
    // no effect is applied and no reply sent.
    whenStored(s, header, [this, reply, uin = s.uin, effect = std::move(effect)](Session* sender) {
        LogLine(QStringLiteral("meta write of UIN %1 saved, answered with %2")
                    .arg(uin)
                    .arg(Hex(reply)));
        if (sender == nullptr) {
            return;
        }
        if (effect) {
            // Applied before the reply is queued, so the session already follows the new setting
            // when its owner is told of success.
            effect(*sender);
        }
        sendQueued(*sender, icq5::SRV_META_USER, icq5::MetaReply(reply, true));
    });
}

// Checks the new password and hands it to the hashing; passwordHashed stores it and answers. A
// refused password is answered at once through answerWrite.
void Icq5Server::onSetPassword(Session& s, const icq5::DecodedClientPacket& p,
                               const std::string& data)
{
    icq5::Parsed<std::string> password = icq5::ParseOneString(data, "password");
    if (password.ok() &&
        (password.value.empty() || password.value.find('\0') != std::string::npos)) {
        password.error = "the new password is empty or holds a NUL byte";
    }
    if (!password.ok()) {
        LogLine(QStringLiteral("password change of UIN %1 refused: %2")
                    .arg(s.uin)
                    .arg(Why(password.error)));
        answerWrite(s, p, icq5::META_PASSWORD_DONE, false);
        return;
    }
    QByteArray bytes = QByteArray::fromStdString(password.value);
    std::fill(password.value.begin(), password.value.end(), '\0');
    icq5::DecodedClientPacket header = p;
    // Zeroed first because clearing alone need not overwrite the bytes. The packet copy waits for
    // the hashing without the password.
    std::fill(header.parameters.begin(), header.parameters.end(), '\0');
    header.parameters.clear();
    // Neither acknowledged nor acted on again until its key is made and stored.
    passwordsHashing_.push_back({s.key, p.seq1, false});
    // Carries the endpoint key rather than the session, which may be gone when the hashing ends.
    checks_.derive(this, std::move(bytes), settings_.pbkdf2Iterations,
                   [this, key = s.key, header](const Credentials& made) {
                       passwordHashed(key, header, made);
                   });
}

void Icq5Server::passwordHashed(const Endpoint& key, const icq5::DecodedClientPacket& p,
                                Credentials made)
{
    // The mark can go now: if the write succeeds, answerWrite puts the same sequence number among
    // those awaiting the store, so a resend stays held back until the commit.
    std::erase_if(passwordsHashing_,
                  [&](const AwaitingStore& a) { return a.key == key && a.seq == p.seq1; });
    const Batch batch(*this);
    QString error;
    // Goes by the UIN in the packet, so the change is made even if the user has logged out
    // meanwhile.
    const bool done = accounts_.replaceCredentials(p.uin, made, &error);
    LogLine(done ? QStringLiteral("password of UIN %1 written").arg(p.uin)
                 : QStringLiteral("password of UIN %1 not changed: %2").arg(p.uin).arg(error));
    // Matches UIN and session id as well as endpoint, so a new login from the same address and
    // port does not get the answer meant for the earlier session.
    Session* s = sessionOf(key, p);
    if (s != nullptr && s->phase == Phase::Online) {
        answerWrite(*s, p, icq5::META_PASSWORD_DONE, done);
    }
}

void Icq5Server::onMetaFullInfo(Session& s, std::uint16_t sub, const std::string& data)
{
    const bool shortForm = sub == icq5::META_SHORT_INFO;
    // A failure is reported under the sub-command that the first successful reply would carry.
    const std::uint16_t failReply = shortForm ? icq5::META_SHORT_INFO_REPLY : icq5::META_BASIC_INFO;
    const auto target = icq5::ParseUin(data, "info request");
    QString error = Why(target.error);
    // Two levels of optional: the outer one is empty if the request or the read failed, the inner
    // one if there is no such account. The log line below tells them apart, while the client gets
    // the same failure for both.
    const auto found = target.ok() ? directory_.details(target.value, &error) : std::nullopt;
    if (!found || !*found) {
        LogLine(QStringLiteral("meta %1 from UIN %2 for UIN %3 failed: %4")
                    .arg(Hex(sub))
                    .arg(s.uin)
                    .arg(target.value)
                    .arg(found ? QStringLiteral("no such account") : error));
        sendQueued(s, icq5::SRV_META_USER, icq5::MetaReply(failReply, false));
        return;
    }
    // A copy, because the hidden addresses are blanked in it before the reply blocks are built.
    // All three go, not just the first.
    UserDetails d = **found;
    if (d.basic.hideEmail && target.value != s.uin) {
        d.basic.email.clear();
        d.basic.email2.clear();
        d.basic.email3.clear();
    }
    LogLine(QStringLiteral("meta %1 from UIN %2 for UIN %3 answered")
                .arg(Hex(sub))
                .arg(s.uin)
                .arg(target.value));
    if (shortForm) {
        // The final false is the online flag, which this reply leaves unset whatever the user's
        // state; onMetaSearch does fill it in.
        icq5::FoundUser user{target.value, d.basic.nick,  d.basic.first,
                             d.basic.last, d.basic.email, d.permissions.authRequired,
                             false};
        sendQueued(s, icq5::SRV_META_USER,
                   icq5::MetaReply(icq5::META_SHORT_INFO_REPLY, true,
                                   icq5::ShortInfoBlock(user, d.more.gender)));
        return;
    }
    const bool older = sub == icq5::META_FULL_INFO_OLD;
    const std::pair<std::uint16_t, icq5::Bytes> replies[] = {
        {icq5::META_BASIC_INFO, icq5::BasicInfoBlock(d.basic, d.permissions.authRequired, older)},
        {icq5::META_MORE_INFO, icq5::MoreInfoBlock(d.more, older)},
        {icq5::META_HOMEPAGE_INFO, icq5::EmptyHomepageBlock()},
        {icq5::META_WORK_INFO, icq5::EmptyWorkBlock(older)},
        {icq5::META_NOTES_INFO, icq5::BuildOneString(d.about)},
        {icq5::META_INTERESTS_INFO, icq5::EmptyInterestsBlock()},
        {icq5::META_PAST_INFO, icq5::EmptyPastBlock()},
    };
    // The full form is split over seven packets, sent in the order of the table. The blocks named
    // Empty stand for sections that take nothing from the stored details.
    for (const auto& [reply, block] : replies) {
        sendQueued(s, icq5::SRV_META_USER, icq5::MetaReply(reply, true, block));
    }
}

// A sliding window per session. With a limit of 2 and searches at 0 s and 30 s, one at 50 s is
// refused. One at 60 s goes through, since the first is then exactly a window old and is dropped.
bool Icq5Server::searchAllowed(Session& s)
{
    const auto now = SessionNow();
    Forget(s.searches, now - SEARCH_WINDOW);
    if (static_cast<int>(s.searches.size()) >= settings_.searchLimit) {
        LogLine(QStringLiteral("search from UIN %1 refused: %2 searches within a minute")
                    .arg(s.uin)
                    .arg(s.searches.size()));
        return false;
    }
    s.searches.push_back(now);
    return true;
}

// Common to both search protocols. No result with an empty `why` means the limit refused it, which
// searchAllowed has already logged. An unknown UIN is no failure: it gives a result without rows.
std::optional<SearchResult> Icq5Server::find(Session& s, const std::string& parseError,
                                             std::optional<std::uint32_t> uin,
                                             const SearchQuery& query, QString* why)
{
    // Comes before the parse error is looked at, so malformed searches use up the allowance too.
    if (!searchAllowed(s)) {
        return std::nullopt;
    }
    if (!parseError.empty()) {
        *why = Why(parseError);
        return std::nullopt;
    }
    if (uin) {
        const auto row = directory_.byUin(*uin, why);
        if (!row) {
            return std::nullopt;
        }
        SearchResult result;
        if (*row) {
            result.rows.push_back(**row);
        }
        return result;
    }
    // A query with no field set would name nobody in particular, so it is turned down before it
    // reaches the directory.
    if (IsEmpty(query)) {
        *why = QStringLiteral("search without a criterion");
        return std::nullopt;
    }
    return directory_.search(query, SEARCH_RESULTS, why);
}

void Icq5Server::onMetaSearch(Session& s, std::uint16_t sub, const std::string& data)
{
    std::string error;
    std::optional<std::uint32_t> uin;
    SearchQuery query;
    if (sub == icq5::META_SEARCH_UIN) {
        const auto parsed = icq5::ParseUin(data, "UIN search");
        error = parsed.error;
        // Set even when parsing failed. That does no harm because find tests the error before it
        // uses the UIN.
        uin = parsed.value;
    } else if (sub == icq5::META_SEARCH_NAME) {
        const auto names = icq5::ParseMetaNameSearch(data);
        error = names.error;
        query = names.value;
    } else {
        const auto email = icq5::ParseOneString(data, "e-mail search");
        error = email.error;
        query.email = email.value;
    }
    QString why;
    const auto result = find(s, error, uin, query, &why);
    if (!why.isEmpty()) {
        LogLine(QStringLiteral("meta %1 from UIN %2 failed: %3").arg(Hex(sub)).arg(s.uin).arg(why));
    }
    // Nothing found, a failed search and one over the limit look alike to the client: a single
    // META_LAST_FOUND marked as failed.
    if (!result || result->rows.empty()) {
        sendQueued(s, icq5::SRV_META_USER, icq5::MetaReply(icq5::META_LAST_FOUND, false));
        return;
    }
    LogLine(QStringLiteral("meta %1 from UIN %2 found %3, %4 more not sent")
                .arg(Hex(sub))
                .arg(s.uin)
                .arg(result->rows.size())
                .arg(result->notSent));
    for (std::size_t i = 0; i < result->rows.size(); ++i) {
        const SearchRow& row = result->rows[i];
        // The online flag follows the same rule as presence, so a search does not reveal someone
        // who is hiding from this user.
        const Session* other = onlineSession(row.uin);
        const icq5::FoundUser user{row.uin,
                                   row.nick,
                                   row.first,
                                   row.last,
                                   shownEmail(row, s.uin),
                                   row.authRequired,
                                   other != nullptr && shownTo(*other, s.uin)};
        // The last row ends the search for the client and carries the count of matches not sent.
        // Three rows go out as two META_FOUND and one META_LAST_FOUND.
        const bool last = i + 1 == result->rows.size();
        sendQueued(s, icq5::SRV_META_USER,
                   icq5::MetaReply(last ? icq5::META_LAST_FOUND : icq5::META_FOUND, true,
                                   icq5::FoundUserBlock(user, last, result->notSent)));
    }
}

void Icq5Server::onLegacySearch(Session& s, const icq5::DecodedClientPacket& p)
{
    std::string error;
    std::optional<std::uint32_t> uin;
    SearchQuery query;
    if (p.command == icq5::CMD_SEARCH_UIN) {
        const auto parsed = icq5::ParseUin(p.parameters, "UIN search");
        error = parsed.error;
        uin = parsed.value;
    } else {
        const auto parsed = icq5::ParseSearchUser(p.parameters);
        error = parsed.error;
        query = parsed.value;
    }
    QString why;
    const auto result = find(s, error, uin, query, &why);
    if (!why.isEmpty()) {
        LogLine(QStringLiteral("%1 from UIN %2 failed: %3")
                    .arg(ClientName(p.command))
                    .arg(s.uin)
                    .arg(why));
    }
    const std::vector<SearchRow> none;
    // `none` must outlive this reference, so it is a named variable. It lets a failed search pass
    // through the loop and the log below as zero rows.
    const auto& rows = result ? result->rows : none;
    for (const SearchRow& row : rows) {
        const icq5::FoundUser user{
            row.uin,          row.nick, row.first, row.last, shownEmail(row, s.uin),
            row.authRequired, false};
        sendQueued(s, icq5::SRV_USER_FOUND, icq5::UserFoundParams(user));
    }
    LogLine(QStringLiteral("%1 from UIN %2 found %3")
                .arg(ClientName(p.command))
                .arg(s.uin)
                .arg(rows.size()));
    // Sent after failures and refusals too, since in this protocol the end of a search is a packet
    // of its own and not a mark on the last row.
    sendQueued(s, icq5::SRV_END_OF_SEARCH, icq5::EndOfSearchParams(result && result->notSent > 0));
}

// The older info commands. CMD_INFO_REQ gets name and e-mail; any other command routed here gets
// the extended details, which hold no e-mail address.
void Icq5Server::onInfoRequest(Session& s, const icq5::DecodedClientPacket& p)
{
    const auto target = icq5::ParseUin(p.parameters, "info request");
    QString error = Why(target.error);
    const auto found = target.ok() ? directory_.details(target.value, &error) : std::nullopt;
    if (!found || !*found) {
        LogLine(QStringLiteral("%1 from UIN %2 for UIN %3 answered SRV_INVALID_UIN: %4")
                    .arg(ClientName(p.command))
                    .arg(s.uin)
                    .arg(target.value)
                    .arg(found ? QStringLiteral("no such account") : error));
        // A failed read is answered this way as well, so the client cannot tell it from an unknown
        // UIN; the log can.
        sendQueued(s, icq5::SRV_INVALID_UIN, icq5::BuildUin(target.value));
        return;
    }
    const UserDetails& d = **found;
    const bool hide = d.basic.hideEmail && target.value != s.uin;
    LogLine(QStringLiteral("%1 from UIN %2 for UIN %3 answered")
                .arg(ClientName(p.command))
                .arg(s.uin)
                .arg(target.value));
    if (p.command == icq5::CMD_INFO_REQ) {
        const icq5::FoundUser user{target.value,
                                   d.basic.nick,
                                   d.basic.first,
                                   d.basic.last,
                                   hide ? std::string() : d.basic.email,
                                   d.permissions.authRequired,
                                   false};
        sendQueued(s, icq5::SRV_INFO_REPLY, icq5::InfoReplyParams(user));
        return;
    }
    icq5::ExtInfo ext;
    ext.uin = target.value;
    ext.city = d.basic.city;
    ext.state = d.basic.state;
    ext.phone = d.basic.phone;
    ext.homepage = d.more.homepage;
    ext.about = d.about;
    ext.country = d.basic.country;
    ext.age = d.more.age;
    ext.gender = d.more.gender;
    sendQueued(s, icq5::SRV_EXT_INFO_REPLY, icq5::ExtInfoReplyParams(ext));
}

void Icq5Server::onPrivacyList(Session& s, const icq5::DecodedClientPacket& p)
{
    const icq5::UinList list = icq5::ParseUinList(p.parameters);
    const bool visibleList = p.command == icq5::CMD_VIS_LIST;
    // Must be taken before the list is replaced: retell finds who gains or loses sight of this
    // user by comparing the two audiences.
    const std::set<Session*> before = audience(s);
    // Each list replaces the last; what could be read of a damaged one is still used.
    std::set<std::uint32_t>& target = visibleList ? s.visibleList : s.invisibleList;
    // Duplicates collapse in the set, so the count logged below can be lower than the number sent.
    // An empty list clears the old one.
    target = std::set<std::uint32_t>(list.uins.begin(), list.uins.end());
    QString error;
    if (!directory_.setPrivacyList(s.uin, visibleList, target, &error)) {
        // Applied all the same: only the next login after a restart goes without them.
        LogLine(QStringLiteral("%1 of UIN %2 not kept: %3")
                    .arg(ClientName(p.command))
                    .arg(s.uin)
                    .arg(error));
    }
    LogLine(QStringLiteral("%1 of %2 UINs from UIN %3 applied%4")
                .arg(ClientName(p.command))
                .arg(target.size())
                .arg(s.uin)
                .arg(list.ok() ? QString() : QStringLiteral(": ") + Why(list.error)));
    retell(s, before, false);
}

// `from` is the one who grants or declines, `target` the one who may or may not see them. Other
// message types pass without effect.
void Icq5Server::noteAuthorization(Session& from, std::uint32_t target, std::uint16_t type)
{
    if (type != icq5::MSG_AUTH_ALLOW && type != icq5::MSG_AUTH_DECLINE) {
        return;
    }
    const bool allowed = type == icq5::MSG_AUTH_ALLOW;
    QString error;
    // Stored first: if that fails, the session keeps its old state, so what is shown now and what
    // the next login loads stay the same.
    if (!directory_.authorize(from.uin, target, allowed, &error)) {
        LogLine(QStringLiteral("authorization of UIN %1 by UIN %2 not kept: %3")
                    .arg(target)
                    .arg(from.uin)
                    .arg(error));
        return;
    }
    const std::set<Session*> before = audience(from);
    if (allowed) {
        from.authorized.insert(target);
    } else {
        // A decline also withdraws an earlier grant, and retell then shows `from` as offline to
        // the target if the target could see them.
        from.authorized.erase(target);
    }
    LogLine(QStringLiteral("UIN %1 %2 UIN %3")
                .arg(from.uin)
                .arg(allowed ? QStringLiteral("authorized") : QStringLiteral("declined"))
                .arg(target));
    retell(from, before, false);
}

void Icq5Server::loadPrivacy(Session& s)
{
    QString error;
    const auto details = directory_.details(s.uin, &error);
    const auto authorized = directory_.authorizedBy(s.uin, &error);
    const auto lists = directory_.privacyLists(s.uin, &error);
    // If any one of the three reads fails, none of the results is used. The visible and invisible
    // lists keep what the session held before.
    if (!details || !authorized || !lists) {
        // Seen by no one who needs an authorization rather than by everyone.
        s.authRequired = true;
        s.authorized.clear();
        LogLine(QStringLiteral("privacy of UIN %1 cannot be read: %2").arg(s.uin).arg(error));
        return;
    }
    s.authRequired = *details && (*details)->permissions.authRequired;
    s.authorized = *authorized;
    s.visibleList = lists->visible;
    s.invisibleList = lists->invisible;
}

// The rules in order: an owner who is not online is shown to nobody, and the invisible list beats
// everything else. The visible list matters just while the status is invisible, and it does not
// replace an authorization: a watcher on it who lacks a required one still sees nothing.
bool Icq5Server::shownTo(const Session& owner, std::uint32_t watcher) const
{
    if (owner.phase != Phase::Online || owner.invisibleList.count(watcher) != 0) {
        return false;
    }
    if (IsInvisible(owner.status) && owner.visibleList.count(watcher) == 0) {
        return false;
    }
    return !owner.authRequired || owner.authorized.count(watcher) != 0;
}

// The online sessions that have this user on their contact list and may see them at this moment.
// Call it before and after a change and give the first result to retell.
std::set<Icq5Server::Session*> Icq5Server::audience(const Session& owner)
{
    std::set<Session*> out;
    const auto it = watchers_.find(owner.uin);
    if (it == watchers_.end()) {
        return out;
    }
    for (Session* watcher : it->second) {
        if (watcher != &owner && watcher->phase == Phase::Online && shownTo(owner, watcher->uin)) {
            out.insert(watcher);
        }
    }
    return out;
}

// Call after the change, with the audience from before it. Newcomers get SRV_USER_ONLINE, those
// who stay get an update if the status changed, and those who dropped out get SRV_USER_OFFLINE.
// The sessions in `before` must still exist, as they are written to here.
void Icq5Server::retell(Session& owner, const std::set<Session*>& before, bool statusChanged)
{
    const std::set<Session*> now = audience(owner);
    for (Session* watcher : now) {
        if (before.count(watcher) == 0) {
            sendQueued(*watcher, icq5::SRV_USER_ONLINE, userOnlineParams(owner));
        } else if (statusChanged) {
            // The 32-bit status goes out as two halves, low one first: 0x00010100 becomes 0x0100
            // and 0x0001.
            sendQueued(*watcher, icq5::SRV_STATUS_UPDATE,
                       icq5::StatusUpdateParams(owner.uin, static_cast<std::uint16_t>(owner.status),
                                                static_cast<std::uint16_t>(owner.status >> 16)));
        }
    }
    std::set<Session*> gone;
    // Needs both ranges sorted alike, which two sets of the same pointer type are.
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                        std::inserter(gone, gone.end()));
    tellOffline(owner.uin, gone);
}

void Icq5Server::tellOffline(std::uint32_t uin, const std::set<Session*>& watchers)
{
    for (Session* watcher : watchers) {
        // The set may have been gathered earlier, so a watcher who has since left the online phase
        // is skipped.
        if (watcher->phase == Phase::Online) {
            sendQueued(*watcher, icq5::SRV_USER_OFFLINE, icq5::UserOfflineParams(uin));
        }
    }
}

} // namespace icq5d
