// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoginThrottle.h"

#include <QRandomGenerator>

#include <algorithm>

namespace icq5d {

namespace {

// More failures than this change no delay (it doubles at most 30 times).
constexpr std::size_t KEPT_FAILURES = 40;

// Slows down repeated login failures by counting them per source address and per UIN. judge turns
// the counts into a delay; started and finished follow a check from its queueing to its verdict,
// and succeeded records which source has logged in to which UIN. The tables find a key by linear
// probing in index_, which holds slot numbers, and keep the data in slots_. The slots are chained
// from oldest to newest touch, so that the least recently touched entry goes first at the cap.
std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

std::uint64_t Hash(const LoginThrottle::Source& s, std::uint64_t seed)
{
    return Mix(Mix(s.high ^ seed) ^ s.low);
}

std::uint64_t Hash(std::uint32_t uin, std::uint64_t seed)
{
    return Mix(uin ^ seed);
}

template <typename Owner> std::uint64_t Hash(const Owner& o, std::uint64_t seed)
{
    return Mix(Hash(o.source, seed) ^ o.uin);
}

template <typename It> It FirstKept(It begin, It end, Clock::time_point oldest)
{
    return std::find_if(begin, end, [oldest](Clock::time_point t) { return t >= oldest; });
}

} // namespace

// Times sit in near_ up to IN_PLACE and move to a vector beyond that, so a short list needs no
// allocation. They are expected oldest first, so the trim cuts the front: with 40 kept, the 41st
// drops the first.
void LoginThrottle::Failures::push(Clock::time_point at, std::size_t kept)
{
    if (!more_ && count_ < IN_PLACE) {
        near_[count_++] = at;
    } else {
        if (!more_) {
            more_ = std::make_unique<std::vector<Clock::time_point>>(near_.begin(),
                                                                     near_.begin() + count_);
            count_ = 0;
        }
        more_->push_back(at);
    }
    if (more_ && more_->size() > kept) {
        more_->erase(more_->begin(), more_->end() - static_cast<std::ptrdiff_t>(kept));
    }
}

// A time equal to oldest is kept. Once few enough are left in the vector they return to near_, and
// count_ is in use again.
void LoginThrottle::Failures::dropBefore(Clock::time_point oldest)
{
    if (more_) {
        more_->erase(more_->begin(), FirstKept(more_->begin(), more_->end(), oldest));
        if (more_->size() <= IN_PLACE) {
            count_ = static_cast<std::uint8_t>(more_->size());
            std::copy(more_->begin(), more_->end(), near_.begin());
            more_.reset();
        }
        return;
    }
    const auto end = near_.begin() + count_;
    const auto kept = FirstKept(near_.begin(), end, oldest);
    count_ = static_cast<std::uint8_t>(std::copy(kept, end, near_.begin()) - near_.begin());
}

// The mask works as a modulo only while the index size is a power of two; touch starts at 16 and
// doubles. With 16 buckets, hash 43 lands in bucket 11.
template <typename Key> std::size_t LoginThrottle::Table<Key>::home(const Key& key) const
{
    return static_cast<std::size_t>(Hash(key, seed_)) & (index_.size() - 1);
}

// Returns the place in index_, not the slot, because erase needs to know which bucket to empty.
// The loop ends only at a match or a free bucket, so the index must never fill up; touch keeps at
// least half of it free.
template <typename Key> std::uint32_t* LoginThrottle::Table<Key>::position(const Key& key)
{
    if (index_.empty()) {
        return nullptr;
    }
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = home(key);; i = (i + 1) & mask) {
        if (index_[i] == NONE) {
            return nullptr;
        }
        if (slots_[index_[i]].key == key) {
            return &index_[i];
        }
    }
}

template <typename Key> void LoginThrottle::Table<Key>::rehash(std::size_t buckets)
{
    index_.assign(buckets, NONE);
    const std::size_t mask = buckets - 1;
    // Walks the chain, which holds the live slots only. Slot numbers stay as they are; just the
    // buckets that point to them are worked out anew.
    for (std::uint32_t s = oldest_; s != NONE; s = slots_[s].newer) {
        std::size_t i = home(slots_[s].key);
        while (index_[i] != NONE) {
            i = (i + 1) & mask;
        }
        index_[i] = s;
    }
}

