// SPDX-License-Identifier: GPL-3.0-or-later
// For the crash test: appends messages to the history of the own UIN given, one after the
// other without end, and reports each one ("<id> <n>") only once Append has returned, so that
// everything reported must survive the process being killed at any moment after.
// With --lock instead of a peer: another process holding the history, its write lock taken
// ("locked" once it is) until its standard input ends.
#include "profile/HistoryStore.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int HoldLock(std::int32_t ownUin)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(HistoryStore::PathFor(ownUin));
    QSqlQuery query(db);
    if (!db.open() || !query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        std::printf("error %s\n", query.lastError().text().toUtf8().constData());
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: history_writer OWN_UIN PEER|--lock\n");
        return 2;
    }
    if (std::strcmp(argv[2], "--lock") == 0) {
        return HoldLock(std::atoi(argv[1]));
    }
    HistoryStore store(std::atoi(argv[1]));
    if (!store.IsOpen()) {
        std::printf("error %s\n", store.Error().toUtf8().constData());
        return 1;
    }
    for (int n = 0;; ++n) {
        HistoryEntry entry;
        entry.Peer = std::atoi(argv[2]);
        entry.MessageType = 1;
        entry.SentAt = QDateTime::currentDateTimeUtc();
        entry.Text = QByteArray("message \xE9\x80 ") + QByteArray::number(n);
        entry.Shown = QStringLiteral("message number%1 of the crash test").arg(n);
        entry.Unread = true;
        const std::int64_t id = store.Append(entry);
        if (id == 0) {
            std::printf("error %s\n", store.Error().toUtf8().constData());
            return 1;
        }
        std::printf("%lld %d\n", static_cast<long long>(id), n);
        std::fflush(stdout);
    }
}
