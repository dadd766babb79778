// SPDX-License-Identifier: GPL-3.0-or-later
// The history store against SQLite's C API doing the same work on the same kind of file, in
// one temporary folder of one file system: storing one message (each a transaction of its own,
// WAL, synchronous NORMAL) against a bare prepared insert of the same row into the same schema;
// the newest page of a conversation of 100 000 messages against one of 100 in the same file;
// a search over 1 000 000 messages against the same FTS5 statement run directly; and the unread
// counts of 200 000 unread messages against those of a handful. The two sides alternate, round
// after round, so a busy moment of the machine falls on both; the figures are the medians of
// the rounds.
#include "profile/HistoryStore.h"
#include "profile/HistoryStoreSql.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double APPEND_TARGET = 2.0;
constexpr double PAGE_TARGET = 1.5;
constexpr double SEARCH_TARGET = 1.5;
constexpr double UNREAD_TARGET = 1.5;
constexpr int ROUNDS = 15;
constexpr int SEARCHES = 50; // a round

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Seconds per call of `work`, `calls` times in a row.
double Time(int calls, const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        work();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / calls;
}

struct Pair
{
    double store = 0; // medians, seconds per call
    double bare = 0;
};

// Both sides `calls` times a round, the first of them changing from round to round.
Pair Alternate(int calls, const std::function<void()>& store, const std::function<void()>& bare)
{
    std::vector<double> storeTimes;
    std::vector<double> bareTimes;
    Time(calls, store); // warm the caches, the allocator and SQLite's page cache
    Time(calls, bare);
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 2 == 0) {
            storeTimes.push_back(Time(calls, store));
            bareTimes.push_back(Time(calls, bare));
        } else {
            bareTimes.push_back(Time(calls, bare));
            storeTimes.push_back(Time(calls, store));
        }
    }
    return {Median(storeTimes), Median(bareTimes)};
}

// `against` names the baseline in the figure, or is empty where the workload names it.
void Row(const char* workload, const Pair& p, double target, const char* unit, double scale,
         const char* against = " the bare SQLite call")
{
    const double ratio = p.store / p.bare;
    std::printf("@row|9|%s|%.2fx%s (%.1f %s vs %.1f %s)|<= %.1fx|%s\n", workload, ratio, against,
                p.store * scale, unit, p.bare * scale, unit, target,
                ratio <= target ? "met" : "MISSED");
    std::fflush(stdout);
}

// Words as people write them: a few very common ones, most of them rare (a Zipf law over a
// vocabulary of common English words and made-up longer ones).
class Words
{
public:
    Words() : random_(20261225)
    {
        const char* common[] = {
            "the",     "you",      "and",     "to",      "is",       "it",      "that",
            "of",      "in",       "me",      "what",    "this",     "for",     "my",
            "on",      "have",     "no",      "be",      "do",       "are",     "we",
            "can",     "just",     "so",      "not",     "with",     "but",     "was",
            "all",     "your",     "ok",      "yes",     "know",     "get",     "like",
            "now",     "here",     "there",   "how",     "good",     "see",     "come",
            "think",   "time",     "will",    "tonight", "tomorrow", "meet",    "call",
            "later",   "home",     "work",    "love",    "thanks",   "sorry",   "please",
            "station", "train",    "coffee",  "movie",   "music",    "school",  "weekend",
            "party",   "dinner",   "lunch",   "today",   "online",   "message", "phone",
            "number",  "email",    "address", "picture", "computer", "modem",   "server",
            "game",    "download", "website", "friend",  "mother",   "father",  "brother",
            "sister",  "city",     "street",  "park",    "birthday", "holiday", "summer",
            "winter",  "rain",     "snow",    "happy",   "tired",
        };
        for (const char* w : common) {
            vocabulary_.emplace_back(w);
        }
        const char* syllables[] = {"ka", "lo",  "mi",  "ra",  "ten", "su",  "bel", "dor",
                                   "vi", "nar", "pe",  "qui", "sto", "lan", "mer", "gra",
                                   "fo", "zen", "tri", "ul",  "bra", "cho", "dan", "el"};
        std::uniform_int_distribution<int> syllable(0, static_cast<int>(std::size(syllables)) - 1);
        std::uniform_int_distribution<int> length(2, 4);
        while (vocabulary_.size() < 20000) {
            std::string w;
            for (int n = length(random_); n > 0; --n) {
                w += syllables[syllable(random_)];
            }
            vocabulary_.push_back(w);
        }
        double sum = 0;
        for (std::size_t rank = 1; rank <= vocabulary_.size(); ++rank) {
            sum += 1.0 / static_cast<double>(rank);
            cumulative_.push_back(sum);
        }
    }

