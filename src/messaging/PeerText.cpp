// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/PeerText.h"

#include "messaging/InputChecks.h"
#include "profile/Settings.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

bool Converts(const QString& name)
{
    const QByteArray codec = name.toLatin1();
    return QStringDecoder(codec.constData()).isValid() &&
           QStringEncoder(codec.constData()).isValid();
}

QString UsableCodePage(const QString& name)
{
    for (const std::optional<QString>& candidate :
         {OfferedPeerCodePage(name),
          std::optional<QString>(QString::fromLatin1(PEER_CODE_PAGES[0].name))}) {
        if (candidate && Converts(*candidate)) {
            return *candidate;
        }
    }
    // Qt built without ICU knows no Windows code page; Latin-1 it always has.
    return QStringLiteral("ISO-8859-1");
}

struct PeerTextState
{
    explicit PeerTextState(const QString& asked) : codePage(UsableCodePage(asked)) {}
    QString codePage;
    QByteArray codec = codePage.toLatin1(); // the name as the converters take it
    // Made once for the code page: opening a converter costs more than a message's decoding.
    QStringDecoder decoder{codec.constData(), QStringConverter::Flag::Stateless};
};

// The converters open at the first text, not at start-up, which has none to convert.
struct LazyPeerText
{
    QString asked;
    std::optional<PeerTextState> state;
};

LazyPeerText& Lazy()
{
    static LazyPeerText lazy;
    return lazy;
}

PeerTextState& State()
{
    LazyPeerText& lazy = Lazy();
    if (!lazy.state) {
        lazy.state.emplace(lazy.asked);
    }
    return *lazy.state;
}

// The code pages contacts have of their own, each with its converters once used.
struct ContactCodePages
{
    std::unordered_map<std::int32_t, QString> byContact;
    std::map<QString, PeerTextState> states;
};

ContactCodePages& Contacts()
{
    static ContactCodePages contacts;
    return contacts;
}

PeerTextState& StateFor(std::int32_t peer)
{
    ContactCodePages& contacts = Contacts();
    const auto own = peer != 0 ? contacts.byContact.find(peer) : contacts.byContact.end();
    if (own == contacts.byContact.end()) {
        return State();
    }
    return contacts.states.try_emplace(own->second, own->second).first->second;
}

QString Caption(const QString& name)
{
    for (const PeerCodePageName& offered : PEER_CODE_PAGES) {
        if (name == QLatin1String(offered.name)) {
            return QString::fromLatin1(offered.caption);
        }
    }
    return name;
}

} // namespace

namespace {

// The bytes a code page leaves out decode as C1 controls, so they go with the controls.
bool Hidden(char16_t u)
{
    return (u < 0x20 && u != u'\r' && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
}

} // namespace

bool IsMultiByteUtf8(std::string_view bytes)
{
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The shortest form only, no surrogates, nothing past U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) {
                return false;
            }
        }
        multiByte = true;
        i += length;
    }
    return multiByte;
}

QString ShownFromPeer(std::string_view bytes, std::int32_t peer)
{
    // Every code page in use reads printable ASCII as itself, and most texts are nothing else.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || u == '\r' || u == '\n' || u == '\t';
    });
    if (plain) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString shown =
        IsMultiByteUtf8(bytes) ? QString::fromUtf8(view) : StateFor(peer).decoder.decode(view);
    const qsizetype size = shown.size();
    qsizetype kept = 0;
    while (kept < size && !Hidden(shown.at(kept).unicode())) {
        ++kept;
    }
    if (kept == size) {
        return shown; // nothing to hide, as in almost every message
    }
    // Squeezed in place: the decoded text is this call's own.
    QChar* out = shown.data();
    for (qsizetype i = kept + 1; i < size; ++i) {
        if (!Hidden(out[i].unicode())) {
            out[kept++] = out[i];
        }
    }
    shown.truncate(kept);
    return shown;
}

