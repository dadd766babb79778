// SPDX-License-Identifier: GPL-3.0-or-later
#include "messaging/PeerText.h"

#include "messaging/InputChecks.h"
#include "profile/Settings.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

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

QString ShownFromPeer(std::string_view bytes)
{
    // Every code page in use reads printable ASCII as itself, and most texts are nothing else.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u < 0x7F) || u == '\r' || u == '\n' || u == '\t';
    });
    if (plain) {
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }
    QString shown =
        State().decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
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

std::optional<std::string> PeerBytesFor(const QString& text)
{
    // A fresh encoder, since its error flag stays up once raised; stateless, so half a pair at
    // the end is an error, not kept back for a next call that never comes.
    QStringEncoder encoder(State().codec.constData(), QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> CheckedPeerText(const QString& text, const QString& fieldName)
{
    if (std::optional<std::string> bytes = PeerBytesFor(text)) {
        return bytes;
    }
    RefuseFirstCharacter(
        text, fieldName,
        [](const QString& character) { return PeerBytesFor(character).has_value(); },
        QStringLiteral("it takes only the characters of the code page used with peers, %1, which "
                       "Tools > Options sets")
            .arg(Caption(State().codePage)));
    return std::nullopt;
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
