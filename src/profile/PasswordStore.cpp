// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile/PasswordStore.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLibrary>
#include <QStringList>
#include <qt6keychain/keychain.h>

namespace {

const char* const kService = "Quilvane ICQ";
const char* const kFreedesktopSecrets = "org.freedesktop.secrets";
const char* const kKWallet = "org.kde.kwalletd5";

// The bus daemon answers these itself; the bound only keeps a bus that stopped answering from
// holding up the Options dialog.
constexpr int kBusTimeoutMs = 2000;

// The reply's value, or nothing when the bus gave an error.
QVariant AskBus(const QDBusConnection& bus, const char* method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kBusTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().constFirst()
               : QVariant();
}

// Running now, or started by the bus on the first call.
bool OnBus(const QDBusConnection& bus, const QStringList& activatable, const char* name)
{
    const QString service = QString::fromLatin1(name);
    return activatable.contains(service) || AskBus(bus, "NameHasOwner", {service}).toBool();
}

template <typename JobType> JobType* NewJob(std::int32_t uin)
{
    auto* job = new JobType(QString::fromLatin1(kService));
    job->setKey(QString::number(uin));
    // QtKeychain's fallback is a plain file, the one place the password must never go.
    job->setInsecureFallback(false);
    return job;
}

// The job lives on the calling thread, so `finished` runs there; the job deletes itself after.
void Start(QKeychain::Job* job, std::function<void(const QKeychain::Job&)> finished)
{
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [finished = std::move(finished)](QKeychain::Job* done) { finished(*done); });
    job->start();
}

} // namespace

QString PasswordStore::UnavailableReason()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return QStringLiteral("No D-Bus session bus is running, so there is no secret service.");
    }
    const QStringList activatable = AskBus(bus, "ListActivatableNames", {}).toStringList();
    const bool secrets = OnBus(bus, activatable, kFreedesktopSecrets);
    // QtKeychain reaches the freedesktop service through libsecret, which it loads at run time.
    if (OnBus(bus, activatable, kKWallet) ||
        (secrets && QLibrary(QStringLiteral("secret-1"), 0).load())) {
        return {};
    }
    return secrets
               ? QStringLiteral("libsecret is not installed, so the secret service cannot be used.")
               : QStringLiteral("No secret service (such as GNOME Keyring or KWallet) is running.");
}

void PasswordStore::Read(std::int32_t uin, std::function<void(std::optional<QString>)> done)
{
    Start(NewJob<QKeychain::ReadPasswordJob>(uin),
          [done = std::move(done)](const QKeychain::Job& finished) {
              if (finished.error() != QKeychain::NoError) {
                  done(std::nullopt);
                  return;
              }
              done(static_cast<const QKeychain::ReadPasswordJob&>(finished).textData());
          });
}

void PasswordStore::Write(std::int32_t uin, const QString& password,
                          std::function<void(bool ok, QString error)> done)
{
    auto* job = NewJob<QKeychain::WritePasswordJob>(uin);
    job->setTextData(password);
    Start(job, [done = std::move(done)](const QKeychain::Job& finished) {
        const bool ok = finished.error() == QKeychain::NoError;
        done(ok, ok ? QString() : finished.errorString());
    });
}

void PasswordStore::Remove(std::int32_t uin, std::function<void(bool ok)> done)
{
    Start(NewJob<QKeychain::DeletePasswordJob>(uin),
          [done = std::move(done)](const QKeychain::Job& finished) {
              done(finished.error() == QKeychain::NoError ||
                   finished.error() == QKeychain::EntryNotFound);
          });
}
