// SPDX-License-Identifier: GPL-3.0-or-later
// The remembered password against a real secret service. support/with-secret-service runs
// this binary with its own session bus and gnome-keyring-daemon, or with a bus and no keyring,
// or with no bus at all, and HOME and the XDG folders in a temporary folder.
#include "profile/PasswordStore.h"
#include "profile/Settings.h"
#include "ui/windows/frmUserPass.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmOptions.h"

#include "TestSeams.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>

// Failures name the strings; gtest has no printer of its own for them.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

QString Env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Skips, saying why, unless the wrapper made the set-up `mode` names: these cases never run
// against the bus and keyring of whoever runs the binary by hand.
void RequireSetUp(const char* mode)
{
    if (Env("QUILVANE_SECRET_SERVICE_MODE") != QLatin1String(mode)) {
        GTEST_SKIP() << "needs tests/support/with-secret-service in its " << mode
                     << " set-up, as ctest runs it";
    }
    if (!Env("QUILVANE_SECRET_SERVICE_UNAVAILABLE").isEmpty()) {
        GTEST_SKIP() << Env("QUILVANE_SECRET_SERVICE_UNAVAILABLE").toStdString();
    }
    ASSERT_TRUE(QDir::homePath().startsWith(Env("QUILVANE_SECRET_SERVICE_ROOT") + u'/'));
}

// Runs the event loop until the store calls back, and checks that it calls back on this
// thread and only after the call that started it has returned.
template <typename Result, typename Call> Result Await(Call call)
{
    std::optional<Result> result;
    QThread* const caller = QThread::currentThread();
    call([&](Result outcome) {
        EXPECT_EQ(QThread::currentThread(), caller);
        result = std::move(outcome);
    });
    EXPECT_FALSE(result.has_value()) << "called back before returning";
    while (!result) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return *result;
}

std::optional<QString> ReadNow(std::int32_t uin)
{
    return Await<std::optional<QString>>([&](auto done) { PasswordStore::Read(uin, done); });
}

struct Written
{
    bool Ok;
    QString Error;
};

Written WriteNow(std::int32_t uin, const QString& password)
{
    return Await<Written>([&](auto done) {
        PasswordStore::Write(uin, password, [done](bool ok, QString error) { done({ok, error}); });
    });
}

bool RemoveNow(std::int32_t uin)
{
    return Await<bool>([&](auto done) { PasswordStore::Remove(uin, done); });
}

// Every file under the temporary folder, but the keyring's own, that holds `secret` as
// UTF-8, UTF-16 or Base64.
QStringList FilesHolding(const QString& secret)
{
    const QString root = Env("QUILVANE_SECRET_SERVICE_ROOT");
    const QString keyrings = Env("XDG_DATA_HOME") + QStringLiteral("/keyrings/");
    const QByteArray utf8 = secret.toUtf8();
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    QStringList holding;
    QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (path.startsWith(keyrings) || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (bytes.contains(utf8) || bytes.contains(utf16) || bytes.contains(utf8.toBase64())) {
            holding << path;
        }
    }
    return holding;
}

// Collects what Qt and QtKeychain log while it lives.
class CapturedLog
{
public:
    CapturedLog() : previous_(qInstallMessageHandler(&CapturedLog::Handle)) { lines_.clear(); }
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    static bool Contains(const QString& text)
    {
        return std::any_of(lines_.cbegin(), lines_.cend(),
                           [&](const QString& line) { return line.contains(text); });
    }

private:
    static void Handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        lines_ << message;
    }
    static inline QStringList lines_;
    QtMessageHandler previous_;
};

class PasswordStoreWithService : public ::testing::Test
{
protected:
    void SetUp() override { RequireSetUp("service"); }
};

