// SPDX-License-Identifier: GPL-3.0-or-later
// The Options dialog on the real widgets: what it shows, what OK writes to the settings file
// and hands to the session, what it refuses, and what Cancel leaves alone.
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"
#include "protocol/session/modDeclaration.h"
#include "ui/toolkit/UI_Client.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

// The settings file as text, read without QSettings: "section/key" to the value as written.
std::map<QString, QString> IniValues()
{
    // A missing file and an empty one both come back as an empty map, so a case that cares about
    // the difference asks QFileInfo::exists as well. The map is keyed by the full "section/key"
    // name, which lets a case compare the whole file at once; a key written twice under one
    // section would show its last value.
    std::map<QString, QString> values;
    QFile file(Settings::FilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return values;
    }
    QString section;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // The section stays in force for the lines after it until another header comes.
            // "[server]" has 8 characters, so mid(1, 6) gives "server", and a following
            // "port=4001" is stored as "server/port" with the value "4001".
            section = line.mid(1, line.size() - 2);
        } else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals > 0) {
            // The split is at the first equals sign, so a value may hold further ones. A line
            // without one, or with nothing before it, is skipped.
            values[section + QLatin1Char('/') + line.left(equals)] = line.mid(equals + 1);
        }
    }
    return values;
}

// Returns the raw bytes, with no text mode and no parsing, so a rewrite that changes just the
// order or the line ends shows too. A file that cannot be opened gives an empty array, the same as
// an empty file.
QByteArray FileBytes()
{
    QFile file(Settings::FilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString reason; // what the stand-in for the secret service check answers
// The dialog's hook is a plain function pointer, which a lambda with captures cannot become. The
// answer therefore sits in the variable above, where a case can change it between two openings.
QString StandInReason()
{
    return reason;
}

// Each test gets a fresh fixture, but the dialog, the main window, the reason hook and the code
// page in use live outside it, so what a test changes there has to be put back by TearDown or by
// the test itself. The usual path is Open, change the controls, click, then Closed.
class OptionsTest : public ::testing::Test
{
protected:
    // As on a desktop with a secret service; the case without one puts its own reason in.
    void SetUp() override
    {
        // An empty reason means the password can be kept, so the box is enabled whatever the
        // desktop running the tests offers.
        frmOptions::rememberPasswordUnavailableReason = [] { return QString(); };
    }

    void TearDown() override
    {
        // The hook is static and would carry over into the next test. The windows are deleted
        // here, while the fixture's members still exist, since those are destroyed after TearDown;
        // deleting a null instance does nothing.
        frmOptions::rememberPasswordUnavailableReason = realReason;
        delete frmOptions::Instance();
        delete frmICQMain::Instance();
        // No event loop runs in these tests, so objects given to deleteLater wait until their
        // deferred deletions are sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Opens the dialog and finds its controls; fatal when one is missing.
    void Open()
    {
        frmOptions::Open();
        dialog = frmOptions::Instance();
        ASSERT_NE(dialog, nullptr);
        // The controls are looked up again at each opening, because those of an earlier dialog are
        // gone once it is deleted. A test that opens several times must not keep its own copies
        // across Closed.
        host = dialog->findChild<QLineEdit*>(QStringLiteral("txtServerHost"));
        port = dialog->findChild<QLineEdit*>(QStringLiteral("txtServerPort"));
        remember = dialog->findChild<QCheckBox*>(QStringLiteral("chkRememberPassword"));
        rememberReason = dialog->findChild<QLabel*>(QStringLiteral("lblRememberPassword"));
        generated = dialog->findChild<QCheckBox*>(QStringLiteral("chkGeneratedContacts"));
        codePage = dialog->findChild<QComboBox*>(QStringLiteral("cboCodePage"));
        ok = dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"));
        cancel = dialog->findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        // The controls have different widget types, so the list needs its element type spelled out
        // for all of them to convert to it.
        for (const QWidget* control : std::initializer_list<const QWidget*>{
                 host, port, remember, rememberReason, generated, codePage, ok, cancel}) {
            ASSERT_NE(control, nullptr);
        }
    }

    // Replaces the whole text of both boxes without sending key events, so surrounding blanks and
    // bad characters reach the check behind OK exactly as given.
    void Type(const QString& typedHost, const QString& typedPort)
    {
        host->setText(typedHost);
        port->setText(typedPort);
    }

    // Closed at once, so the next opening makes a new one, and gone once Qt has run its
    // deferred deletions.
    bool Closed() const
    {
        // This half has to be read before the deletions run: afterwards the pointer is null for a
        // dialog that closed late as well as for one that closed at once. A dialog still waiting
        // for deletion passes here as long as it is hidden and no longer the instance.
        const bool closed =
            frmOptions::Instance() == nullptr && (dialog.isNull() || !dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QPointer clears itself when its object is destroyed, so a null here proves the dialog
        // was really deleted and not just hidden.
        return closed && dialog.isNull();
    }

    TestSeams fake;
    QString (*const realReason)() = frmOptions::rememberPasswordUnavailableReason;
    // Guarded because the dialog deletes itself on closing; the plain control pointers below are
    // valid just as long as this one is not null.
    QPointer<frmOptions> dialog;
    QLineEdit* host = nullptr;
    QLineEdit* port = nullptr;
    QCheckBox* remember = nullptr;
    QLabel* rememberReason = nullptr;
    QCheckBox* generated = nullptr;
    QComboBox* codePage = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

// Each case compares the controls with a Settings object: a default one when there is no file, so
// the defaults are not repeated here, and the saved one otherwise.
TEST_F(OptionsTest, OpensShowingTheSavedSettings)
{
    Settings saved;
    saved.ServerHost = QStringLiteral("icq.example.org");
    saved.ServerPort = 4001;
    saved.RememberPassword = true;
    saved.ShowGeneratedContacts = false;
    saved.DebugWindowAtStart = false;
    saved.KeepOnlineInTray = true;
    struct Case
    {
        const char* name;
        bool writeFile;
        Settings expected;
    };
    const Case cases[] = {{"no settings file yet", false, Settings()},
                          {"saved settings", true, saved}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTestProfile();
        if (c.writeFile) {
            ASSERT_TRUE(c.expected.Save());
        }
        Open();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Options"));
        EXPECT_EQ(host->text(), c.expected.ServerHost);
        EXPECT_EQ(port->text(), QString::number(c.expected.ServerPort));
        EXPECT_EQ(remember->isChecked(), c.expected.RememberPassword);
        EXPECT_TRUE(remember->isEnabled());
        EXPECT_FALSE(rememberReason->isVisible());
        EXPECT_EQ(generated->isChecked(), c.expected.ShowGeneratedContacts);
        EXPECT_EQ(
            dialog->findChild<QCheckBox*>(QStringLiteral("chkDebugWindowAtStart"))->isChecked(),
            c.expected.DebugWindowAtStart);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblNextLogin"))->text(),
                  QStringLiteral("The server and Remember password take effect at the next "
                                 "login, the debug window at the next start; the other options "
                                 "at once."));
        // Opening again leaves the open one as it is, typing included.
        host->setText(QStringLiteral("typed.example"));
        // The instance must be the same object and must not reload the saved host over the typed
        // one. Cancel then drops that text, so the next case starts from the file alone.
        frmOptions::Open();
        EXPECT_EQ(frmOptions::Instance(), dialog.data());
        EXPECT_EQ(host->text(), QStringLiteral("typed.example"));
        cancel->click();
        ASSERT_TRUE(Closed());
    }
    EXPECT_TRUE(fake.boxes.empty());
}

// Follows the values through three places: the loaded Settings, the text of the file, and the
// session, which takes them at the next login.
TEST_F(OptionsTest, OkSavesWhatWasTypedAndHandsItToTheNextLogin)
{
    struct Case
    {
        QString host;
        QString port;
        bool remember;
        bool generated;
        QString savedHost; // blanks around the typed text dropped
        std::uint16_t savedPort;
    };
    // The ports include both ends of the allowed range, 1 and 65535. Blanks around a number are
    // dropped and leading zeros carry no meaning: " 1 " is saved as 1 and "04000" as 4000.
    const Case cases[] = {
        {QStringLiteral("icq.example.org"), QStringLiteral("4001"), true, false,
         QStringLiteral("icq.example.org"), 4001},
        {QStringLiteral("192.0.2.7"), QStringLiteral("65535"), false, true,
         QStringLiteral("192.0.2.7"), 65535},
        {QStringLiteral("  srv-1_b.lan "), QStringLiteral(" 1 "), true, true,
         QStringLiteral("srv-1_b.lan"), 1},
        {QStringLiteral("a"), QStringLiteral("04000"), false, false, QStringLiteral("a"), 4000},
    };
    Settings before;
    // OK rewrites the file, so a field without a control in the dialog has to survive the round
    // trip. This one must still be 2001 afterwards.
    before.LastUin = 2001; // written by the login dialog, not by Options
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        ClearTestProfile();
        ASSERT_TRUE(before.Save());
        // A host and port that no case types, so it shows whether the session still has its old
        // server or has taken the new one.
        Live().ServerHost = QStringLiteral("session.before");
        Live().ServerPort = 999;
        Open();
        Type(c.host, c.port);
        remember->setChecked(c.remember);
        generated->setChecked(c.generated);
        ok->click();

        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_TRUE(Closed());
        const Settings loaded = Settings::Load();
        EXPECT_EQ(loaded.ServerHost, c.savedHost);
        EXPECT_EQ(loaded.ServerPort, c.savedPort);
        EXPECT_EQ(loaded.RememberPassword, c.remember);
        EXPECT_EQ(loaded.ShowGeneratedContacts, c.generated);
        EXPECT_EQ(loaded.LastUin, 2001);
        // The full content is compared, so an unexpected extra key fails as surely as a missing
        // one. The code page and the two window options are absent because they stand at their
        // defaults.
        const std::map<QString, QString> expected = {
            {QStringLiteral("server/host"), c.savedHost},
            {QStringLiteral("server/port"), QString::number(c.savedPort)},
            {QStringLiteral("login/lastUin"), QStringLiteral("2001")},
            {QStringLiteral("login/rememberPassword"),
             c.remember ? QStringLiteral("true") : QStringLiteral("false")},
            {QStringLiteral("contacts/showGenerated"),
             c.generated ? QStringLiteral("true") : QStringLiteral("false")},
            // The message options, untouched here, as a fresh profile has them.
            {QStringLiteral("messages/toConversation"), QStringLiteral("false")},
            {QStringLiteral("notify/alertWindow"), QStringLiteral("true")},
            {QStringLiteral("notify/boldUnread"), QStringLiteral("true")},
            {QStringLiteral("notify/desktop"), QStringLiteral("true")},
            {QStringLiteral("notify/trayIcon"), QStringLiteral("true")},
        };
        EXPECT_EQ(IniValues(), expected);

        // The running session keeps its server until the next login takes the new one.
        EXPECT_EQ(Live().ServerHost, QStringLiteral("session.before"));
        // Stands for the next login: the saved server was waiting since OK, and this call moves it
        // into the session.
        ApplySettingsAtLogin();
        EXPECT_EQ(Live().ServerHost, c.savedHost);
        EXPECT_EQ(Live().ServerPort, c.savedPort);
    }
}

// A profile that never changed a window option keeps a file as the first version's.
TEST_F(OptionsTest, WindowOptionsAreWrittenOnlyAwayFromTheirDefault)
{
    // Pairs a check box with its key in the file and, through a member pointer, its field in
    // Settings, so one loop body serves both options.
    struct Case
    {
        const char* box;
        const char* key;
        bool Settings::*field;
    };
    const Case cases[] = {
        {"chkDebugWindowAtStart", "debug/windowAtStart", &Settings::DebugWindowAtStart},
        {"chkKeepOnlineInTray", "notify/keepOnlineInTray", &Settings::KeepOnlineInTray},
    };
    for (const Case& c : cases) {
        // Taken from a default Settings, so the test holds for an option that starts on as well as
        // for one that starts off.
        const bool byDefault = Settings().*c.field;
        // The profile is not cleared between the steps, so each OK works on the file of the one
        // before. With a default of off, the first step writes the key as true, the second must
        // remove it again, and the third must bring it back.
        for (const bool on : {!byDefault, byDefault, !byDefault}) {
            SCOPED_TRACE(std::string(c.key) + (on ? " on" : " off"));
            Open();
            auto* box = dialog->findChild<QCheckBox*>(QLatin1String(c.box));
            ASSERT_NE(box, nullptr);
            box->setChecked(on);
            ok->click();
            ASSERT_TRUE(Closed());
            // With the key absent, loading has to fall back to the default, so the value is right
            // in all three steps.
            EXPECT_EQ(Settings::Load().*c.field, on);
            const std::map<QString, QString> values = IniValues();
            const auto written = values.find(QLatin1String(c.key));
            if (on == byDefault) {
                EXPECT_EQ(written, values.end());
            } else {
                ASSERT_NE(written, values.end());
                EXPECT_EQ(written->second, on ? QStringLiteral("true") : QStringLiteral("false"));
            }
        }
    }
}

// Covers the row shown for each saved page, and that OK puts the chosen page to use without a
// login in between, unlike the server.
TEST_F(OptionsTest, CodePageShowsTheSavedOneAndOkUsesItAtOnce)
{
    struct Case
    {
        const char* saved; // nullptr: no settings file
        int shown;         // the row shown on opening
        int chosen;        // the row chosen before OK
        const char* used;
    };
    // Row 0 is windows-1252, the default, and is what shows when there is no file. The case from
    // row 3 to row 3 leaves the list as it was, yet OK must still put ISO-8859-2 to use.
    const Case cases[] = {
        {nullptr, 0, 1, "windows-1251"},    {"windows-1251", 1, 2, "KOI8-R"},
        {"KOI8-R", 2, 3, "ISO-8859-2"},     {"ISO-8859-2", 3, 0, "windows-1252"},
        {"ISO-8859-2", 3, 3, "ISO-8859-2"}, {"ISO-8859-2", 3, 4, "UTF-8"},
        {"UTF-8", 4, 0, "windows-1252"},
    };
    const QStringList captions = {
        QStringLiteral("Windows-1252 (Western European)"),
        QStringLiteral("Windows-1251 (Cyrillic)"),
        QStringLiteral("KOI8-R (Cyrillic)"),
        QStringLiteral("ISO-8859-2 (Central European)"),
        QStringLiteral("UTF-8 (Unicode, any character)"),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved == nullptr ? "no file" : c.saved);
        ClearTestProfile();
        if (c.saved != nullptr) {
            Settings saved;
            saved.PeerCodePage = QString::fromLatin1(c.saved);
            ASSERT_TRUE(saved.Save());
        }
        Open();
        QStringList shownCaptions;
        for (int row = 0; row < codePage->count(); ++row) {
            shownCaptions << codePage->itemText(row);
        }
        // The order matters as well as the wording, since the cases name the pages by row number.
        EXPECT_EQ(shownCaptions, captions);
        EXPECT_EQ(codePage->currentIndex(), c.shown);
        EXPECT_EQ(codePage->accessibleName(), QStringLiteral("Code page"));
        EXPECT_TRUE(codePage->isVisibleTo(dialog));
        codePage->setCurrentIndex(c.chosen);
        ok->click();
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_TRUE(Closed());
        EXPECT_EQ(PeerCodePage(), QString::fromLatin1(c.used)); // before any login
        EXPECT_EQ(Settings::Load().PeerCodePage, QString::fromLatin1(c.used));
        const std::map<QString, QString> values = IniValues();
        const auto written = values.find(QStringLiteral("peers/codePage"));
        // Going back to the default has to take the key out of the file: the ISO-8859-2 case that
        // chooses row 0 starts with the key present and must end without it.
        if (c.chosen == 0) {
            EXPECT_EQ(written, values.end()); // the default is not written
        } else {
            ASSERT_NE(written, values.end());
            EXPECT_EQ(written->second, QString::fromLatin1(c.used));
        }
    }
}

// Turning the option off leaves the open contact tree as it is at OK; the generated contacts go
// when the login settings are applied, and the saved contact stays.
TEST_F(OptionsTest, GeneratedContactsLeaveTheTreeAtTheNextLogin)
{
    Live().Session.Uin = 4711;
    OpenSavedContacts(4711);
    OpenMainWindow();
    AddSavedContact(555, QStringLiteral("Bob"));
    QTreeWidget* tree = frmICQMain::Instance()->ContactTree();
    const int generatedCount = static_cast<int>(Live().ContactList.size());
    // The tree holds the generated contacts plus the saved one, Bob, who is not counted in
    // ContactList. This has to hold first, or the drop to a single row below would prove nothing.
    ASSERT_EQ(tree->topLevelItemCount(), generatedCount + 1);
    Open();
    generated->setChecked(false);
    ok->click();
    ASSERT_TRUE(Closed());
    EXPECT_EQ(tree->topLevelItemCount(), generatedCount + 1);
    ApplySettingsAtLogin();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Bob"));
}

TEST_F(OptionsTest, EnterInABoxIsOk)
{
    Open();
    host->setText(QStringLiteral("enter.example"));
    // A real key event to the host box, so the test covers the way from the box to the dialog's OK
    // and not just the button's own click.
    QTest::keyClick(host, Qt::Key_Return);
    EXPECT_TRUE(Closed());
    EXPECT_EQ(Settings::Load().ServerHost, QStringLiteral("enter.example"));
}

TEST_F(OptionsTest, BadHostOrPortIsRefusedWithTheReasonAndKept)
{
    // The rule is the shared tail of two prompts, the one for an empty host and the one for a bad
    // host, so a change of its wording is made once here.
    const QString hostRule =
        QStringLiteral("a host name such as icq.example.org or a dotted address such as "
                       "192.0.2.7: letters, digits, dots, hyphens and underscores, starting and "
                       "ending with a letter or digit, at most 253 characters.");
    const QString portRule = QStringLiteral("a port is a whole number from 1 to 65535.");
    const auto notAHost = [&](const QString& quoted) {
        return quoted + QStringLiteral(" is not a server host: the host is ") + hostRule;
    };
    const auto notAPort = [&](const QString& quoted) {
        return quoted + QStringLiteral(" is not a port: ") + portRule;
    };
    const QString emptyHost = QStringLiteral("The server host is empty: type ") + hostRule;
    const QString goodPort = QStringLiteral("4000");
    const QString goodHost = QStringLiteral("localhost");
    struct Case
    {
        QString host;
        QString port;
        QString prompt;
    };
    // Blanks alone count as empty, since they are dropped before the check. The long host has 254
    // characters, one over the limit, and 0 and 65536 lie one step outside the port range. "40 00"
    // and "4000x" must be refused whole, not read as the number they begin with.
    const Case cases[] = {
        {QString(), goodPort, emptyHost},
        {QStringLiteral("   "), goodPort, emptyHost},
        {QStringLiteral("two words"), goodPort, notAHost(QStringLiteral("\"two words\""))},
        {QStringLiteral("host/path"), goodPort, notAHost(QStringLiteral("\"host/path\""))},
        {QStringLiteral("http://host"), goodPort, notAHost(QStringLiteral("\"http://host\""))},
        {QStringLiteral("-host"), goodPort, notAHost(QStringLiteral("\"-host\""))},
        {QStringLiteral("host."), goodPort, notAHost(QStringLiteral("\"host.\""))},
        {QStringLiteral("::1"), goodPort, notAHost(QStringLiteral("\"::1\""))},
        {QString::fromUtf8("h\u00E9st"), goodPort, notAHost(QString::fromUtf8("\"h\u00E9st\""))},
        // A pasted wall of text is quoted by its start only.
        {QString(254, QLatin1Char('a')), goodPort,
         notAHost(QStringLiteral("\"aaaaaaaaaaaaaaaaaaaaaaaa\u2026\" (254 characters)"))},
        // The host is checked first: both wrong names the host.
        {QStringLiteral("a b"), QStringLiteral("0"), notAHost(QStringLiteral("\"a b\""))},
        {goodHost, QString(), QStringLiteral("The server port is empty: ") + portRule},
        {goodHost, QStringLiteral("0"), notAPort(QStringLiteral("\"0\""))},
        {goodHost, QStringLiteral("65536"), notAPort(QStringLiteral("\"65536\""))},
        {goodHost, QStringLiteral("-1"), notAPort(QStringLiteral("\"-1\""))},
        {goodHost, QStringLiteral("40 00"), notAPort(QStringLiteral("\"40 00\""))},
        {goodHost, QStringLiteral("4000x"), notAPort(QStringLiteral("\"4000x\""))},
    };
    // One dialog serves all the cases, so each refusal also shows that the one before left it
    // usable. The two check boxes are set once and must keep their state to the end.
    Open();
    remember->setChecked(true);
    generated->setChecked(false);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.host + QLatin1Char('|') + c.port).toStdString());
        // Cleared for each case so that exactly one box can be demanded: one refusal, one message.
        fake.boxes.clear();
        Type(c.host, c.port);
        ok->click();
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].prompt, c.prompt);
        EXPECT_TRUE(fake.boxes[0].warningIcon);
        // Nothing saved, nothing lost: the dialog stays with every box as typed.
        EXPECT_EQ(frmOptions::Instance(), dialog.data());
        EXPECT_TRUE(dialog->isVisible());
        // The text must stay as typed, not trimmed: three blanks are still three blanks after the
        // refusal.
        EXPECT_EQ(host->text(), c.host);
        EXPECT_EQ(port->text(), c.port);
        EXPECT_TRUE(remember->isChecked());
        EXPECT_FALSE(generated->isChecked());
        // The profile has had no file since the test began, so one existing here would mean that a
        // refused OK had saved something.
        EXPECT_FALSE(QFileInfo::exists(Settings::FilePath()));
    }
    // Corrected, the same dialog saves.
    fake.boxes.clear();
    Type(QStringLiteral("fixed.example"), QStringLiteral("4002"));
    ok->click();
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_TRUE(Closed());
    EXPECT_EQ(Settings::Load().ServerHost, QStringLiteral("fixed.example"));
    EXPECT_EQ(Settings::Load().ServerPort, 4002);
}

