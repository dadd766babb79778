// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces several client tests share: aiming the client at the loopback peer, taking what it
// sent, reading the debug log and the formatted runs of a text view.
#pragma once

#include "LoopbackPeer.h"
#include "TestSeams.h"

#include "Icq5Codec.h"
#include "ui/views/RichTextView.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

class QUdpSocket;
class frmICQMain;

// The peer as the server the client talks to.
void PointAt(const LoopbackPeer& peer);
// Pointed at the peer and connected, with the debug log cleared of the connect line.
void ConnectToPeer(const LoopbackPeer& peer);
// The same without a debug window to bring the socket: `own` stands in when none is attached.
void ConnectToPeer(const LoopbackPeer& peer, QUdpSocket& own);
// Closes the client's socket and detaches `own` if it stood in.
void DisconnectOwnSocket(QUdpSocket& own);

// Everything the client has sent since the last call, in order.
std::vector<ReceivedPacket> Take(LoopbackPeer& peer);
// The UINs of every add-to-list packet the client has sent since the last call, waiting first
// for `expected` packets when given; any other packet fails the test.
std::vector<std::uint32_t> AddedToListUins(LoopbackPeer& peer, std::size_t expected = 0);
// Exactly one datagram is expected; its checkcode must verify.
icq5::DecodedClientPacket One(LoopbackPeer& peer);

// Every window the client can open, the debug window too, deleted at once.
void DeleteEveryWindow();
class HistoryStore;
// The open history's file once its writer has written everything queued.
HistoryStore& WrittenHistory();

bool Logged(const std::string& line);

// A client of its own process, as a user starts one against a server on the loopback: draws
// from `generator` (no two runs alike, as two clients' sessions must not be), the server at
// 127.0.0.1:port, and no end of the program when its last window closes.
void StartLikeAUser(quint16 port, std::mt19937& generator);
// A user at the login dialog: the UIN and password typed, OK clicked; the main window it
// opens, or nullptr.
frmICQMain* AcceptLoginAs(std::int32_t uin, const QString& password);
// Types (or, beyond Latin-1, commits as an input method) into the peer's conversation and presses
// Enter, the window brought to the front first as a click would: keys typed into a window still on
// its way there are the window system's. Fatal when the box did not empty.
void SayInConversation(std::int32_t peer, const QString& text);

// The box a refused login shows; fatal when no single box was shown.
void ExpectLoginErrorBox(const std::vector<MessageBoxRequest>& boxes);

// Light and dark desktop themes, by the colours the message views read.
struct Theme
{
    const char* name;
    QColor base;
    QColor text;
    QColor link;
};
// Calls `each` with the application's palette set to each theme in turn, then puts the palette
// back.
void ForEachTheme(const std::function<void(const Theme&)>& each);

struct Styled
{
    QString text;
    QColor colour;
    bool italic;
    bool bold;
};

bool operator==(const Styled& a, const Styled& b);
void PrintTo(const Styled& run, std::ostream* out);

// Every formatted run of the view, in order; line breaks are not runs.
std::vector<Styled> Runs(const RichTextView* view);
// The tooltips of the view's text, run by run in order.
QStringList TipsOf(const RichTextView* view);
// Where `text` first starts in the view (within one paragraph); paragraph -1 when nowhere.
RichTextView::Position Find(const RichTextView* view, const QString& text);