std::optional<std::string> PeerBytesFor(const QString& text, std::int32_t peer)
{
    // A fresh encoder, since its error flag stays up once raised; stateless, so half a pair at
    // the end is an error, not kept back for a next call that never comes.
    QStringEncoder encoder(StateFor(peer).codec.constData(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> CheckedPeerText(const QString& text, const QString& fieldName,
                                           std::int32_t peer)
{
    if (std::optional<std::string> bytes = PeerBytesFor(text, peer)) {
        return bytes;
    }
    const QString own = ContactCodePage(peer);
    RefuseFirstCharacter(
        text, fieldName,
        [peer](const QString& character) { return PeerBytesFor(character, peer).has_value(); },
        own.isEmpty()
            ? QStringLiteral("it takes only the characters of the code page used with peers, %1, "
                             "which Tools > Options sets")
                  .arg(Caption(State().codePage))
            : QStringLiteral("it takes only the characters of the code page chosen for this "
                             "contact, %1")
                  .arg(Caption(own)));
    return std::nullopt;
}

namespace {

bool Latin(QChar c)
{
    return c.isLetter() && c.script() == QChar::Script_Latin;
}

// One word (no spaces in it) of shown text, as LooksMisread reads it.
bool WordLooksMisread(QStringView word, int& latin, int& accented)
{
    int wordLatin = 0;
    int wordAccented = 0;
    bool cyrillic = false;
    QChar before;
    for (const QChar c : word) {
        if (c == QChar::ReplacementCharacter || (c.unicode() >= 0x2500 && c.unicode() <= 0x259F)) {
            return true; // not UTF-8 after all, or KOI8-R's box drawing in text
        }
        if (Latin(c)) {
            ++wordLatin;
            wordAccented += c.unicode() > 0x7F ? 1 : 0;
        }
        cyrillic = cyrillic || c.script() == QChar::Script_Cyrillic;
        // Case that flips inside a word, which one Cyrillic code page read as another makes.
        if (before.unicode() > 0x7F && c.unicode() > 0x7F && before.isLower() && c.isUpper()) {
            return true;
        }
        // The accents Latin-1 has as characters of their own, right after a letter.
        if (before.isLetter() && QStringView(u"\u00A4\u00A6\u00A8\u00AF\u00B4\u00B8").contains(c)) {
            return true;
        }
        before = c;
    }
    latin += wordLatin;
    accented += wordAccented;
    return (cyrillic && wordLatin > 0) || (wordLatin >= 5 && wordAccented == wordLatin);
}

} // namespace

bool LooksMisread(const QString& shown)
{
    if (std::all_of(shown.begin(), shown.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        return false; // as most texts: nothing a code page could have misread
    }
    int latin = 0;
    int accented = 0;
    for (const QStringView word : QStringView(shown).split(u' ', Qt::SkipEmptyParts)) {
        if (WordLooksMisread(word, latin, accented)) {
            return true;
        }
    }
    // Cyrillic read as Latin-1: hardly a letter left without an accent.
    return latin >= 3 && accented * 10 >= latin * 9;
}

void SetContactCodePage(std::int32_t uin, const QString& name)
{
    const std::optional<QString> offered = OfferedPeerCodePage(name);
    if (offered && Converts(*offered)) {
        Contacts().byContact[uin] = *offered;
    } else {
        Contacts().byContact.erase(uin);
    }
}

QString ContactCodePage(std::int32_t uin)
{
    const auto it = Contacts().byContact.find(uin);
    return it != Contacts().byContact.end() ? it->second : QString();
}

void ForgetContactCodePages()
{
    Contacts().byContact.clear();
}

QString CodePageFor(std::int32_t peer)
{
    return StateFor(peer).codePage;
}

QString CodePageShortName(const QString& name)
{
    return Caption(name).section(QStringLiteral(" ("), 0, 0);
}

void SetPeerCodePage(const QString& name)
{
    Lazy().asked = name;
    Lazy().state.reset();
}

QString PeerCodePage()
{
    return State().codePage;
}
