// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoginThrottle.h"

#include <QHostAddress>

#include <algorithm>
#include <iterator>

namespace icq5d {

namespace {

// More failures than this change no delay (it doubles at most 30 times).
constexpr std::size_t KEPT_FAILURES = 40;

} // namespace

template <typename Key>
LoginThrottle::Entry& LoginThrottle::Table<Key>::touch(const Key& key, std::size_t cap)
{
    const auto it = map_.find(key);
    if (it != map_.end()) {
        order_.splice(order_.end(), order_, it->second.order);
        return it->second.entry;
    }
    while (!map_.empty() && map_.size() >= std::max<std::size_t>(cap, 1)) {
        map_.erase(order_.front());
        order_.pop_front();
        ++forgotten_;
    }
    order_.push_back(key);
    Slot& slot = map_[key];
    slot.order = std::prev(order_.end());
    return slot.entry;
}

template <typename Key> LoginThrottle::Entry* LoginThrottle::Table<Key>::find(const Key& key)
{
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.entry;
}

template <typename Key> void LoginThrottle::Table<Key>::expire(Clock::time_point oldest)
{
    for (auto it = order_.begin(); it != order_.end();) {
        Entry& entry = map_.at(*it).entry;
        const auto kept = std::find_if(entry.failures.begin(), entry.failures.end(),
                                       [oldest](Clock::time_point t) { return t >= oldest; });
        entry.failures.erase(entry.failures.begin(), kept);
        if (entry.failures.empty() && entry.checking == 0 && !entry.holding) {
            map_.erase(*it);
            it = order_.erase(it);
        } else {
            ++it;
        }
    }
}

QString LoginThrottle::sourceKey(const QString& address)
{
    const QHostAddress host(address);
    if (host.protocol() != QAbstractSocket::IPv6Protocol || host.toIPv4Address() != 0) {
        return address;
    }
    Q_IPV6ADDR bytes = host.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

int LoginThrottle::count(Entry& entry, Clock::time_point now) const
{
    const auto oldest = now - settings_.window;
    const auto kept = std::find_if(entry.failures.begin(), entry.failures.end(),
                                   [oldest](Clock::time_point t) { return t >= oldest; });
    entry.failures.erase(entry.failures.begin(), kept);
    return static_cast<int>(entry.failures.size()) + entry.checking;
}

std::optional<Millis> LoginThrottle::delayFor(int failures) const
{
    if (settings_.after <= 0 || failures < settings_.after) {
        return std::nullopt;
    }
    const int doublings = std::min(failures - settings_.after, 30);
    const auto delay = settings_.base.count() << doublings;
    return Millis(std::min<long long>(delay, settings_.max.count()));
}

LoginThrottle::Judgement LoginThrottle::judge(const QString& address, std::uint32_t uin,
                                              Clock::time_point now)
{
    Judgement j;
    if (settings_.after <= 0) {
        return j;
    }
    Entry* byAddress = addresses_.find(address);
    Entry* byUin = uins_.find(uin);
    const int fromAddress = byAddress ? count(*byAddress, now) : 0;
    const int forUin = byUin ? count(*byUin, now) : 0;
    j.byUin = forUin > fromAddress;
    Entry* setter = j.byUin ? byUin : byAddress;
    j.failures = setter ? static_cast<int>(setter->failures.size()) : 0;
    j.checking = setter ? setter->checking : 0;
    j.delay = delayFor(std::max(fromAddress, forUin));
    j.holding = byAddress && byAddress->holding;
    return j;
}

void LoginThrottle::hold(const QString& address, bool on)
{
    if (on) {
        addresses_.touch(address, settings_.entries).holding = true;
    } else if (Entry* e = addresses_.find(address)) {
        // An entry dropped at the cap meanwhile has nothing left to release.
        e->holding = false;
    }
}

void LoginThrottle::started(const QString& address, std::uint32_t uin)
{
    if (settings_.after <= 0) {
        return;
    }
    ++addresses_.touch(address, settings_.entries).checking;
    ++uins_.touch(uin, settings_.entries).checking;
}

void LoginThrottle::finished(const QString& address, std::uint32_t uin, bool failed,
                             Clock::time_point now)
{
    if (settings_.after <= 0) {
        return;
    }
    for (Entry* e :
         {&addresses_.touch(address, settings_.entries), &uins_.touch(uin, settings_.entries)}) {
        e->checking = std::max(0, e->checking - 1);
        if (failed) {
            e->failures.push_back(now);
            if (e->failures.size() > KEPT_FAILURES) {
                e->failures.erase(e->failures.begin());
            }
        }
    }
}

void LoginThrottle::expire(Clock::time_point now)
{
    addresses_.expire(now - settings_.window);
    uins_.expire(now - settings_.window);
}

} // namespace icq5d
