// SPDX-License-Identifier: GPL-3.0-or-later
// Version 5 client packets: header assembly from the session record, the two sequence-number
// rules, the checkcode and the scrambling.
#pragma once

#include "protocol/hex/miscFunction.h"
#include "protocol/session/modDeclaration.h"

// The protocol's 256-byte table as one 512-digit HexString.
extern const HexString SCRAMBLE_TABLE;

HexString ComputeCheckcode(const HexString& packet);                  // wire order
HexString ScrambleBody(HexString packet, const HexString& checkcode); // C in numeric order
HexString ShuffleCheckcode(const HexString& checkcode); // C numeric order -> S wire order
HexString ScramblePacket(HexString packet);

// The plain (unscrambled) 24-byte header + parameters, with the given sequence numbers.
HexString AssemblePlainPacket(const SessionRecord& session, std::int16_t seq1, std::int16_t seq2);

ByteText BuildNextPacket(SessionRecord& session);
ByteText BuildPacketWithSeq(const SessionRecord& session, std::int16_t seq);
