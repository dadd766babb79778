// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSeams.h"
#include "protocol/session/ClientSession.h"

#include "profile/Settings.h"
#include "protocol/session/modDeclaration.h"
#include "protocol/session/modMainTransport.h"
#include "ui/diagnostics/ICQControl.h"
#include "ui/windows/frmICQMain.h"
#include "ui/windows/frmUserPass.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace {

// Drives the login window as a user would and compares three outcomes: what the session holds,
// which message boxes the fakes recorded, and whether the window is still there. Each test creates
// its TestSeams before it opens a dialog, and FreshDialog replaces a leftover dialog so that no
// typed text carries over. An accepted login or the close box hides the dialog at once, but the
// object lives until DeleteClosedWindows runs. A refused login leaves the dialog open with its
// text, and the test deletes it itself.
frmUserPass* FreshDialog()
{
    delete LoginDialog();
    return OpenLoginDialog();
}

void DeleteClosedWindows()
{
    // No event loop runs in these tests, so Qt would leave deferred deletions pending. The null
    // receiver delivers them for all objects, not just the dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(frmUserPass, WindowAsItOpens)
{
    TestSeams fakes;
    frmUserPass* dialog = FreshDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quilvane ICQ"));
    EXPECT_FALSE(dialog->windowIcon().isNull());
    EXPECT_EQ(dialog->frameGeometry().size(), QSize(210, 82));

    auto* uin = dialog->findChild<QLineEdit*>(QStringLiteral("txtUIN"));
    auto* pass = dialog->findChild<QLineEdit*>(QStringLiteral("txtPass"));
    auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"));
    auto* label1 = dialog->findChild<QLabel*>(QStringLiteral("Label1"));
    auto* label2 = dialog->findChild<QLabel*>(QStringLiteral("Label2"));
    // Stops the test here if a lookup by object name failed, since the lines below dereference all
    // five pointers.
    ASSERT_TRUE(uin && pass && ok && label1 && label2);

    EXPECT_TRUE(uin->text().isEmpty());
    EXPECT_TRUE(pass->text().isEmpty());
    EXPECT_EQ(uin->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ok->text(), QStringLiteral("&OK"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(label1->text(), QStringLiteral("&UIN"));
    EXPECT_EQ(label2->text(), QStringLiteral("&Password"));
    EXPECT_EQ(label1->buddy(), uin);
    EXPECT_EQ(label2->buddy(), pass);
    EXPECT_LT(label1->geometry().right(), uin->geometry().left());
    EXPECT_LT(label2->geometry().right(), pass->geometry().left());

    // Tab order: UIN box, password box, OK.
    EXPECT_EQ(uin->nextInFocusChain(), pass);
    EXPECT_EQ(pass->nextInFocusChain(), ok);

    EXPECT_EQ(OpenLoginDialog(), dialog); // loading an open window does nothing
    delete dialog;
}

// One accepted input: the text typed into the UIN box and the number the session must hold
// afterwards.
struct UinCase
{
    const char* text;
    std::int32_t uin;
};

TEST(frmUserPass, OkStoresTheRoundedLeadingNumberAndTheExactPassword)
{
    // Blanks are skipped even between digits, so "4 2" gives 42, and reading stops at the first
    // letter. Halves go to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14. The range
    // counts after rounding, so 2147483647.4 still fits.
    const UinCase cases[] = {
        {"  123abc", 123},
        {"12.5", 12},
        {"13.5", 14},
        {"4 2", 42},
        {"-7", -7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483647.4", 2147483647},
    };
    for (const UinCase& c : cases) {
        TestSeams fakes;
        frmUserPass* dialog = FreshDialog();
        // Turns null when the dialog is destroyed, so the deletion can be checked without touching
        // a dangling pointer.
        QPointer<frmUserPass> alive(dialog);
        dialog->UinBox()->setText(QString::fromLatin1(c.text));
        // The outer blanks must survive, and the accented letter must reach the session as the
        // single Latin-1 byte E9, not as two UTF-8 bytes.
        dialog->PasswordBox()->setText(QString::fromLatin1(" pa\xE9ss "));
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        EXPECT_EQ(Live().Session.Uin, c.uin) << c.text;
        EXPECT_EQ(Live().Session.Password, " pa\xE9ss ") << c.text;
        EXPECT_TRUE(fakes.boxes.empty()) << c.text;
        // The last use of the raw pointer: the next call destroys the dialog.
        EXPECT_FALSE(dialog->isVisible()) << c.text;
        DeleteClosedWindows();
        EXPECT_TRUE(alive.isNull()) << c.text;
    }
}

TEST(frmUserPass, NoUinOrUinZeroIsRefusedAndKept)
{
    // Each would open a main window titled "0" and log in as nobody.
    for (const char* text : {"", "abc", "0", "0.5", " -0 "}) {
        TestSeams fakes;
        frmUserPass* dialog = FreshDialog();
        dialog->UinBox()->setText(QString::fromLatin1(text));
        dialog->PasswordBox()->setText(QStringLiteral("pw"));
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        // An assertion rather than an expectation, because the next line indexes the first box.
        ASSERT_EQ(fakes.boxes.size(), 1u) << text;
        EXPECT_EQ(fakes.boxes[0].prompt,
                  QStringLiteral("Please type your UIN: the number you log in with."));
        EXPECT_TRUE(dialog->isVisible()) << text;
        EXPECT_EQ(dialog->UinBox()->text(), QString::fromLatin1(text));
        EXPECT_EQ(dialog->PasswordBox()->text(), QStringLiteral("pw"));
        EXPECT_EQ(Live().Session.Uin, 0);
        EXPECT_TRUE(Live().Session.Password.empty());
        delete dialog;
    }
}

TEST(frmUserPass, OffersTheUinOfTheLastLogin)
{
    {
        TestSeams fakes;
        frmUserPass* dialog = FreshDialog();
        EXPECT_TRUE(dialog->UinBox()->text().isEmpty()); // a fresh profile: nothing to offer
        dialog->UinBox()->setText(QStringLiteral("2001"));
        dialog->PasswordBox()->setText(QStringLiteral("secret-2001"));
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        // Removes the accepted dialog first, so that the one opened below is new and its 2001 can
        // only come from what was saved.
        DeleteClosedWindows();
        EXPECT_EQ(Settings::Load().LastUin, 2001);
        QFile file(Settings::FilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the settings file, so the password would be found under
        // whatever key it was written.
        EXPECT_FALSE(file.readAll().contains("secret-2001"));

        // The next start.
        dialog = OpenLoginDialog();
        EXPECT_EQ(dialog->UinBox()->text(), QStringLiteral("2001"));
        EXPECT_TRUE(dialog->PasswordBox()->text().isEmpty());
        delete dialog;
        // The accepted login leaves a main window behind; it is removed while the fakes still
        // exist.
        delete frmICQMain::Instance();
        DeleteClosedWindows();
    }
}

TEST(frmUserPass, EnterInTheBoxesIsOk)
{
    for (const char* box : {"txtUIN", "txtPass"}) {
        TestSeams fakes;
        frmUserPass* dialog = FreshDialog();
        dialog->UinBox()->setText(QStringLiteral("77"));
        // The key goes straight to the named box, so the result does not depend on which one has
        // the focus. No password is typed, and the login is accepted all the same.
        QTest::keyClick(dialog->findChild<QLineEdit*>(QString::fromLatin1(box)), Qt::Key_Return);
        EXPECT_EQ(Live().Session.Uin, 77) << box;
        EXPECT_FALSE(dialog->isVisible()) << box;
        DeleteClosedWindows();
    }
}

TEST(frmUserPass, EmptyPasswordIsStoredAsItIs)
{
    TestSeams fakes;
    // A previous value makes the check meaningful: an empty password has to overwrite it, not be
    // skipped.
    Live().Session.Password = "old";
    frmUserPass* dialog = FreshDialog();
    dialog->UinBox()->setText(QStringLiteral("5"));
    dialog->AcceptLogin();
    EXPECT_EQ(Live().Session.Password, "");
    DeleteClosedWindows();
}

TEST(frmUserPass, UinOutsideThe32BitRangeIsRefusedAndKept)
{
    // Values just past both ends, and one too long even for 64 bits. 2147483647.5 rounds to the
    // even 2147483648, one above the limit, where 2147483647.4 is accepted.
    for (const char* text : {"2147483648", "2147483647.5", "-2147483649", "99999999999999999999"}) {
        TestSeams fakes;
        // Not zero, so that a refusal which cleared the UIN would show up as well as one which
        // stored the new number.
        Live().Session.Uin = 11;
        frmUserPass* dialog = FreshDialog();
        dialog->UinBox()->setText(QString::fromLatin1(text));
        dialog->PasswordBox()->setText(QStringLiteral("pw"));
        dialog->AcceptLogin();
        ASSERT_EQ(fakes.boxes.size(), 1U) << text;
        EXPECT_TRUE(fakes.boxes[0].warningIcon);
        EXPECT_TRUE(fakes.boxes[0].prompt.contains(QStringLiteral("2147483647")));
        EXPECT_EQ(Live().Session.Uin, 11) << text;
        EXPECT_TRUE(Live().Session.Password.empty());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->UinBox()->text(), QString::fromLatin1(text));
        delete dialog;
    }
}

TEST(frmUserPass, PasswordBeyondLatin1IsRefusedWithoutShowingIt)
{
    TestSeams fakes;
    frmUserPass* dialog = FreshDialog();
    // The third character is an emoji and the last a euro sign, both outside Latin-1; the prompt
    // must give the position of the first. The literal is split because the letter c is a hex
    // digit and would otherwise be read as part of the escape before it.
    const QString password = QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                               "c\xE2\x82\xAC");
    dialog->UinBox()->setText(QStringLiteral("123"));
    dialog->PasswordBox()->setText(password);
    dialog->AcceptLogin();
    ASSERT_EQ(fakes.boxes.size(), 1U);
    const QString prompt = fakes.boxes[0].prompt;
    EXPECT_TRUE(prompt.contains(QStringLiteral("Character 3 ")));
    EXPECT_FALSE(prompt.contains(QString::fromUtf8("\xF0\x9F\x98\x80")));
    // The UIN 123 is valid by itself, but a refused password must keep it out of the session too.
    EXPECT_EQ(Live().Session.Uin, 0);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->PasswordBox()->text(), password);
    delete dialog;
}

TEST(frmUserPass, CloseBoxLeavesTheDebugWindowAndSendsNothing)
{
    TestSeams fakes;
    // Fetched before the dialog opens, so the pointer can show later that the same debug window
    // outlived the close.
    ICQControl* debug = DebugWindow();
    frmUserPass* dialog = FreshDialog();
    dialog->UinBox()->setText(QStringLiteral("123"));
    dialog->close();
    DeleteClosedWindows();
    EXPECT_EQ(LoginDialog(), nullptr);
    EXPECT_EQ(DebugWindow(false), debug);
    EXPECT_TRUE(debug->isVisible());
    // The typed 123 is dropped: closing the window is not a login.
    EXPECT_EQ(Live().Session.Uin, 0);
    EXPECT_EQ(Live().ConnectionState, Disconnected);
    EXPECT_EQ(AttachedUdpSocket()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_TRUE(DebugLogLines().empty());
}

} // namespace