TEST_F(OptionsTest, CancelEscapeAndCloseSaveNothing)
{
    struct Case
    {
        const char* name;
        std::function<void()> leave;
    };
    // The actions read the fixture's pointers when they run, not when the table is built. That is
    // why the table can be made before the first Open and reused for each new dialog.
    const Case cases[] = {
        {"Cancel", [this] { cancel->click(); }},
        {"Esc", [this] { QTest::keyClick(host, Qt::Key_Escape); }},
        {"the window's close button", [this] { dialog->close(); }},
    };
    // Leaving must neither create a file where there was none nor touch one that exists, so each
    // way out is tried over both.
    for (const bool fileBefore : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fileBefore ? " over a file" : " with no file"));
            ClearTestProfile();
            if (fileBefore) {
                Settings saved;
                saved.ServerHost = QStringLiteral("kept.example");
                saved.LastUin = 2001;
                ASSERT_TRUE(saved.Save());
            }
            const QByteArray bytes = FileBytes();
            Live().ServerHost = QStringLiteral("session.before");
            Open();
            // The controls are moved away from what they showed, so that a value saved by mistake
            // would differ from the one before.
            Type(QStringLiteral("changed.example"), QStringLiteral("4444"));
            remember->setChecked(!remember->isChecked());
            generated->setChecked(!generated->isChecked());
            // Row 2 is KOI8-R; had it been put to use, the code page check below would not find
            // windows-1252.
            codePage->setCurrentIndex(2);
            c.leave();
            EXPECT_TRUE(Closed());
            // Existence is checked apart from the bytes, because a missing file and an empty one
            // read the same through FileBytes.
            EXPECT_EQ(QFileInfo::exists(Settings::FilePath()), fileBefore);
            EXPECT_EQ(FileBytes(), bytes);
            EXPECT_EQ(PeerCodePage(), QStringLiteral("windows-1252"));
            ApplySettingsAtLogin(); // nothing waits for it
            EXPECT_EQ(Live().ServerHost, QStringLiteral("session.before"));
        }
    }
    EXPECT_TRUE(fake.boxes.empty());
}

