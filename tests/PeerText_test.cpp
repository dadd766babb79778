// SPDX-License-Identifier: GPL-3.0-or-later
// The text exchanged with peers in each offered code page: what received bytes show, what a text
// goes out as, what is refused and how, and which code page is in use.
#include "TestSeams.h"

#include "messaging/PeerText.h"
#include "profile/Settings.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The spellings are the ones PeerCodePage() gives back. Comparisons with it are case-sensitive, so
// a constant written "koi8-r" would select the right code page and still fail the checks.
const QString W1252 = QStringLiteral("windows-1252");
const QString W1251 = QStringLiteral("windows-1251");
const QString KOI8R = QStringLiteral("KOI8-R");
const QString LATIN2 = QStringLiteral("ISO-8859-2");
const QString UTF8 = QStringLiteral("UTF-8");

// Ordinary texts in each single-byte code page offered, as people write them.
struct Corpus
{
    // Serves both as the name given to Qt's encoder and as the name given to SetPeerCodePage(), so
    // both must accept it.
    QString codePage;
    std::vector<const char*> texts; // UTF-8 here, put in the code page by the test
};
// Shared by the Windows-1251 and KOI8-R entries, so it may hold only characters both have. A sign
// such as U+2116, which KOI8-R lacks, belongs in the extra texts of the Windows-1251 entry.
const std::vector<const char*> RUSSIAN = {
    "\u041F\u0440\u0438\u0432\u0435\u0442, \u043A\u0430\u043A \u0434\u0435\u043B\u0430?",
    "\u0415\u0449\u0451 \u0440\u0430\u0437 \u0441\u043F\u0430\u0441\u0438\u0431\u043E",
    "\u0421\u044A\u0435\u0448\u044C \u0436\u0435 \u0435\u0449\u0451 \u044D\u0442\u0438\u0445 "
    "\u043C\u044F\u0433\u043A\u0438\u0445 "
    "\u0444\u0440\u0430\u043D\u0446\u0443\u0437\u0441\u043A\u0438\u0445 "
    "\u0431\u0443\u043B\u043E\u043A",
    "\u0412\u0441\u0451 \u0445\u043E\u0440\u043E\u0448\u043E, \u0434\u043E "
    "\u0432\u0441\u0442\u0440\u0435\u0447\u0438",
    "\u0401\u043B\u043A\u0430 \u0432 \u043B\u0435\u0441\u0443",
    "\u041C\u041E\u0421\u041A\u0412\u0410, \u041A\u0420\u0415\u041C\u041B\u042C",
};

// The first list is taken by value, so RUSSIAN itself stays as it is and can be extended
// differently for two code pages.
std::vector<const char*> Joined(std::vector<const char*> texts,
                                std::initializer_list<const char*> more)
{
    texts.insert(texts.end(), more);
    return texts;
}

// Built at the first call, when the name constants and RUSSIAN above already exist. The vector
// then stays in place for the rest of the run, so a test may keep a pointer to one of its
// elements.
const std::vector<Corpus>& SingleByteCorpus()
{
    static const std::vector<Corpus> corpus = {
        {W1252,
         {"Caf\u00E9 cr\u00E8me \u00E0 la fran\u00E7aise",
          "Gr\u00FC\u00DFe aus K\u00F6ln, sch\u00F6ne Stra\u00DFe",
          "\u00BFQu\u00E9 tal? Ma\u00F1ana ser\u00E1 otro d\u00EDa",
          "\u00C7a co\u00FBte 25 \u20AC \u2014 tr\u00E8s cher\u00A0!",
          "na\u00EFve co\u00F6peration, fa\u00E7ade", "Sm\u00F8rrebr\u00F8d og \u00E6blegr\u00F8d",
          "\u201CQuoted\u201D text\u2026 ok",
          "\u00DCber 30\u00B0C \u00B12, \u00BD Preis f\u00FCr \u00D6l",
          "S\u00E3o Paulo \u00E9 \u00F3timo", "\u00C5lesund, Malm\u00F6, \u00C9vian",
          "\u00C9T\u00C9 \u00C0 PARIS", "\u00D1and\u00FA, ping\u00FCino, acci\u00F3n"}},
        {W1251,
         Joined(RUSSIAN, {"\u0423\u043A\u0440\u0430\u0457\u043D\u0430: \u0457\u0436\u0430\u043A, "
                          "\u0491\u0430\u043D\u043E\u043A, \u0454",
                          "\u0416\u0451\u043B\u0442\u044B\u0439 \u21165"})},
        {KOI8R,
         Joined(RUSSIAN, {"\u0413\u0434\u0435 \u0435\u0451 \u043A\u043D\u0438\u0433\u0430?"})},
        {LATIN2,
         {"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
          "P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 \u00FAp\u011Bl "
          "\u010F\u00E1belsk\u00E9 \u00F3dy",
          "\u0141\u00F3d\u017A, Krak\u00F3w, Gda\u0144sk",
          "\u00C1rv\u00EDzt\u0171r\u0151 t\u00FCk\u00F6rf\u00FAr\u00F3g\u00E9p",
          "\u010Ce\u0161tina a sloven\u010Dina", "Gospodi\u010Dna, ne \u010Dakajte",
          "\u0141\u00D3D\u0179 I KRAK\u00D3W"}},
    };
    return corpus;
}

