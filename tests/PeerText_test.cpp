// SPDX-License-Identifier: GPL-3.0-or-later
// The text exchanged with peers in each offered code page: what received bytes show, what a text
// goes out as, what is refused and how, and which code page is in use.
#include "TestSeams.h"

#include "profile/Settings.h"
#include "messaging/PeerText.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

const QString W1252 = QStringLiteral("windows-1252");
const QString W1251 = QStringLiteral("windows-1251");
const QString KOI8R = QStringLiteral("KOI8-R");
const QString LATIN2 = QStringLiteral("ISO-8859-2");

// What the first version showed of 0x80-0x9F: Windows-1252's characters, its five gaps hidden.
constexpr char16_t FIRST_VERSION_80_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

class PeerTextTest : public ::testing::Test
{
protected:
    TestSeams fake;
};

TEST_F(PeerTextTest, QtConvertsEveryOfferedCodePageHere)
{
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        const bool decodes = QStringDecoder(offered.name).isValid();
        const bool encodes = QStringEncoder(offered.name).isValid();
        std::printf("[ codepage ] %-12s decoder %s, encoder %s\n", offered.name,
                    decodes ? "valid" : "INVALID", encodes ? "valid" : "INVALID");
        EXPECT_TRUE(decodes && encodes) << offered.name;
        SetPeerCodePage(QString::fromLatin1(offered.name));
        EXPECT_EQ(PeerCodePage(), QString::fromLatin1(offered.name));
    }
}

TEST_F(PeerTextTest, AnyOtherNameGivesTheDefault)
{
    EXPECT_EQ(PeerCodePage(), W1252); // a fresh start
    struct Case
    {
        QString set;
        QString used;
    };
    const Case cases[] = {
        {QStringLiteral("koi8-r"), KOI8R},      {QStringLiteral("WINDOWS-1251"), W1251},
        {QStringLiteral("iso-8859-2"), LATIN2}, {QString(), W1252},
        {QStringLiteral("UTF-8"), W1252}, // Qt converts it, but it is not offered
        {QStringLiteral("ISO-8859-5"), W1252},  {QStringLiteral("no such code page"), W1252},
        {QStringLiteral(" KOI8-R"), W1252},
    };
    for (const Case& c : cases) {
        SetPeerCodePage(KOI8R == c.used ? W1251 : KOI8R); // something else before
        SetPeerCodePage(c.set);
        EXPECT_EQ(PeerCodePage(), c.used) << c.set.toStdString();
    }
}

TEST_F(PeerTextTest, ReceivedBytesShowInTheCurrentCodePage)
{
    struct Case
    {
        QString codePage;
        std::string bytes;
        QString shown;
    };
    const Case cases[] = {
        {W1251, "\xCF\xF0\xE8\xE2\xE5\xF2", QString::fromUtf8("Привет")},
        {KOI8R, "\xF0\xD2\xC9\xD7\xC5\xD4", QString::fromUtf8("Привет")},
        {LATIN2,
         "\xA3\xF3"
         "d\xBC",
         QString::fromUtf8("Łódź")},
        {W1252, "\x97\x80", QString::fromUtf8("—€")},
        // The same bytes read otherwise in another code page.
        {W1252, "\xCF\xF0\xE8\xE2\xE5\xF2", QString::fromUtf8("Ïðèâåò")},
        {LATIN2, "\xCF\xF0\xE8\xE2\xE5\xF2", QString::fromUtf8("Ďđčâĺň")},
        // Control characters stay hidden in every code page; line breaks and tabs do not.
        {W1251,
         std::string("a\0\x07\x1B\x7F"
                     "b\r\n\tc",
                     10),
         QStringLiteral("ab\r\n\tc")},
        {KOI8R,
         std::string("a\0\x07\x1B\x7F"
                     "b\r\n\tc",
                     10),
         QStringLiteral("ab\r\n\tc")},
        {LATIN2,
         std::string("a\0\x07\x1B\x7F"
                     "b\r\n\tc",
                     10),
         QStringLiteral("ab\r\n\tc")},
        // What a code page leaves out, or has as C1 controls, is hidden too.
        {W1251, "x\x98y", QStringLiteral("xy")},
        {LATIN2, "x\x80\x85\x9Fy", QStringLiteral("xy")},
        // KOI8-R has box drawing there, which is shown.
        {KOI8R, "\x80\x81\x9A", QString::fromUtf8("─│\u00A0")},
        {W1251, "\x88 \xB9", QString::fromUtf8("€ №")},
        {W1251, std::string(), QString()},
    };
    for (const Case& c : cases) {
        SetPeerCodePage(c.codePage);
        EXPECT_EQ(ShownFromPeer(c.bytes), c.shown) << c.codePage.toStdString() << " " << c.bytes;
    }
}

// Text of printable ASCII alone is shown without the decoder, which is only right while every
// code page offered reads those bytes as ASCII does.
TEST_F(PeerTextTest, PrintableAsciiShowsAsEachOfferedCodePageReadsIt)
{
    std::string ascii = "\t\r\n";
    for (int b = 0x20; b < 0x7F; ++b) {
        ascii += static_cast<char>(b);
    }
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        SetPeerCodePage(QString::fromLatin1(offered.name));
        QStringDecoder decoder(offered.name);
        const QString decoded = decoder.decode(QByteArray::fromStdString(ascii));
        EXPECT_EQ(ShownFromPeer(ascii), decoded) << offered.name;
    }
}