// A failed save must change neither the session nor the code page in use, and must keep the typed
// text so that OK can simply be tried again.
TEST_F(OptionsTest, FileThatCannotBeWrittenIsSaidAndTheDialogStays)
{
    const QString path = Settings::FilePath();
    const QString folder = QFileInfo(path).absolutePath();
    struct Case
    {
        const char* name;
        std::function<void()> block; // as root, permissions would not stop the write
        QString reason;
    };
    // The two obstacles stop the save at different steps, and each has its own reason in the
    // prompt: a plain file in the folder's place stops the folder from being created, and a folder
    // at the file's path stops the file from being opened.
    const Case cases[] = {
        {"a file where the folder goes",
         [folder] {
             // The parent folder has to exist before the blocking file can be made in it. The file
             // is closed when the lambda ends and stays on disk as the obstacle.
             QDir().mkpath(QFileInfo(folder).absolutePath());
             QFile blocker(folder);
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         QStringLiteral("cannot create the folder of ") + path},
        {"a folder where the file goes", [path] { ASSERT_TRUE(QDir().mkpath(path)); },
         QStringLiteral("cannot write ") + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTestProfile();
        // Removes a plain file standing at the folder's path, such as the blocker; where a real
        // folder stands there, the call fails and changes nothing.
        QFile::remove(folder);
        c.block();
        fake.boxes.clear();
        Live().ServerHost = QStringLiteral("session.before");
        Open();
        Type(QStringLiteral("unsaved.example"), QStringLiteral("4003"));
        // Found by its data, the code page name, so this does not depend on the order of the rows.
        codePage->setCurrentIndex(codePage->findData(QStringLiteral("KOI8-R")));
        ok->click();
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].prompt,
                  QStringLiteral("The options could not be saved: ") + c.reason + QLatin1Char('.'));
        EXPECT_TRUE(fake.boxes[0].warningIcon);
        EXPECT_EQ(frmOptions::Instance(), dialog.data());
        EXPECT_EQ(host->text(), QStringLiteral("unsaved.example"));
        EXPECT_EQ(port->text(), QStringLiteral("4003"));
        ApplySettingsAtLogin(); // a failed save hands the session nothing
        EXPECT_EQ(Live().ServerHost, QStringLiteral("session.before"));
        EXPECT_EQ(PeerCodePage(), QStringLiteral("windows-1252"));

        // Once the way is clear, OK in the same dialog saves.
        ClearTestProfile();
        QFile::remove(folder);
        fake.boxes.clear();
        // Nothing is typed again: the host and code page saved below are the ones the failed
        // attempt left in the dialog.
        ok->click();
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_TRUE(Closed());
        EXPECT_EQ(Settings::Load().ServerHost, QStringLiteral("unsaved.example"));
        EXPECT_EQ(PeerCodePage(), QStringLiteral("KOI8-R"));
        // The code page in use outlives the dialog. Without putting it back, the next case would
        // still have KOI8-R where it expects windows-1252 after its failed save.
        SetPeerCodePage(QString());
    }
}

