// SPDX-License-Identifier: GPL-3.0-or-later
#include "Icq5ClientCommands.h"

namespace icq5 {

namespace {

std::string Cut(const char* what, std::size_t size)
{
    return std::string(what) + " cut short at " + std::to_string(size) + " bytes";
}

std::string Trailing(const char* what, std::size_t extra)
{
    return std::to_string(extra) + " unexpected bytes after the " + what;
}

// Exactly four bytes are accepted. Three bytes 01 02 03 still give value 0x00030201, but with
// error set, so callers must test ok() before using the value.
SingleValue ParseFour(std::string_view params, const char* what)
{
    SingleValue out;
    ByteReader in(params);
    out.value = in.u32();
    if (in.overrun()) {
        out.error = Cut(what, params.size());
    } else if (in.remaining() != 0) {
        out.error = Trailing(what, in.remaining());
    }
    return out;
}

} // namespace

// ParseLoginBlock stores whatever constants it reads and accepts the block either way; a caller
// that cares about them has to ask here.
bool LoginBlock::fixedPartsExpected() const
{
    return fixed1 == LOGIN_FIXED_1 && fixed2 == LOGIN_FIXED_2 && fixed3 == LOGIN_FIXED_3 &&
           fixed4 == LOGIN_FIXED_4;
}

LoginBlock ParseLoginBlock(std::string_view params)
{
    LoginBlock out;
    ByteReader in(params);
    out.time = in.u32();
    out.port = in.u32();
    out.password = ReadLnts(in, "login password item", params.size(), out.error);
    // Where the later fields start depends on the password's length, so nothing after a faulty
    // string can be placed and parsing stops here.
    if (!out.ok()) {
        out.password.clear();
        return out;
    }
    out.fixed1 = in.u32();
    out.ip = in.ip();
    out.loginFlag = in.u8();
    out.status = in.u32();
    out.fixed2 = in.u32();
    out.fixed3 = in.u32();
    out.fixed4 = in.u32();
    // One test covers all reads above, because the overrun mark stays set once a read hits the
    // end. A four-character password needs 40 bytes; with 39, fixed4 gets three of its bytes and
    // the block is refused.
    if (in.overrun()) {
        out.error = Cut("login block", params.size());
    } else if (in.remaining() != 0) {
        out.error = Trailing("login block", in.remaining());
    }
    return out;
}

// The order of writes must match the reads in ParseLoginBlock. The constants come from the block,
// so a caller can send values other than the defaults.
Bytes BuildLoginBlock(const LoginBlock& block)
{
    Bytes out;
    PutU32(out, block.time);
    PutU32(out, block.port);
    PutLnts(out, block.password);
    PutU32(out, block.fixed1);
    PutIp(out, block.ip);
    PutU8(out, block.loginFlag);
    PutU32(out, block.status);
    PutU32(out, block.fixed2);
    PutU32(out, block.fixed3);
    PutU32(out, block.fixed4);
    return out;
}

SendMessageBlock ParseSendMessage(std::string_view params)
{
    SendMessageBlock out;
    ByteReader in(params);
    out.targetUin = in.u32();
    out.type = in.u16();
    // Tested before the body is read, so a block under six bytes is reported as a short message
    // block and not as a faulty body.
    if (in.overrun()) {
        out.error = Cut("message block", params.size());
        return out;
    }
    out.body = ReadLnts(in, "message body", params.size(), out.error);
    // The ok() test keeps a fault from ReadLnts from being replaced by the message about leftover
    // bytes.
    if (out.ok() && in.remaining() != 0) {
        out.error = Trailing("message body", in.remaining());
    }
    return out;
}

Bytes BuildSendMessage(std::uint32_t targetUin, std::uint16_t type, std::string_view body)
{
    Bytes out;
    PutU32(out, targetUin);
    PutU16(out, type);
    PutLnts(out, body);
    return out;
}

UinList ParseUinList(std::string_view params)
{
    UinList out;
    if (params.empty()) {
        out.error = "UIN list without its count byte";
        return out;
    }
    ByteReader in(params);
    const unsigned count = in.u8();
    // Stopping at the first overrun means a count larger than the data costs one failed read at
    // most.
    for (unsigned i = 0; i < count && !in.overrun(); ++i) {
        const std::uint32_t uin = in.u32();
        // A UIN cut short is dropped: count 2 followed by seven bytes leaves one entry in the
        // list, with error set.
        if (!in.overrun()) {
            out.uins.push_back(uin);
        }
    }
    if (in.overrun()) {
        out.error = "UIN list of " + std::to_string(count) + " entries cut short at " +
                    std::to_string(params.size()) + " bytes";
    } else if (in.remaining() != 0) {
        out.error = Trailing("UIN list", in.remaining());
    }
    return out;
}

Bytes BuildUinList(const std::vector<std::uint32_t>& uins)
{
    // Limited before the cast to a byte; otherwise 256 entries would announce a count of 0 while
    // their UINs still followed.
    const std::size_t count = uins.size() < 255 ? uins.size() : 255;
    Bytes out;
    PutU8(out, static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        PutU32(out, uins[i]);
    }
    return out;
}

SingleValue ParseAddToList(std::string_view params)
{
    return ParseFour(params, "add-to-list UIN");
}

SingleValue ParseChangeStatus(std::string_view params)
{
    return ParseFour(params, "status");
}

TextCode ParseTextCode(std::string_view params)
{
    TextCode out;
    ByteReader in(params);
    out.text = ReadLnts(in, "text code", params.size(), out.error);
    if (!out.ok()) {
        return out;
    }
    // The suffix is stored as read and not compared with TEXT_CODE_SUFFIX.
    out.suffix = in.u16();
    if (in.overrun()) {
        out.error = Cut("text code", params.size());
    } else if (in.remaining() != 0) {
        out.error = Trailing("text code", in.remaining());
    }
    return out;
}

Bytes BuildTextCode(std::string_view text)
{
    Bytes out;
    PutLnts(out, text);
    PutU16(out, TEXT_CODE_SUFFIX);
    return out;
}

} // namespace icq5