    const std::string& Word()
    {
        std::uniform_real_distribution<double> draw(0.0, cumulative_.back());
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), draw(random_));
        return vocabulary_[static_cast<std::size_t>(it - cumulative_.begin())];
    }

    std::string Sentence()
    {
        std::uniform_int_distribution<int> length(3, 25);
        std::string s;
        for (int n = length(random_); n > 0; --n) {
            s += (s.empty() ? "" : " ") + Word();
        }
        return s;
    }

    const std::string& At(std::size_t rank) const { return vocabulary_[rank]; }

private:
    std::mt19937_64 random_;
    std::vector<std::string> vocabulary_;
    std::vector<double> cumulative_;
};

HistoryEntry Message(std::int32_t peer, const std::string& text)
{
    HistoryEntry e;
    e.Peer = peer;
    e.MessageType = 1;
    e.SentAt = QDateTime::currentDateTimeUtc();
    e.Text = QByteArray::fromStdString(text);
    e.Shown = QString::fromStdString(text);
    e.Unread = true;
    return e;
}

// A file the store made, opened through the C API as another program would.
class Bare
{
public:
    explicit Bare(std::int32_t ownUin)
    {
        {
            HistoryStore made(ownUin); // the same schema, made the same way
        }
        ok_ = sqlite3_open_v2(HistoryStore::PathFor(ownUin).toUtf8().constData(), &db_,
                              SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
    }
    ~Bare()
    {
        for (sqlite3_stmt* s : statements_) {
            sqlite3_finalize(s);
        }
        sqlite3_close(db_);
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;

    bool Ok() const { return ok_; }
    bool Exec(const char* sql)
    {
        ok_ = ok_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        return ok_;
    }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
            ok_ = false;
        }
        statements_.push_back(s);
        return s;
    }

    // The row as Append binds it.
    bool Insert(sqlite3_stmt* s, std::int32_t peer, const std::string& text)
    {
        sqlite3_bind_int(s, 1, peer);
        sqlite3_bind_int(s, 2, 0);
        sqlite3_bind_int(s, 3, 1);
        sqlite3_bind_int64(s, 4, QDateTime::currentMSecsSinceEpoch());
        sqlite3_bind_blob(s, 5, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_blob(s, 6, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(s, 7, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 8, 0);
        sqlite3_bind_int(s, 9, 0);
        sqlite3_bind_int(s, 10, 1);
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
        return done;
    }

    // The row and its full-text entry, which a searchable history must write too, in one
    // transaction: what the store does for one message, with nothing between.
    bool InsertIndexed(sqlite3_stmt* s, sqlite3_stmt* entry, std::int32_t peer,
                       const std::string& text)
    {
        if (!Exec("BEGIN") || !Insert(s, peer, text)) {
            return false;
        }
        sqlite3_bind_text(entry, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        const bool done = sqlite3_step(entry) == SQLITE_DONE;
        sqlite3_reset(entry);
        return done && Exec("COMMIT");
    }

    // Every row of a reading statement whose columns start with HISTORY_COLUMNS, each column
    // read as its type; how many rows.
    static int ReadAll(sqlite3_stmt* s)
    {
        int rows = 0;
        std::size_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER:
                    bytes += static_cast<std::size_t>(sqlite3_column_int64(s, c) & 1);
                    break;
                case SQLITE_BLOB:
                    bytes += std::string(static_cast<const char*>(sqlite3_column_blob(s, c)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(s, c)))
                                 .size();
                    break;
                case SQLITE_TEXT:
                    bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(s, c)))
                                 .size();
                    break;
                default:
                    break;
                }
            }
            ++rows;
        }
        sqlite3_reset(s);
        benchmark::DoNotOptimize(bytes);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
    std::vector<sqlite3_stmt*> statements_;
};