// The saved choice is on from the start, so a box that shows off can come from the missing service
// alone.
TEST_F(OptionsTest, RememberPasswordIsOffAndSaysWhyWhenNoSecretServiceCanKeepIt)
{
    Settings saved;
    saved.RememberPassword = true;
    ASSERT_TRUE(saved.Save());
    frmOptions::rememberPasswordUnavailableReason = StandInReason;

    // Asked at each opening, not once for the run.
    reason.clear();
    Open();
    EXPECT_TRUE(remember->isEnabled());
    EXPECT_TRUE(remember->isChecked());
    EXPECT_FALSE(rememberReason->isVisible());
    cancel->click();
    ASSERT_TRUE(Closed());

    // The settings file still says true, as the first dialog was cancelled. What changes between
    // the two openings is this answer alone.
    reason = QStringLiteral("No secret service is running on this desktop.");
    Open();
    EXPECT_FALSE(remember->isEnabled());
    EXPECT_FALSE(remember->isChecked());
    EXPECT_TRUE(rememberReason->isVisible());
    EXPECT_EQ(rememberReason->text(), reason);
    EXPECT_EQ(rememberReason->parentWidget(), remember->parentWidget()); // beside the box
    // What the box shows is what is saved.
    ok->click();
    EXPECT_TRUE(fake.boxes.empty());
    EXPECT_TRUE(Closed());
    // OK writes the unchecked box over the saved true, so the earlier choice does not come back by
    // itself when a secret service is there again.
    EXPECT_FALSE(Settings::Load().RememberPassword);
    EXPECT_EQ(IniValues()[QStringLiteral("login/rememberPassword")], QStringLiteral("false"));
}

TEST_F(OptionsTest, SettingsFileHoldsNoPassword)
{
    Live().Session.Uin = 2001;
    // The session holds a password while OK saves with Remember password on, the case in which one
    // would be most likely to reach the file.
    Live().Session.Password = "Pw0rd!x9";
    Settings saved;
    saved.LastUin = 2001;
    ASSERT_TRUE(saved.Save());
    Open();
    remember->setChecked(true);
    ok->click();
    ASSERT_TRUE(Closed());
    const QByteArray bytes = FileBytes();
    // An empty result would pass the next check without proving anything, so the file must have
    // content first.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("Pw0rd!x9"));
    for (const auto& [key, value] : IniValues()) {
        // The second guard looks at names, not values, and would catch a password stored in a
        // changed form under a key such as "login/Password". The remember flag is the one key
        // allowed to contain "pass".
        EXPECT_TRUE(key == QStringLiteral("login/rememberPassword") ||
                    !key.contains(QStringLiteral("pass"), Qt::CaseInsensitive))
            << key.toStdString();
    }
}

} // namespace
