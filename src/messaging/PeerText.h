// SPDX-License-Identifier: GPL-3.0-or-later
// The text exchanged with peers. ICQ carries one byte per character and never says in which code
// page, so both ends must use the same one; the user chooses it in Options. Received bytes stay
// raw in the records, and are read in the code page current when they are shown.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The bytes as the user reads them. Control characters other than CR, LF and TAB are hidden (they
// would show as a box or end the text early), and so are the bytes the code page leaves out.
QString ShownFromPeer(std::string_view bytes);

// The text in the current code page; nothing when it holds a character the code page lacks.
std::optional<std::string> PeerBytesFor(const QString& text);

// As CheckedLatin1, by the current code page: a refusal names the first character it lacks in a
// message box. fieldName starts the prompt ("The message").
std::optional<std::string> CheckedPeerText(const QString& text, const QString& fieldName);

// One of PEER_CODE_PAGES in any letter case. Any other name, or one Qt cannot convert here, gives
// the default; PeerCodePage() says which is in use.
void SetPeerCodePage(const QString& name);
QString PeerCodePage();