// Goes through Qt's encoder and not through PeerBytesFor(), so the bytes fed to the reading side
// do not depend on the sending side under test. A character the code page lacks fails the test but
// does not stop it, as the bytes are still returned.
QByteArray Encoded(const QString& codePage, const QString& text)
{
    QStringEncoder encoder(codePage.toLatin1().constData());
    const QByteArray bytes = encoder.encode(text);
    // The encoder notes errors while it converts, so this has to come after encode().
    EXPECT_FALSE(encoder.hasError()) << codePage.toStdString() << " " << text.toStdString();
    return bytes;
}

// The view borrows the array's memory. In View(Encoded(...)) the temporary array lives until the
// end of the full expression, so the view may be passed to a call there but not stored for a later
// statement.
std::string_view View(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// What the first version showed of 0x80-0x9F: Windows-1252's characters, its five gaps hidden.
constexpr char16_t FIRST_VERSION_80_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

class PeerTextTest : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture object for each test, so each starts with its own TestSeams.
    // Tests that begin by expecting Windows-1252 without setting it rely on no code page lingering
    // from the test before.
    TestSeams fake;
};

TEST_F(PeerTextTest, QtConvertsEveryOfferedCodePageHere)
{
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        // Which names Qt can convert depends on how Qt was built, so both directions are tried on
        // the machine at hand and the result is printed even when the test passes.
        const bool decodes = QStringDecoder(offered.name).isValid();
        const bool encodes = QStringEncoder(offered.name).isValid();
        std::printf("[ codepage ] %-12s decoder %s, encoder %s\n", offered.name,
                    decodes ? "valid" : "INVALID", encodes ? "valid" : "INVALID");
        EXPECT_TRUE(decodes && encodes) << offered.name;
        // The name in the table must come back letter for letter, which also shows that the setter
        // knows each name on offer.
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
    // Case is ignored and the offered spelling comes back, but spaces are not trimmed: " KOI8-R"
    // counts as unknown. A real code page that is not on offer, such as ISO-8859-5, is treated
    // like a made-up name.
    const Case cases[] = {
        {QStringLiteral("koi8-r"), KOI8R},
        {QStringLiteral("WINDOWS-1251"), W1251},
        {QStringLiteral("iso-8859-2"), LATIN2},
        {QString(), W1252},
        {QStringLiteral("utf-8"), QStringLiteral("UTF-8")},
        {QStringLiteral("ISO-8859-5"), W1252},
        {QStringLiteral("no such code page"), W1252},
        {QStringLiteral(" KOI8-R"), W1252},
    };
    for (const Case& c : cases) {
        // Starting from a different code page tells a reset from a call that did nothing. For
        // "ISO-8859-5", KOI8-R is in use first, so ending at Windows-1252 proves that an unknown
        // name does not leave the previous choice standing.
        SetPeerCodePage(KOI8R == c.used ? W1251 : KOI8R); // something else before
        SetPeerCodePage(c.set);
        EXPECT_EQ(PeerCodePage(), c.used) << c.set.toStdString();
    }
}

