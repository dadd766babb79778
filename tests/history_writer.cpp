// SPDX-License-Identifier: GPL-3.0-or-later
// For the crash test: appends messages to the history of the own UIN given, one after the
// other without end, and reports each one ("<id> <n>") only once Append has returned, so that
// everything reported must survive the process being killed at any moment after.
#include "profile/HistoryStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: history_writer OWN_UIN PEER\n");
        return 2;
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