TEST_F(PeerTextTest, Windows1252ShowsEveryByteAsTheFirstVersionDid)
{
    ASSERT_EQ(PeerCodePage(), W1252);
    std::string all;
    QString expected;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        QString one;
        if (b >= 0x80 && b <= 0x9F) {
            if (FIRST_VERSION_80_9F[b - 0x80] != 0) {
                one = QChar(FIRST_VERSION_80_9F[b - 0x80]);
            }
        } else if ((b >= 0x20 && b != 0x7F) || b == '\r' || b == '\n' || b == '\t') {
            one = QChar(static_cast<char16_t>(b)); // Latin-1
        }
        EXPECT_EQ(ShownFromPeer(std::string(1, static_cast<char>(b))), one) << b;
        expected += one;
    }
    EXPECT_EQ(ShownFromPeer(all), expected);
}

TEST_F(PeerTextTest, TextGoesOutInTheCurrentCodePageOrNotAtAll)
{
    struct Case
    {
        QString codePage;
        QString text;
        std::optional<std::string> bytes;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const Case cases[] = {
        {W1251, QString::fromUtf8("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {KOI8R, QString::fromUtf8("Привет"), "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {LATIN2, QString::fromUtf8("Łódź"),
         "\xA3\xF3"
         "d\xBC"},
        {W1252, QString::fromUtf8("—€"), "\x97\x80"},
        {W1252, QString::fromUtf8("„Zoë“ ‰ Œ™"), "\x84Zo\xEB\x93 \x89 \x8C\x99"},
        {W1251, QString::fromUtf8("ab\r\n\t—"), "ab\r\n\t\x97"},
        {W1252, QString(), std::string()},
        {W1252, QString(QChar(0)) + QStringLiteral("x"), std::string("\0x", 2)},
        // A character the code page lacks.
        {W1252, QString::fromUtf8("Привет"), std::nullopt},
        {W1251, QString::fromUtf8("café"), std::nullopt},
        {KOI8R, QString::fromUtf8("5 €"), std::nullopt},
        {LATIN2, QString::fromUtf8("5 €"), std::nullopt},
        {LATIN2, QString::fromUtf8("Привет"), std::nullopt},
        {W1252, QString::fromUtf8("Łódź"), std::nullopt},
        {W1251, QStringLiteral("hi ") + emoji, std::nullopt},
        // Half a pair, wherever it stands.
        {KOI8R, QString(QChar(0xD800)), std::nullopt},
        {W1252, QStringLiteral("a") + QChar(0xD800), std::nullopt},
        {W1251, QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b"), std::nullopt},
    };
    for (const Case& c : cases) {
        SetPeerCodePage(c.codePage);
        EXPECT_EQ(PeerBytesFor(c.text), c.bytes)
            << c.codePage.toStdString() << " " << c.text.toStdString();
    }
}

TEST_F(PeerTextTest, Windows1252SendsLatin1AsTheFirstVersionDidAndTheDashesToo)
{
    ASSERT_EQ(PeerCodePage(), W1252);
    for (char16_t c = 0; c <= 0xFF; ++c) {
        const std::optional<std::string> bytes = PeerBytesFor(QString(QChar(c)));
        if (c >= 0x80 && c <= 0x9F) {
            // Those bytes are Windows-1252's own characters, so the C1 controls cannot go out as
            // themselves; only its five gaps keep them.
            const bool gap = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
            EXPECT_EQ(bytes, gap ? std::optional<std::string>(std::string(1, static_cast<char>(c)))
                                 : std::nullopt)
                << static_cast<int>(c);
        } else {
            EXPECT_EQ(bytes, std::string(1, static_cast<char>(c))) << static_cast<int>(c);
        }
    }
    for (int b = 0x80; b <= 0x9F; ++b) {
        if (const char16_t character = FIRST_VERSION_80_9F[b - 0x80]) {
            EXPECT_EQ(PeerBytesFor(QString(QChar(character))), std::string(1, static_cast<char>(b)))
                << b;
        }
    }
}

TEST_F(PeerTextTest, ARefusalNamesTheFirstCharacterAndTheCodePage)
{
    struct Case
    {
        QString codePage;
        QString text;
        QString prompt; // empty: accepted without a box
    };
    const QString rest =
        QStringLiteral(", which ICQ cannot carry: it takes only the characters of the code page "
                       "used with peers, %1, which Tools > Options sets. Please remove or replace "
                       "it.");
    const Case cases[] = {
        {W1251, QString::fromUtf8("Grüße"),
         QString::fromUtf8("The message holds the character \"ü\" (U+00FC)") +
             rest.arg(QStringLiteral("Windows-1251 (Cyrillic)"))},
        {KOI8R, QString::fromUtf8("Привет, Łódź"),
         QString::fromUtf8("The message holds the character \"Ł\" (U+0141)") +
             rest.arg(QStringLiteral("KOI8-R (Cyrillic)"))},
        {LATIN2, QString::fromUtf8("a \xF0\x9F\x98\x80 b"),
         QString::fromUtf8("The message holds the character \"\xF0\x9F\x98\x80\" (U+1F600)") +
             rest.arg(QStringLiteral("ISO-8859-2 (Central European)"))},
        {W1252, QString::fromUtf8("日本"),
         QString::fromUtf8("The message holds the character \"日\" (U+65E5)") +
             rest.arg(QStringLiteral("Windows-1252 (Western European)"))},
        {W1252, QString::fromUtf8("— 5 €"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        fake.boxes.clear();
        SetPeerCodePage(c.codePage);
        const std::optional<std::string> bytes =
            CheckedPeerText(c.text, QStringLiteral("The message"));
        EXPECT_EQ(bytes, PeerBytesFor(c.text));
        if (c.prompt.isEmpty()) {
            EXPECT_TRUE(bytes.has_value());
            EXPECT_TRUE(fake.boxes.empty());
            continue;
        }
        EXPECT_FALSE(bytes.has_value());
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].prompt.toStdString(), c.prompt.toStdString());
        EXPECT_TRUE(fake.boxes[0].warningIcon);
    }
}

} // namespace
