// SPDX-License-Identifier: GPL-3.0-or-later
// The user's settings: one INI file, Quilvane/quilvane-icq.conf under the XDG config
// directory, that a user can read and edit. A missing file or key reads as the first
// version's behaviour; a value that cannot be read keeps its default.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A host name or a dotted address, as --server, Options and the settings file take it.
bool IsServerHost(const QString& host);

// The code pages offered for the bytes exchanged with peers: the name Qt's converters take and
// the caption the user reads. The first is the default, whose printable characters include all
// of Latin-1's.
struct PeerCodePageName
{
    const char* name;
    const char* caption;
};
inline constexpr PeerCodePageName PEER_CODE_PAGES[] = {
    {"windows-1252", "Windows-1252 (Western European)"},
    {"windows-1251", "Windows-1251 (Cyrillic)"},
    {"KOI8-R", "KOI8-R (Cyrillic)"},
    {"ISO-8859-2", "ISO-8859-2 (Central European)"},
    {"UTF-8", "UTF-8 (Unicode, any character)"},
};
// The offered name that matches regardless of letter case; nothing for any other text.
std::optional<QString> OfferedPeerCodePage(const QString& name);

struct Settings
{
    QString ServerHost = QStringLiteral("localhost");
    std::uint16_t ServerPort = 4000;
    std::int32_t LastUin = 0; // 0: no login yet
    bool RememberPassword = false;
    bool ShowGeneratedContacts = true;
    // Where a new message shows: the shared "Message Received" window, or the sender's
    // conversation.
    bool MessagesToConversation = false;
    // How the user hears of one.
    bool TrayIcon = true;
    bool DesktopNotifications = true;
    bool AlertWindow = true; // the window that took it asks for attention
    bool BoldUnread = true;  // contacts with unread messages in bold
    // The debug window opens at start and closing it ends the program; otherwise it opens
    // from Tools > Debug Window, closing only hides it and File > Close ends the program.
    bool DebugWindowAtStart = true;
    // Closing the main window hides it while a tray icon shows, and the session goes on.
    bool KeepOnlineInTray = false;
    QString PeerCodePage = QString::fromLatin1(PEER_CODE_PAGES[0].name);
    // Read from the file, never written: only a hand edit sets them. What the client keeps in
    // memory, the newest debug-log lines and received messages; a value below the minimum counts
    // as the minimum.
    static constexpr int MIN_DEBUG_KEPT_LINES = 1000;
    static constexpr int MIN_KEPT_MESSAGES = 100;
    int DebugKeptLines = 200000;
    int KeptMessages = 10000;
    // Every debug-log line also goes to debug.log in the XDG state folder.
    bool DebugLogToFile = false;

    static Settings Load();
    // False when the file could not be written; the reason goes to *error.
    bool Save(QString* error = nullptr) const;
    static QString FilePath();
};
