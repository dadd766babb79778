// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerMetrics.h"

#include <QString>

#include <chrono>

namespace icq5d {

void DurationHistogram::observe(Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::size_t i = 0;
    while (i < BOUNDS.size() && seconds > BOUNDS[i]) {
        ++i;
    }
    ++buckets_[i];
    ++count_;
    sum_ += elapsed;
}

std::uint64_t DurationHistogram::cumulative(std::size_t i) const
{
    std::uint64_t total = 0;
    for (std::size_t k = 0; k <= i && k < buckets_.size(); ++k) {
        total += buckets_[k];
    }
    return total;
}

double DurationHistogram::sumSeconds() const
{
    return std::chrono::duration<double>(sum_).count();
}

namespace {

class Exposition
{
public:
    void family(const char* name, const char* type, const char* help)
    {
        text_ += QStringLiteral("# HELP icq5d_%1 %2\n# TYPE icq5d_%1 %3\n")
                     .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    template <typename Number>
    void sample(const char* name, Number value, const QString& labels = {})
    {
        text_ += QStringLiteral("icq5d_%1%2 %3\n")
                     .arg(QLatin1String(name), labels.isEmpty() ? QString() : u'{' + labels + u'}')
                     .arg(value);
    }
    void histogram(const char* name, const char* help, const DurationHistogram& h)
    {
        family(name, "histogram", help);
        const QString bucket = QLatin1String(name) + QLatin1String("_bucket");
        const QByteArray bucketName = bucket.toLatin1();
        for (std::size_t i = 0; i < DurationHistogram::BOUNDS.size(); ++i) {
            sample(bucketName.constData(), h.cumulative(i),
                   QStringLiteral("le=\"%1\"").arg(DurationHistogram::BOUNDS[i]));
        }
        sample(bucketName.constData(), h.count(), QStringLiteral("le=\"+Inf\""));
        sample((QLatin1String(name) + QLatin1String("_sum")).toLatin1().constData(),
               h.sumSeconds());
        sample((QLatin1String(name) + QLatin1String("_count")).toLatin1().constData(), h.count());
    }
    QByteArray bytes() const { return text_.toUtf8(); }

private:
    QString text_;
};

QString reason(const char* value)
{
    return QStringLiteral("reason=\"%1\"").arg(QLatin1String(value));
}

} // namespace

QByteArray PrometheusText(const ServerMetrics& m, const ServerGauges& g)
{
    Exposition out;
    out.family("sessions_online", "gauge", "Sessions logged in now.");
    out.sample("sessions_online", static_cast<qulonglong>(g.sessionsOnline));
    out.family("logins_total", "counter", "Logins whose password checked out.");
    out.sample("logins_total", static_cast<qulonglong>(m.logins));
    out.family("login_failures_total", "counter", "Logins refused, by the answer's reason.");
    const char* failures[LOGIN_FAILURES] = {"wrong_password", "unknown_uin", "try_again"};
    for (std::size_t i = 0; i < LOGIN_FAILURES; ++i) {
        out.sample("login_failures_total", static_cast<qulonglong>(m.loginFailures[i]),
                   reason(failures[i]));
    }
    out.family("messages_relayed_total", "counter",
               "Messages sent on to a receiver who was online, echo answers included.");
    out.sample("messages_relayed_total", static_cast<qulonglong>(m.messagesRelayed));
    out.family("messages_stored_offline_total", "counter",
               "Messages put in the offline table for a later login.");
    out.sample("messages_stored_offline_total", static_cast<qulonglong>(m.messagesStoredOffline));
    out.family("journal_messages", "gauge",
               "Relayed messages in the delivery journal, not yet confirmed by their receiver.");
    if (g.journalRows) {
        out.sample("journal_messages", static_cast<qlonglong>(*g.journalRows));
    }
    out.family("datagrams_dropped_total", "counter",
               "Datagrams dropped without being acted on, by reason.");
    const char* drops[DROPPED_REASONS] = {"undecodable", "no_session", "foreign_session",
                                          "fault_loss"};
    for (std::size_t i = 0; i < DROPPED_REASONS; ++i) {
        out.sample("datagrams_dropped_total", static_cast<qulonglong>(m.dropped[i]),
                   reason(drops[i]));
    }
    out.histogram("commit_duration_seconds",
                  "Time to commit one batch's transaction to the database.", m.commits);
    out.histogram("sync_duration_seconds",
                  "Time to sync the database's write-ahead log to the disk.", m.syncs);
    return out.bytes();
}

} // namespace icq5d