// Text that is valid UTF-8 with characters of several bytes shows as UTF-8 whatever is set; text
// in any offered single-byte code page still shows in it, as it is not.
TEST_F(PeerTextTest, Utf8IsRecognisedWhateverIsSetAndSingleByteTextIsNotMistakenForIt)
{
    for (const Corpus& corpus : SingleByteCorpus()) {
        for (const char* utf8 : corpus.texts) {
            const QString text = QString::fromUtf8(utf8);
            SCOPED_TRACE(corpus.codePage.toStdString() + ": " + utf8);
            const QByteArray bytes = Encoded(corpus.codePage, text);
            // In Windows-1252 the accented letter of the first text is the byte E9, which in UTF-8
            // would open a three-byte character. A space follows it and not a continuation byte,
            // so the text is not UTF-8.
            EXPECT_FALSE(IsMultiByteUtf8(View(bytes)));
            // Needed for each text, because the inner loop below leaves the last offered code page
            // set.
            SetPeerCodePage(corpus.codePage);
            EXPECT_EQ(ShownFromPeer(View(bytes)), text);
            EXPECT_FALSE(LooksMisread(text));
            // The same words in UTF-8, whichever code page is set.
            for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
                SetPeerCodePage(QString::fromLatin1(offered.name));
                EXPECT_EQ(ShownFromPeer(utf8), text) << offered.name;
            }
        }
    }
    struct Case
    {
        std::string bytes;
        bool utf8;
    };
    // Plain ASCII is valid UTF-8 and still gives false, since the question is whether a character
    // of several bytes occurs. One bad byte spoils the whole text. Some literals are split because
    // a hex escape takes in all hex digits after it: "\x80abc" would be read as one escape.
    const Case cases[] = {
        {"plain ASCII", false},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80 emoji", true},
        {"\xE2\x82\xAC", true},
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // the long form of "/"
        {"\xE0\x80\xAF", false},     // the same in three bytes
        {"\xED\xA0\x80", false},     // half a surrogate pair
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3\xA9\xE9", false}, // one good character and one Latin-1
                                 // byte
        {"\x80"
         "abc",
         false},
        {"\xEF\xBB\xBF"
         "hi",
         true}, // a byte order mark is a character
                // like any other
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMultiByteUtf8(c.bytes), c.utf8) << c.bytes;
    }
}

// How often a text in a single-byte code page passes for UTF-8, over every pair of the corpus's
// words: printed, so it can be told, and bounded.
TEST_F(PeerTextTest, HowOftenSingleByteTextPassesForUtf8)
{
    for (const Corpus& corpus : SingleByteCorpus()) {
        QStringList words;
        for (const char* text : corpus.texts) {
            for (const QString& word : QString::fromUtf8(text).split(QLatin1Char(' '))) {
                // Words of ASCII alone can never count as mistaken. Leaving them out keeps them
                // from swelling the total and making the rate look lower than it is.
                if (std::any_of(word.begin(), word.end(),
                                [](QChar c) { return c.unicode() > 0x7F; })) {
                    words.append(word);
                }
            }
        }
        int texts = 0;
        int mistaken = 0;
        // Counts one text. It is called for each word alone and for each ordered pair, a word with
        // itself included, so ten words give 10 + 100 = 110 texts.
        const auto count = [&](const QString& text) {
            ++texts;
            mistaken += IsMultiByteUtf8(View(Encoded(corpus.codePage, text))) ? 1 : 0;
        };
        for (const QString& first : words) {
            count(first);
            for (const QString& second : words) {
                count(first + QLatin1Char(' ') + second);
            }
        }
        std::printf("[ corpus   ] %-12s %d of %d texts pass for UTF-8\n",
                    corpus.codePage.toLatin1().constData(), mistaken, texts);
        // At most one text in a hundred may pass, written as a product to stay in whole numbers.
        // With 110 texts, one mistaken gives 100 <= 110 and holds, while two give 200 and fail.
        EXPECT_LE(mistaken * 100, texts) << corpus.codePage.toStdString();
    }
}