template <typename Key> void LoginThrottle::Table<Key>::unlink(std::uint32_t slot)
{
    Slot& s = slots_[slot];
    (s.older == NONE ? oldest_ : slots_[s.older].newer) = s.newer;
    (s.newer == NONE ? newest_ : slots_[s.newer].older) = s.older;
    s.older = NONE;
    s.newer = NONE;
}

template <typename Key> void LoginThrottle::Table<Key>::linkNewest(std::uint32_t slot)
{
    Slot& s = slots_[slot];
    s.older = newest_;
    s.newer = NONE;
    (newest_ == NONE ? oldest_ : slots_[newest_].newer) = slot;
    newest_ = slot;
}

template <typename Key> void LoginThrottle::Table<Key>::erase(std::uint32_t slot)
{
    // Linear probing, so the entries after the hole that would no longer be found move up.
    std::size_t hole = static_cast<std::size_t>(position(slots_[slot].key) - index_.data());
    const std::size_t mask = index_.size() - 1;
    index_[hole] = NONE;
    for (std::size_t j = (hole + 1) & mask; index_[j] != NONE; j = (j + 1) & mask) {
        const std::size_t k = home(slots_[index_[j]].key);
        // An entry may stay at j if its home k lies after the hole and up to j, counted around the
        // end. With hole 3 and j 5, home 4 stays and home 2 moves; with 16 buckets, hole 14 and j
        // 1, homes 15 and 0 stay and 13 moves.
        const bool reachable = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
        if (!reachable) {
            index_[hole] = index_[j];
            index_[j] = NONE;
            hole = j;
        }
    }
    unlink(slot);
    slots_[slot].entry = Entry{};
    // Free slots are chained through newer, which is why unlink has to read that link first.
    slots_[slot].newer = free_;
    free_ = slot;
    --size_;
}

// Finds or creates the entry and makes it the newest. The reference points into slots_, so a later
// touch on the same table may invalidate it. At the cap the oldest entry goes, even with a check
// running or a login held.
template <typename Key>
LoginThrottle::Entry& LoginThrottle::Table<Key>::touch(const Key& key, std::size_t cap)
{
    if (const std::uint32_t* at = position(key)) {
        const std::uint32_t slot = *at;
        unlink(slot);
        linkNewest(slot);
        return slots_[slot].entry;
    }
    cap = std::max<std::size_t>(cap, 1);
    while (size_ > 0 && size_ >= cap) {
        erase(oldest_);
        ++forgotten_;
    }
    // At most half the index in use, so that probes stay short.
    if (2 * (size_ + 1) > index_.size()) {
        // Must come before the new key's bucket is worked out, as home depends on the index size.
        // The ninth entry takes 16 buckets to 32, since 18 exceeds 16.
        rehash(std::max<std::size_t>(16, 2 * index_.size()));
    }
    std::uint32_t slot = free_;
    if (slot != NONE) {
        free_ = slots_[slot].newer;
    } else {
        // Grown by doubling, though never past the cap.
        if (slots_.size() == slots_.capacity()) {
            slots_.reserve(std::min(cap, std::max<std::size_t>(16, 2 * slots_.size())));
        }
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    slots_[slot].key = key;
    linkNewest(slot);
    const std::size_t mask = index_.size() - 1;
    std::size_t i = home(key);
    while (index_[i] != NONE) {
        i = (i + 1) & mask;
    }
    index_[i] = slot;
    ++size_;
    return slots_[slot].entry;
}

template <typename Key> LoginThrottle::Entry* LoginThrottle::Table<Key>::find(const Key& key)
{
    const std::uint32_t* at = position(key);
    return at ? &slots_[*at].entry : nullptr;
}

template <typename Key> void LoginThrottle::Table<Key>::expire(Clock::time_point oldest)
{
    for (std::uint32_t s = oldest_; s != NONE;) {
        // Read before erase, which reuses newer for the free chain.
        const std::uint32_t next = slots_[s].newer;
        Entry& entry = slots_[s].entry;
        entry.failures.dropBefore(oldest);
        if (entry.failures.empty() && entry.checking == 0 && !entry.holding) {
            erase(s);
        }
        s = next;
    }
}

std::uint64_t LoginThrottle::randomSeed()
{
    return QRandomGenerator::system()->generate64();
}

// IPv4 addresses and the IPv6 addresses that map them give the same key, with 0xFFFF above the 32
// address bits. Of other IPv6 addresses only the upper 64 bits count, so hosts in one /64 share
// their failures.
LoginThrottle::Source LoginThrottle::sourceKey(const QHostAddress& address)
{
    Source key;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        key.low = 0xFFFF00000000ull | address.toIPv4Address();
        return key;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 8; ++i) {
        key.high = key.high << 8 | bytes.c[i];
    }
    if (key.high == 0 && bytes.c[8] == 0 && bytes.c[9] == 0 && bytes.c[10] == 0xFF &&
        bytes.c[11] == 0xFF) {
        for (int i = 8; i < 16; ++i) {
            key.low = key.low << 8 | bytes.c[i];
        }
    }
    return key;
}

