// SPDX-License-Identifier: GPL-3.0-or-later
// The saved contacts: what a store keeps, across reopening, per own UIN, and how an older or a
// newer file is met.
#include "TestSeams.h"

#include "profile/ContactStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <vector>

namespace {

using Contacts = std::vector<std::pair<std::int32_t, QString>>;

// Cuts each contact down to its UIN and nickname in the store's order, so that one comparison
// checks both content and order. The code page is left out, and tests that care about it go to
// Contacts() themselves.
Contacts Read(const ContactStore& store)
{
    Contacts out;
    for (const SavedContact& c : store.Contacts()) {
        out.emplace_back(c.Uin, c.Nickname);
    }
    return out;
}

// Runs statements on a file with a connection of its own, as another program would.
void Write(const QString& path, const QStringList& statements)
{
    {
        // The handle and the query live in an inner block because Qt wants nothing left using a
        // connection when removeDatabase() is called on its name.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            ASSERT_TRUE(query.exec(statement)) << statement.toStdString();
        }
        db.close();
    }
    // Frees the name "raw", since one test calls Write several times and each call adds the
    // connection again.
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

TEST(ContactStore, KeepsContactsInOrderWithTheirNicknamesAcrossReopening)
{
    TestSeams fakes;
    {
        // The inner scope closes this store, so what is checked after it can only have come from
        // the file.
        ContactStore store(2001);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        EXPECT_TRUE(store.Contacts().empty());
        EXPECT_TRUE(store.Add(3003));
        EXPECT_TRUE(store.Add(1000, QStringLiteral("Echo")));
        EXPECT_TRUE(store.Add(2147483647, QString::fromUtf8("Zo\u00EB")));
        EXPECT_FALSE(store.Add(1000, QStringLiteral("again"))); // one entry per UIN
        EXPECT_TRUE(store.Rename(3003, QStringLiteral("Third")));
        EXPECT_FALSE(store.Rename(4004, QStringLiteral("nobody")));
        EXPECT_TRUE(store.Remove(2147483647));
        EXPECT_FALSE(store.Remove(2147483647));
        EXPECT_TRUE(store.Add(5005, QString())); // after a removal, still at the end
    }
    ContactStore again(2001);
    // The order is that of adding, not of UIN: 3003 comes before 1000. The second Add of 1000 must
    // not have replaced "Echo" with "again".
    EXPECT_EQ(Read(again), (Contacts{{3003, QStringLiteral("Third")},
                                     {1000, QStringLiteral("Echo")},
                                     {5005, QString()}}));
    EXPECT_TRUE(again.Contains(1000));
    EXPECT_FALSE(again.Contains(2147483647));
    EXPECT_TRUE(QFileInfo::exists(ContactStore::PathFor(2001)));
}

TEST(ContactStore, EachOwnUinHasItsOwnFile)
{
    TestSeams fakes;
    // Both stores are open at once, so a contact added to one would show in the other if they
    // shared a file.
    ContactStore mine(2001);
    ContactStore theirs(2002);
    ASSERT_TRUE(mine.Add(7));
    EXPECT_TRUE(Read(theirs).empty());
    EXPECT_NE(ContactStore::PathFor(2001), ContactStore::PathFor(2002));
}

TEST(ContactStore, NicknamesAreDataNeverStatements)
{
    TestSeams fakes;
    // Pasted into a statement, the quote would end the string and the rest would drop the table.
    // The second Add and the reading back prove that the table is still there and the text
    // unchanged.
    const QString hostile = QStringLiteral("x'); DROP TABLE contacts; --");
    {
        ContactStore store(2001);
        ASSERT_TRUE(store.Add(1, hostile));
        ASSERT_TRUE(store.Add(2));
    }
    ContactStore again(2001);
    EXPECT_EQ(Read(again), (Contacts{{1, hostile}, {2, QString()}}));
}

TEST(ContactStore, AnOlderFileIsMigratedAndANewerOneIsLeftAlone)
{
    TestSeams fakes;
    const QString path = ContactStore::PathFor(2001);
    // SQLite creates a missing file but not its folder, so the folder has to exist before Write
    // opens the path.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));

    // A file from before the first schema: empty, version 0.
    Write(path, {QStringLiteral("PRAGMA user_version = 0")});
    {
        ContactStore store(2001);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        EXPECT_TRUE(store.Add(42, QStringLiteral("answer")));
    }
    // A newer program's file: refused with a reason, and its contents untouched.
    Write(path, {QStringLiteral("PRAGMA user_version = %1").arg(ContactStore::SCHEMA_VERSION + 1)});
    {
        ContactStore store(2001);
        EXPECT_FALSE(store.IsOpen());
        EXPECT_TRUE(store.Error().contains(QStringLiteral("newer version")))
            << store.Error().toStdString();
        EXPECT_FALSE(store.Add(43));
    }
    // With the current version number back in place the store opens the file again. Finding 42
    // alone shows that the refused opening removed nothing and that the refused Add of 43 left
    // nothing behind.
    Write(path, {QStringLiteral("PRAGMA user_version = %1").arg(ContactStore::SCHEMA_VERSION)});
    ContactStore store(2001);
    EXPECT_EQ(Read(store), (Contacts{{42, QStringLiteral("answer")}}));
}

// A first-schema file keeps its contacts, each on the default code page until one is chosen.
TEST(ContactStore, ACodePagePerContactIsKeptAndAFirstSchemaFileGainsIt)
{
    TestSeams fakes;
    const QString path = ContactStore::PathFor(2001);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    Write(path, {QStringLiteral("CREATE TABLE contacts (uin INTEGER PRIMARY KEY, nickname TEXT NOT "
                                "NULL DEFAULT '', added INTEGER NOT NULL)"),
                 QStringLiteral("INSERT INTO contacts VALUES (7, 'seven', 1), (8, '', 2)"),
                 QStringLiteral("PRAGMA user_version = 1")});
    {
        ContactStore store(2001);
        ASSERT_TRUE(store.IsOpen()) << store.Error().toStdString();
        // Contact 8 was saved with an empty nickname, which compares equal to a null QString.
        EXPECT_EQ(Read(store), (Contacts{{7, QStringLiteral("seven")}, {8, QString()}}));
        for (const SavedContact& contact : store.Contacts()) {
            EXPECT_TRUE(contact.CodePage.isEmpty()) << contact.Uin;
        }
        EXPECT_TRUE(store.SetCodePage(8, QStringLiteral("UTF-8")));
        EXPECT_FALSE(store.SetCodePage(9, QStringLiteral("UTF-8"))); // not saved
        EXPECT_FALSE(store.Error().isEmpty());
        // Renaming after the code page was set shows that neither change undoes the other: after
        // reopening, contact 8 has both "eight" and UTF-8.
        EXPECT_TRUE(store.Rename(8, QStringLiteral("eight")));
    }
    ContactStore again(2001);
    const std::vector<SavedContact> contacts = again.Contacts();
    ASSERT_EQ(contacts.size(), 2U);
    EXPECT_EQ(contacts[0].CodePage, QString());
    EXPECT_EQ(contacts[1].CodePage, QStringLiteral("UTF-8"));
    EXPECT_EQ(contacts[1].Nickname, QStringLiteral("eight"));
    // An empty name takes the choice back, so the contact is on the default code page again.
    EXPECT_TRUE(again.SetCodePage(8, QString()));
    EXPECT_EQ(again.Contacts()[1].CodePage, QString());
}

TEST(ContactStore, AFileThatIsNoDatabaseIsRefusedNotOverwritten)
{
    TestSeams fakes;
    const QString path = ContactStore::PathFor(2001);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An SQLite file starts with a fixed header, so a run of x is not taken for a database, nor
    // for an empty file that could be filled.
    file.write(QByteArray(4096, 'x'));
    file.close();

    ContactStore store(2001);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_FALSE(store.Error().isEmpty());
    EXPECT_FALSE(store.Add(1));
    // The same QFile is opened again, now for reading, to compare every byte with what was written
    // before the store met it.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(4096, 'x'));
}

} // namespace