// Text read in the wrong code page gets a hint; text read in the right one does not.
TEST_F(PeerTextTest, TextReadInTheWrongCodePageLooksMisread)
{
    struct Case
    {
        QString written;
        QString readAs;
    };
    const QString russian = QString::fromUtf8("\u0415\u0449\u0451 \u0440\u0430\u0437");
    const QString hello = QString::fromUtf8(
        "\u041F\u0440\u0438\u0432\u0435\u0442, \u043A\u0430\u043A \u0434\u0435\u043B\u0430?");
    // The last pair reads Windows-1251 bytes as UTF-8. There the hint has to come from replacement
    // characters and not from unlikely letters.
    const Case cases[] = {
        {W1251, W1252}, {W1251, KOI8R}, {W1251, LATIN2}, {KOI8R, W1251},
        {KOI8R, W1252}, {W1252, W1251}, {LATIN2, W1251}, {W1251, UTF8},
    };
    for (const Case& c : cases) {
        const Corpus* corpus = nullptr;
        for (const Corpus& each : SingleByteCorpus()) {
            // Keeps the earlier match while the remaining entries are looked at. The pointer leads
            // into the static corpus, so it outlives the loop.
            corpus = each.codePage == c.written ? &each : corpus;
        }
        // Stops the test before the null pointer would be used, should a pair name a code page
        // that has no corpus, as UTF-8 has none.
        ASSERT_NE(corpus, nullptr);
        // Three quarters of the texts must be hinted. The Windows-1251 corpus has eight, so six
        // are enough (24 >= 24) and five are not (20 < 24).
        int hinted = 0;
        for (const char* utf8 : corpus->texts) {
            SetPeerCodePage(c.readAs);
            const QString shown = ShownFromPeer(View(Encoded(c.written, QString::fromUtf8(utf8))));
            hinted += LooksMisread(shown) ? 1 : 0;
        }
        // Most of them: a short text may read as words of the other code page.
        EXPECT_GE(hinted * 4, static_cast<int>(corpus->texts.size()) * 3)
            << c.written.toStdString() << " read as " << c.readAs.toStdString() << ": " << hinted
            << " of " << corpus->texts.size();
    }
    SetPeerCodePage(W1252);
    EXPECT_TRUE(LooksMisread(ShownFromPeer(View(Encoded(W1251, russian)))));
    // The bytes are C5 F9 B8, a space, then F0 E0 E7. Windows-1252 has a character for each of
    // them, so nothing is lost or hidden and the hint must come from how the letters look
    // together.
    EXPECT_EQ(ShownFromPeer(View(Encoded(W1251, russian))),
              QString::fromUtf8("\u00C5\u00F9\u00B8 \u00F0\u00E0\u00E7"));
    // Symbols, a lone accented letter, other scripts and the empty text are all plausible as they
    // stand, so being outside ASCII is not enough for a hint.
    for (const char* fine :
         {"hello there", "OK", "25\u00B0C", "\u00A1Hola!", "\u00AB quoted \u00BB",
          "\u00E0 bient\u00F4t", "\U0001F600 \u65E5\u672C\u8A9E", "\u00B4\u00B4", ""}) {
        EXPECT_FALSE(LooksMisread(QString::fromUtf8(fine))) << fine;
    }
    (void)hello;
}

// A contact's own code page reads and writes its texts; the others keep the one Options sets.
TEST_F(PeerTextTest, AContactsOwnCodePageOverridesTheDefaultForItAlone)
{
    SetPeerCodePage(W1251);
    SetContactCodePage(1000, QStringLiteral("utf-8"));
    SetContactCodePage(2000, KOI8R);
    // An unknown name leaves the contact without a code page of its own. ContactCodePage() then
    // gives an empty name and CodePageFor() falls back to the default, unlike SetPeerCodePage(),
    // where an unknown name selects Windows-1252.
    SetContactCodePage(3000, QStringLiteral("no such"));
    EXPECT_EQ(ContactCodePage(1000), UTF8);
    EXPECT_EQ(ContactCodePage(3000), QString());
    EXPECT_EQ(CodePageFor(1000), UTF8);
    EXPECT_EQ(CodePageFor(3000), W1251);
    // Nothing was set for number 0, so it gets the default.
    EXPECT_EQ(CodePageFor(0), W1251);
    const QString emoji = QString::fromUtf8("hi \U0001F600 \u65E5");
    // The same text goes out or is refused by the contact's code page alone: UTF-8 carries the
    // emoji, while KOI8-R and the default Windows-1251 do not have it.
    EXPECT_EQ(PeerBytesFor(emoji, 1000), std::string("hi \xF0\x9F\x98\x80 \xE6\x97\xA5"));
    EXPECT_EQ(PeerBytesFor(emoji, 2000), std::nullopt);
    EXPECT_EQ(PeerBytesFor(emoji), std::nullopt);
    const QString hello = QString::fromUtf8("\u041F\u0440\u0438\u0432\u0435\u0442");
    // One Russian word in two encodings. Contact 2000 reads it as KOI8-R, and contact 3000 reads
    // the Windows-1251 bytes through the default.
    EXPECT_EQ(ShownFromPeer("\xF0\xD2\xC9\xD7\xC5\xD4", 2000), hello);
    EXPECT_EQ(ShownFromPeer("\xCF\xF0\xE8\xE2\xE5\xF2", 3000), hello);
    // UTF-8 on a contact: what is not UTF-8 shows its replacement character, and is hinted.
    EXPECT_TRUE(LooksMisread(ShownFromPeer("\xCF\xF0\xE8", 1000)));

    // The refusal names the contact's code page.
    fake.boxes.clear();
    EXPECT_EQ(CheckedPeerText(emoji, QStringLiteral("The message"), 2000), std::nullopt);
    // Must stop the test on failure, because the next check reads the first element.
    ASSERT_EQ(fake.boxes.size(), 1U);
    EXPECT_TRUE(fake.boxes[0].prompt.contains(
        QStringLiteral("the code page chosen for this contact, KOI8-R (Cyrillic)")))
        << fake.boxes[0].prompt.toStdString();
    fake.boxes.clear();
    // The text just refused for contact 2000 passes for contact 1000, and an accepted text must
    // not raise a box.
    EXPECT_TRUE(CheckedPeerText(emoji, QStringLiteral("The message"), 1000).has_value());
    EXPECT_TRUE(fake.boxes.empty());

    // An empty name takes away the contact's own choice, so it follows the default again.
    SetContactCodePage(1000, QString());
    EXPECT_EQ(CodePageFor(1000), W1251);
    // Drops the choices of all contacts at once but not the default, which is still Windows-1251
    // for contact 2000.
    ForgetContactCodePages();
    EXPECT_EQ(CodePageFor(2000), W1251);
}