TEST_F(PasswordStoreWithService, ReadGivesBackWhatWasWritten)
{
    const struct
    {
        std::int32_t Uin;
        QString Password;
    } cases[] = {
        {1001, QStringLiteral("abc12345")},
        {1002, QStringLiteral("  spaced out & \"quoted\" = ; # \\ ")},
        {1003, QStringLiteral("p\u00e4ssw\u00f6rd \u043f\u0430\u0440\u043e\u043b\u044c \u2713")},
        {INT32_MAX, QStringLiteral("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Uin);
        const Written written = WriteNow(c.Uin, c.Password);
        ASSERT_TRUE(written.Ok) << written.Error.toStdString();
        EXPECT_TRUE(written.Error.isEmpty());
        EXPECT_EQ(ReadNow(c.Uin), c.Password);
    }
}

TEST_F(PasswordStoreWithService, SecondWriteReplacesTheFirst)
{
    ASSERT_TRUE(WriteNow(2001, QStringLiteral("first-one")).Ok);
    ASSERT_TRUE(WriteNow(2001, QStringLiteral("second")).Ok);
    EXPECT_EQ(ReadNow(2001), QStringLiteral("second"));
}

TEST_F(PasswordStoreWithService, RemoveLeavesNothingToRead)
{
    EXPECT_EQ(ReadNow(3001), std::nullopt) << "never written";
    ASSERT_TRUE(WriteNow(3001, QStringLiteral("to-go")).Ok);
    EXPECT_TRUE(RemoveNow(3001));
    EXPECT_EQ(ReadNow(3001), std::nullopt);
    EXPECT_TRUE(RemoveNow(3001)) << "removing what is not stored";
    ASSERT_TRUE(WriteNow(3001, QStringLiteral("back-again")).Ok);
    EXPECT_EQ(ReadNow(3001), QStringLiteral("back-again"));
}

TEST_F(PasswordStoreWithService, EachUinKeepsItsOwn)
{
    ASSERT_TRUE(WriteNow(4001, QStringLiteral("for-4001")).Ok);
    ASSERT_TRUE(WriteNow(40010, QStringLiteral("for-40010")).Ok);
    EXPECT_EQ(ReadNow(400), std::nullopt);
    EXPECT_EQ(ReadNow(4001), QStringLiteral("for-4001"));
    EXPECT_EQ(ReadNow(40010), QStringLiteral("for-40010"));
    ASSERT_TRUE(RemoveNow(4001));
    EXPECT_EQ(ReadNow(4001), std::nullopt);
    EXPECT_EQ(ReadNow(40010), QStringLiteral("for-40010"));
}

TEST_F(PasswordStoreWithService, IsAvailable)
{
    EXPECT_EQ(PasswordStore::UnavailableReason(), QString());
}

// The password goes to the keyring and nowhere else: no settings file, no fallback file, no
// log line, while the settings that say to remember it are saved beside it.
TEST_F(PasswordStoreWithService, PasswordIsInNoPlainFileOrLog)
{
    const QString password = QStringLiteral("Kq7-never-in-clear");
    // The search itself finds a password left in a plain file.
    const QString planted = Env("XDG_CONFIG_HOME") + QStringLiteral("/planted");
    {
        QFile file(planted);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[login]\npassword=" + password.toUtf8() + '\n');
    }
    EXPECT_EQ(FilesHolding(password), QStringList{planted});
    ASSERT_TRUE(QFile::remove(planted));

    CapturedLog log;
    Settings settings;
    settings.LastUin = 5001;
    settings.RememberPassword = true;
    ASSERT_TRUE(settings.Save());
    ASSERT_TRUE(WriteNow(5001, password).Ok);
    ASSERT_EQ(ReadNow(5001), password);
    ASSERT_TRUE(WriteNow(5001, password + QStringLiteral("-2")).Ok);
    ASSERT_TRUE(QFile::exists(Settings::FilePath()));
    EXPECT_EQ(FilesHolding(password), QStringList());
    EXPECT_FALSE(CapturedLog::Contains(password));
}

// The login dialog and Options as the user meets them: the password is remembered only when
// asked, offered at the next start, and forgotten when the user turns it off.
TEST_F(PasswordStoreWithService, TheLoginDialogRemembersThePasswordOnlyWhenAsked)
{
    TestSeams fakes;
    const QString password = QStringLiteral("Zx-remembered-6001");
    const auto logIn = [&](const QString& typed) {
        frmUserPass* dialog = OpenLoginDialog();
        dialog->UinBox()->setText(QStringLiteral("6001"));
        dialog->PasswordBox()->setText(typed);
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        delete frmICQMain::Instance();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    // Not asked: nothing is stored.
    logIn(password);
    QTest::qWait(200);
    EXPECT_EQ(ReadNow(6001), std::nullopt);

    Settings settings = Settings::Load();
    settings.RememberPassword = true;
    ASSERT_TRUE(settings.Save());
    logIn(password);
    ASSERT_TRUE(QTest::qWaitFor([] { return ReadNow(6001).has_value(); }, 10000));
    EXPECT_EQ(ReadNow(6001), password);

    // The next start offers it, once the secret service has answered.
    frmUserPass* dialog = OpenLoginDialog();
    EXPECT_EQ(dialog->UinBox()->text(), QStringLiteral("6001"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->PasswordBox()->text() == password; }, 10000));
    delete dialog;
    EXPECT_EQ(FilesHolding(password), QStringList());

    // Turned off in Options: the stored one goes.
    frmOptions::Open();
    frmOptions* options = frmOptions::Instance();
    ASSERT_NE(options, nullptr);
    auto* remember = options->findChild<QCheckBox*>(QStringLiteral("chkRememberPassword"));
    ASSERT_NE(remember, nullptr);
    ASSERT_TRUE(remember->isEnabled());
    EXPECT_TRUE(remember->isChecked());
    remember->setChecked(false);
    QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    EXPECT_FALSE(Settings::Load().RememberPassword);
    EXPECT_TRUE(QTest::qWaitFor([] { return !ReadNow(6001).has_value(); }, 10000));
}

// Without a secret service the store says why, and a write fails rather than landing in a
// plain file. ctest runs this once with a bus but no keyring and once with no bus.
TEST(PasswordStoreUnavailable, SaysWhyAndStoresNothing)
{
    const struct
    {
        const char* Mode;
        QString Why;
    } setUps[] = {
        {"no-keyring", QStringLiteral("No secret service")},
        {"no-bus", QStringLiteral("No D-Bus session bus")},
    };
    const auto setUp = std::find_if(std::begin(setUps), std::end(setUps), [](const auto& s) {
        return Env("QUILVANE_SECRET_SERVICE_MODE") == QLatin1String(s.Mode);
    });
    RequireSetUp(setUp == std::end(setUps) ? "no-keyring" : setUp->Mode);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const QString reason = PasswordStore::UnavailableReason();
    EXPECT_TRUE(reason.startsWith(setUp->Why)) << reason.toStdString();
    EXPECT_FALSE(reason.contains(u'\n'));

    const QString password = QStringLiteral("Zr4-nowhere-at-all");
    CapturedLog log;
    const Written written = WriteNow(6001, password);
    EXPECT_FALSE(written.Ok);
    EXPECT_FALSE(written.Error.isEmpty());
    EXPECT_EQ(ReadNow(6001), std::nullopt);
    EXPECT_FALSE(RemoveNow(6001));
    EXPECT_EQ(FilesHolding(password), QStringList());
    EXPECT_FALSE(CapturedLog::Contains(password));
}

} // namespace