QString LoginThrottle::text(const Source& source)
{
    if (source.high == 0 && source.low >> 32 == 0xFFFF) {
        return QHostAddress(static_cast<quint32>(source.low)).toString();
    }
    Q_IPV6ADDR bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes.c[i] = static_cast<quint8>(source.high >> (56 - 8 * i));
    }
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// Drops outdated failures on the way, so the entry changes though the method is const. Running
// checks count like failures.
int LoginThrottle::count(Entry& entry, Clock::time_point now) const
{
    entry.failures.dropBefore(now - settings_.window);
    return static_cast<int>(entry.failures.size()) + entry.checking;
}

// With after at 5 and base at 500 ms, 4 failures give no delay, 5 give 500 ms and 8 give 4000 ms,
// up to max. An after of 0 or less turns the slow-down off.
std::optional<Millis> LoginThrottle::delayFor(int failures) const
{
    if (settings_.after <= 0 || failures < settings_.after) {
        return std::nullopt;
    }
    const int doublings = std::min(failures - settings_.after, 30);
    const auto delay = settings_.base.count() << doublings;
    return Millis(std::min<long long>(delay, settings_.max.count()));
}

LoginThrottle::Judgement LoginThrottle::judge(const Source& source, std::uint32_t uin,
                                              Clock::time_point now)
{
    Judgement j;
    if (settings_.after <= 0) {
        return j;
    }
    Entry* byAddress = addresses_.find(source);
    // A source that has logged in to this UIN before is judged by its address alone, so failures
    // from elsewhere do not delay it.
    Entry* byUin = owners_.find(Owner{source, uin}) ? nullptr : uins_.find(uin);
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

bool LoginThrottle::clean(const Source& source, std::uint32_t uin, Clock::time_point now)
{
    if (settings_.after <= 0) {
        return true;
    }
    Entry* byAddress = addresses_.find(source);
    Entry* byUin = owners_.find(Owner{source, uin}) ? nullptr : uins_.find(uin);
    return (!byAddress || count(*byAddress, now) == 0) && (!byUin || count(*byUin, now) == 0);
}

void LoginThrottle::hold(const Source& source, bool on)
{
    if (on) {
        addresses_.touch(source, settings_.entries).holding = true;
    } else if (Entry* e = addresses_.find(source)) {
        // An entry dropped at the cap meanwhile has nothing left to release.
        e->holding = false;
    }
}

void LoginThrottle::started(const Source& source, std::uint32_t uin)
{
    if (settings_.after <= 0) {
        return;
    }
    ++addresses_.touch(source, settings_.entries).checking;
    ++uins_.touch(uin, settings_.entries).checking;
}

void LoginThrottle::finished(const Source& source, std::uint32_t uin, bool failed,
                             Clock::time_point now)
{
    if (settings_.after <= 0) {
        return;
    }
    for (Entry* e :
         {&addresses_.touch(source, settings_.entries), &uins_.touch(uin, settings_.entries)}) {
        // The entry may have been dropped at the cap since started; touch then makes a new one at
        // 0, and the max keeps it from going to -1.
        e->checking = std::max(0, e->checking - 1);
        if (failed) {
            e->failures.push(now, KEPT_FAILURES);
        }
    }
}

void LoginThrottle::failed(const Source& source, std::uint32_t uin, Clock::time_point now)
{
    started(source, uin);
    finished(source, uin, true, now);
}

// Records the pair that judge and clean look up. Failures counted so far stay and age out with the
// window.
void LoginThrottle::succeeded(const Source& source, std::uint32_t uin)
{
    if (settings_.after > 0) {
        owners_.touch(Owner{source, uin}, settings_.entries);
    }
}

// owners_ is left out: its entries carry no failures, so the same sweep would drop them all.
void LoginThrottle::expire(Clock::time_point now)
{
    addresses_.expire(now - settings_.window);
    uins_.expire(now - settings_.window);
}

} // namespace icq5d