TEST_F(PeerTextTest, ReceivedBytesShowInTheCurrentCodePage)
{
    struct Case
    {
        QString codePage;
        std::string bytes;
        QString shown;
    };
    // The strings with a NUL are built with an explicit length of 10, five bytes from each
    // literal, since without it they would end after the "a". The break before "b" keeps that
    // letter out of the escape \x7F.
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
    // Tab, CR and LF, then 0x20 to 0x7E, 98 characters in all. DEL (0x7F) is left out because it
    // is hidden, whereas a decoder would give it back.
    std::string ascii = "\t\r\n";
    for (int b = 0x20; b < 0x7F; ++b) {
        ascii += static_cast<char>(b);
    }
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        SetPeerCodePage(QString::fromLatin1(offered.name));
        QStringDecoder decoder(offered.name);
        // Qt's decoder gives the reference here, so an offered code page that assigns one of these
        // bytes differently makes the test fail.
        const QString decoded = decoder.decode(QByteArray::fromStdString(ascii));
        EXPECT_EQ(ShownFromPeer(ascii), decoded) << offered.name;
    }
}

TEST_F(PeerTextTest, Windows1252ShowsEveryByteAsTheFirstVersionDid)
{
    // The test sets no code page, so it also covers what a user who never chose one sees.
    ASSERT_EQ(PeerCodePage(), W1252);
    std::string all;
    QString expected;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        QString one;
        // Byte 0x80 looks up entry 0 and expects U+20AC. Byte 0x81 finds 0, so the expected text
        // stays empty and the byte must vanish.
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
    // All the bytes together must give the same as one by one, so no byte may affect its
    // neighbours. In this string 0x80 follows 0x7F, a continuation byte with no lead, so it is not
    // taken for UTF-8.
    EXPECT_EQ(ShownFromPeer(all), expected);
}

TEST_F(PeerTextTest, TextGoesOutInTheCurrentCodePageOrNotAtAll)
{
    struct Case
    {
        QString codePage;
        QString text;
        // No value means refused, which differs from an empty string: an empty text is accepted
        // and goes out as no bytes.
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
        // A refused text yields no bytes at all, not even those of the characters that would fit,
        // so nothing is sent with a substitute in it.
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
            // U+0080 is refused because byte 0x80 would arrive as the euro sign. U+0081 goes out
            // as 0x81, since no other character claims that byte.
            EXPECT_EQ(bytes, gap ? std::optional<std::string>(std::string(1, static_cast<char>(c)))
                                 : std::nullopt)
                << static_cast<int>(c);
        } else {
            EXPECT_EQ(bytes, std::string(1, static_cast<char>(c))) << static_cast<int>(c);
        }
    }
    for (int b = 0x80; b <= 0x9F; ++b) {
        // The other direction of the table: U+20AC must go out as 0x80. An entry of 0 ends the
        // check for that byte, as there is no character to send.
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
    // The tail shared by the refusals, with %1 standing for the descriptive label of the code page
    // and not its bare name.
    const QString rest =
        QStringLiteral(", which ICQ cannot carry: it takes only the characters of the code page "
                       "used with peers, %1, which Tools > Options sets. Please remove or replace "
                       "it.");
    // With several characters that do not fit, the first in the text is named: "Ł" and not the
    // later "ź". A character outside the BMP is two units in a QString but must be named as one,
    // U+1F600 and not its surrogates.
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
        // The cases share one fixture, so a box left over from the case before would break the
        // counts below.
        fake.boxes.clear();
        SetPeerCodePage(c.codePage);
        const std::optional<std::string> bytes =
            CheckedPeerText(c.text, QStringLiteral("The message"));
        // The checked call must agree with the plain conversion in both outcomes. It adds the box
        // and changes nothing about the bytes.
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