// Fills the file through the C API, many rows a transaction: the file, not its making, is
// what is measured.
bool Fill(Bare& file, int count, const std::function<std::int32_t(int)>& peerOf, Words& words)
{
    sqlite3_stmt* insert = file.Prepare(HistorySql::INSERT);
    for (int n = 0; n < count && file.Ok(); n += 20000) {
        file.Exec("BEGIN");
        for (int k = n; k < std::min(count, n + 20000); ++k) {
            if (!file.Insert(insert, peerOf(k), words.Sentence())) {
                return false;
            }
        }
        // The index catches up as the store's commits do.
        file.Exec(HistorySql::INDEX_NEW);
        file.Exec(HistorySql::MARK_INDEXED);
        file.Exec("COMMIT");
    }
    return file.Ok();
}

void BM_Append(benchmark::State& state)
{
    for (auto _ : state) {
        Words words;
        std::vector<std::string> texts;
        for (int n = 0; n < 4000; ++n) {
            texts.push_back(words.Sentence());
        }
        HistoryStore store(1);
        Bare bare(2);
        sqlite3_stmt* insert = bare.Prepare(HistorySql::INSERT);
        sqlite3_stmt* entry =
            bare.Prepare("INSERT INTO messages_fts (rowid, shown) VALUES (last_insert_rowid(), ?)");
        if (!store.IsOpen() || !bare.Ok()) {
            state.SkipWithError("a history file did not open");
            return;
        }
        std::vector<HistoryEntry> messages;
        for (const std::string& t : texts) {
            messages.push_back(Message(1000, t));
        }
        std::size_t a = 0;
        std::size_t b = 0;
        bool failed = false;
        const Pair p = Alternate(
            500, [&] { failed |= store.Append(messages[a++ % messages.size()]) == 0; },
            [&] { failed |= !bare.InsertIndexed(insert, entry, 1000, texts[b++ % texts.size()]); });
        if (failed) {
            state.SkipWithError("a message was not written");
            return;
        }
        state.SetIterationTime(p.store);
        Row("history, storing one message with its full-text entry (a transaction each, WAL, "
            "synchronous NORMAL)",
            p, APPEND_TARGET, "us", 1e6);
    }
}

void BM_Page(benchmark::State& state)
{
    for (auto _ : state) {
        constexpr std::int32_t LONG = 1000;
        constexpr std::int32_t SHORT = 2000;
        Words words;
        {
            // The short conversation's 100 messages spread over the long one's 100 000.
            Bare file(3);
            if (!Fill(
                    file, 100100, [](int n) { return n % 1001 == 500 ? SHORT : LONG; }, words)) {
                state.SkipWithError("the history file was not filled");
                return;
            }
        }
        HistoryStore store(3);
        if (store.Count(LONG) != 100000 || store.Count(SHORT) != 100) {
            state.SkipWithError("the conversations are not the size they should be");
            return;
        }
        std::size_t rows = 0;
        const Pair p = Alternate(
            200, [&] { rows += store.Page(LONG, 0, 50).size(); },
            [&] { rows += store.Page(SHORT, 0, 50).size(); });
        if (rows != 2u * 50 * 200 * (ROUNDS + 1)) {
            state.SkipWithError("a page came back short");
            return;
        }
        state.SetIterationTime(p.store);
        Row("history, newest page of 50, a conversation of 100 000 messages against one of 100 "
            "in the same file",
            p, PAGE_TARGET, "us", 1e6, "");
    }
}

