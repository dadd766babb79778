// SPDX-License-Identifier: GPL-3.0-or-later
// The text exchanged with peers. ICQ carries bytes and never says in which code page, so both ends
// must use the same one: the user chooses it in Options, and may choose another for a contact.
// Received bytes stay raw in the records, and are read in the code page current when they are
// shown; bytes that are valid UTF-8 with multi-byte sequences are read as UTF-8 whatever is set,
// since text in a single-byte code page almost never is.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The bytes as the user reads them. Control characters other than CR, LF and TAB are hidden (they
// would show as a box or end the text early), and so are the bytes the code page leaves out.
// peer 0: the code page Options sets; otherwise the contact's own when it has one.
QString ShownFromPeer(std::string_view bytes, std::int32_t peer = 0);

// The text in the peer's code page; nothing when it holds a character the code page lacks.
std::optional<std::string> PeerBytesFor(const QString& text, std::int32_t peer = 0);

// As CheckedLatin1, by the peer's code page: a refusal names the first character it lacks in a
// message box. fieldName starts the prompt ("The message").
std::optional<std::string> CheckedPeerText(const QString& text, const QString& fieldName,
                                           std::int32_t peer = 0);

// Valid UTF-8 holding at least one character of two bytes or more.
bool IsMultiByteUtf8(std::string_view bytes);
// Whether shown text holds what a misread code page makes: letters of two scripts in one word,
// case that flips inside a word, accented Latin letters only, a replacement character.
bool LooksMisread(const QString& shown);

// A contact's own code page (one of PEER_CODE_PAGES); an empty or unknown name takes it away.
void SetContactCodePage(std::int32_t uin, const QString& name);
// Empty when the contact has none of its own.
QString ContactCodePage(std::int32_t uin);
void ForgetContactCodePages();
// What the peer's texts are read in: its own code page or the one Options sets.
QString CodePageFor(std::int32_t peer);
// The code page's short name as the user reads it ("Windows-1251").
QString CodePageShortName(const QString& name);

// One of PEER_CODE_PAGES in any letter case. Any other name, or one Qt cannot convert here, gives
// the default; PeerCodePage() says which is in use.
void SetPeerCodePage(const QString& name);
QString PeerCodePage();