void BM_Search(benchmark::State& state)
{
    for (auto _ : state) {
        Words words;
        Bare file(4);
        if (!Fill(
                file, 1000000, [](int n) { return 1000 + n % 200; }, words)) {
            state.SkipWithError("the history file was not filled");
            return;
        }
        HistoryStore store(4);
        sqlite3_stmt* search = file.Prepare(HistorySql::SEARCH);
        if (!store.IsOpen() || !file.Ok()) {
            state.SkipWithError("the history file did not open");
            return;
        }
        struct Query
        {
            const char* what;
            std::string words;
        };
        // By rank in the vocabulary: the commonest word (in most messages), one in a few
        // hundredths of them, one in a few thousandths, and two that meet in fewer still.
        const Query queries[] = {
            {"a common word", words.At(0)},
            {"an uncommon word", words.At(60)},
            {"a rare word", words.At(3000)},
            {"two words", words.At(30) + " " + words.At(400)},
        };
        for (const Query& q : queries) {
            const QString typed = QString::fromStdString(q.words);
            // The statement the store runs, with the words as the store quotes them.
            std::string quoted;
            for (const QString& w : typed.split(QLatin1Char(' '))) {
                quoted += (quoted.empty() ? "\"" : " \"") + w.toStdString() + "\"";
            }
            std::size_t storeHits = 0;
            int bareHits = 0;
            const Pair p = Alternate(
                SEARCHES, [&] { storeHits += store.Search(typed, 50).size(); },
                [&] {
                    sqlite3_bind_text(search, 1, quoted.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_int(search, 2, 50);
                    bareHits += Bare::ReadAll(search);
                });
            if (storeHits != static_cast<std::size_t>(bareHits) || storeHits == 0) {
                state.SkipWithError("the store and the bare query found different hits");
                return;
            }
            std::printf("search \"%s\": %zu hits a call\n", q.words.c_str(),
                        storeHits / (SEARCHES * (ROUNDS + 1)));
            const std::string workload =
                "history, search over 1 000 000 messages, " + std::string(q.what);
            Row(workload.c_str(), p, SEARCH_TARGET, "us", 1e6);
            state.SetIterationTime(p.store);
        }
    }
}

// The unread counts read at login: 200 000 unread messages of 50 peers against one of each of
// the same peers; and, for scale, counting them over the rows as the file once had to.
void BM_Unread(benchmark::State& state)
{
    for (auto _ : state) {
        constexpr int PEERS = 50;
        Words words;
        {
            Bare many(5);
            Bare few(6);
            const auto peerOf = [](int n) { return 3000 + n % PEERS; };
            if (!Fill(many, 200000, peerOf, words) || !Fill(few, PEERS, peerOf, words)) {
                state.SkipWithError("the history files were not filled");
                return;
            }
        }
        HistoryStore manyStore(5);
        HistoryStore fewStore(6);
        const auto unread = manyStore.Unread();
        if (unread.size() != PEERS || unread.front().second != 200000 / PEERS ||
            fewStore.Unread().size() != PEERS) {
            state.SkipWithError("the unread counts are not what was written");
            return;
        }
        std::size_t peers = 0;
        const Pair p = Alternate(
            200, [&] { peers += manyStore.Unread().size(); },
            [&] { peers += fewStore.Unread().size(); });
        benchmark::DoNotOptimize(peers);
        Bare file(5);
        sqlite3_stmt* overRows = file.Prepare("SELECT peer, COUNT(*) FROM messages WHERE unread = 1"
                                              " GROUP BY peer ORDER BY peer");
        const double counted = Time(3, [&] { Bare::ReadAll(overRows); });
        std::printf("unread counted over the rows instead: %.1f ms\n", counted * 1e3);
        Row("history, unread counts at login, 200 000 unread messages of 50 peers against one "
            "of each",
            p, UNREAD_TARGET, "us", 1e6, "");
        state.SetIterationTime(p.store);
    }
}

BENCHMARK(BM_Append)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unread)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Every file in a folder of the run's own, never the user's history.
    QTemporaryDir data;
    if (!data.isValid()) {
        return 1;
    }
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
