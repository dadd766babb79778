// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of building one client packet through the hex toolkit, against the same algorithm on
// native integers. The clock and generator seams are made cheap and fixed, so the figures are
// the encoding alone; a final table gives the ratio per packet size.
#include "protocol/packet/UDPPacket.h"
#include "protocol/session/ClientSession.h"

#include "protocol/session/modDeclaration.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Times two builders of the same packet: the toolkit's BuildNextPacket and a native rewrite that
// works on a byte buffer. main first makes EncodersAgree compare their output byte for byte, then
// registers a benchmark pair per size and runs them through RatioReporter, which keeps the fastest
// run of each for the closing table. Both builders advance the sequence numbers of the session
// they are given, so a comparison needs two equal copies. The seams in Live() are shared state,
// set again at the start of each benchmark. Sizes are whole packets, 24 header bytes included.
constexpr int SIZES[] = {28, 60, 450};

// --- the native encoder: same steps, uint32 arithmetic on a byte buffer ---

constexpr std::array<std::uint8_t, 256> TABLE = {
    0x59, 0x60, 0x37, 0x6B, 0x65, 0x62, 0x46, 0x48, 0x53, 0x61, 0x4C, 0x59, 0x60, 0x57, 0x5B, 0x3D,
    0x5E, 0x34, 0x6D, 0x36, 0x50, 0x3F, 0x6F, 0x67, 0x53, 0x61, 0x4C, 0x59, 0x40, 0x47, 0x63, 0x39,
    0x50, 0x5F, 0x5F, 0x3F, 0x6F, 0x47, 0x43, 0x69, 0x48, 0x33, 0x31, 0x64, 0x35, 0x5A, 0x4A, 0x42,
    0x56, 0x40, 0x67, 0x53, 0x41, 0x07, 0x6C, 0x49, 0x58, 0x3B, 0x4D, 0x46, 0x68, 0x43, 0x69, 0x48,
    0x33, 0x31, 0x44, 0x65, 0x62, 0x46, 0x48, 0x53, 0x41, 0x07, 0x6C, 0x69, 0x48, 0x33, 0x51, 0x54,
    0x5D, 0x4E, 0x6C, 0x49, 0x38, 0x4B, 0x55, 0x4A, 0x62, 0x46, 0x48, 0x33, 0x51, 0x34, 0x6D, 0x36,
    0x50, 0x5F, 0x5F, 0x5F, 0x3F, 0x6F, 0x47, 0x63, 0x59, 0x40, 0x67, 0x33, 0x31, 0x64, 0x35, 0x5A,
    0x6A, 0x52, 0x6E, 0x3C, 0x51, 0x34, 0x6D, 0x36, 0x50, 0x5F, 0x5F, 0x3F, 0x4F, 0x37, 0x4B, 0x35,
    0x5A, 0x4A, 0x62, 0x66, 0x58, 0x3B, 0x4D, 0x66, 0x58, 0x5B, 0x5D, 0x4E, 0x6C, 0x49, 0x58, 0x3B,
    0x4D, 0x66, 0x58, 0x3B, 0x4D, 0x46, 0x48, 0x53, 0x61, 0x4C, 0x59, 0x40, 0x67, 0x33, 0x31, 0x64,
    0x55, 0x6A, 0x32, 0x3E, 0x44, 0x45, 0x52, 0x6E, 0x3C, 0x31, 0x64, 0x55, 0x6A, 0x52, 0x4E, 0x6C,
    0x69, 0x48, 0x53, 0x61, 0x4C, 0x39, 0x30, 0x6F, 0x47, 0x63, 0x59, 0x60, 0x57, 0x5B, 0x3D, 0x3E,
    0x64, 0x35, 0x3A, 0x3A, 0x5A, 0x6A, 0x52, 0x4E, 0x6C, 0x69, 0x48, 0x53, 0x61, 0x6C, 0x49, 0x58,
    0x3B, 0x4D, 0x46, 0x68, 0x63, 0x39, 0x50, 0x5F, 0x5F, 0x3F, 0x6F, 0x67, 0x53, 0x41, 0x25, 0x41,
    0x3C, 0x51, 0x54, 0x3D, 0x5E, 0x54, 0x5D, 0x4E, 0x4C, 0x39, 0x50, 0x5F, 0x5F, 0x5F, 0x3F, 0x6F,
    0x47, 0x43, 0x69, 0x48, 0x33, 0x51, 0x54, 0x5D, 0x6E, 0x3C, 0x31, 0x64, 0x35, 0x5A, 0x00, 0x00,
};

// Built at compile time. Both letter cases map to the same value, and a character that is not a
// hex digit maps to 0 instead of failing.
constexpr std::array<std::uint8_t, 256> NIBBLE = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 10; ++c)
        t['0' + c] = static_cast<std::uint8_t>(c);
    for (int c = 0; c < 6; ++c) {
        t['A' + c] = static_cast<std::uint8_t>(10 + c);
        t['a' + c] = static_cast<std::uint8_t>(10 + c);
    }
    return t;
}();

// Low byte first whatever the host's byte order: 1240 (0x04D8) is stored as D8 04.
inline void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int j = 0; j < 4; ++j)
        p[j] = static_cast<std::uint8_t>(v >> (8 * j));
}

ByteText NativeBuildNextPacket(SessionRecord& session)
{
    // The step goes through unsigned arithmetic so that 32767 wraps to -32768 without signed
    // overflow. It comes first because the packet carries the new numbers.
    session.SeqNum1 = static_cast<std::int16_t>(static_cast<std::uint16_t>(session.SeqNum1) + 1u);
    session.SeqNum2 = static_cast<std::int16_t>(static_cast<std::uint16_t>(session.SeqNum2) + 1u);

    const std::string& params = session.Parameters;
    // Two hex digits make one byte; an odd last digit is dropped here and by the loop below alike.
    const std::size_t n = 24 + params.size() / 2;
    // The zero fill matters: bytes 1 to 5 are never written, yet bytes 2 and 4 are read for the
    // check code.
    ByteText out(n, '\0');
    auto* b = reinterpret_cast<std::uint8_t*>(out.data());
    b[0] = 5;
    Put32(b + 6, static_cast<std::uint32_t>(session.Uin));
    Put32(b + 10, static_cast<std::uint32_t>(session.SessionId));
    Put16(b + 14, static_cast<std::uint16_t>(session.Command));
    Put16(b + 16, static_cast<std::uint16_t>(session.SeqNum1));
    Put16(b + 18, static_cast<std::uint16_t>(session.SeqNum2));
    for (std::size_t i = 0; i + 1 < params.size(); i += 2)
        b[24 + i / 2] =
            static_cast<std::uint8_t>((NIBBLE[static_cast<unsigned char>(params[i])] << 4) |
                                      NIBBLE[static_cast<unsigned char>(params[i + 1])]);

    // The check code must be taken while the buffer is still plain, because b[r1] lies in the part
    // encrypted below.
    const double u1 = NextRandom();
    const double u2 = NextRandom();
    // The sizes used here are all above 25, so the unsigned subtraction does not wrap. For 28
    // bytes x is 3, and a draw of 0.5 gives r1 = 24 + 1 = 25; for 450 bytes x is 425 % 256 = 169.
    // With draws below 1, r1 stays inside the packet and r2 within 0 to 254.
    const std::uint32_t x = static_cast<std::uint32_t>((n - 25) % 256);
    const std::uint32_t r1 = 24 + static_cast<std::uint32_t>(std::floor(x * u1));
    const std::uint32_t r2 = static_cast<std::uint32_t>(std::floor(u2 * 255));
    const std::uint32_t a = (std::uint32_t{b[8]} << 24) | (std::uint32_t{b[4]} << 16) |
                            (std::uint32_t{b[2]} << 8) | b[6];
    const std::uint32_t r =
        ((r1 & 0xFF) << 24) | (std::uint32_t(0xFF ^ b[r1]) << 16) | (r2 << 8) | (0xFFu ^ TABLE[r2]);
    const std::uint32_t c = a ^ r;

    // Unsigned arithmetic keeps the key modulo 2^32. The length is part of it, so packets of
    // different sizes get different keys even with an equal check code.
    const std::uint32_t key = static_cast<std::uint32_t>(n) * 0x68656C6Cu + c;
    std::size_t i = 10;
    // Bytes 0 to 9 stay plain. From there each four-byte word is XORed with the key plus a table
    // entry chosen by its offset; the modulo is needed for the 450-byte packet, whose last word
    // starts at 446 and uses entry 190.
    for (; i + 4 <= n; i += 4) {
        std::uint32_t w = 0;
        for (int j = 0; j < 4; ++j)
            w |= std::uint32_t{b[i + j]} << (8 * j);
        Put32(b + i, w ^ (key + TABLE[i % 256]));
    }
    // One to three bytes may remain, and they take the low bytes of the next word's key. At 28
    // bytes four words reach offset 26 and leave two; at 450 bytes nothing is left.
    if (i < n) {
        const std::uint32_t k = key + TABLE[i % 256];
        for (std::size_t j = 0; i + j < n; ++j)
            b[i + j] ^= static_cast<std::uint8_t>(k >> (8 * j));
    }

    // The masks cover all 32 bits once and the shifted groups do not overlap, so the additions
    // never carry and this only reorders bits: c = 1 gives 0x1000, c = 0x400 gives 1.
    const std::uint32_t s = ((c & 0x1F) << 12) + ((c & 0x3E003E0) << 1) + ((c & 0xF8000400) >> 10) +
                            ((c & 0xF800) << 16) + ((c & 0x41F0000) >> 15);
    // Written last because the loop above also ran over bytes 20 to 23; stored earlier, the check
    // code would be encrypted with the rest.
    Put32(b + 20, s);
    return out;
}

// --- fixtures ---

SessionRecord SessionOfSize(int bytes)
{
    SessionRecord s;
    s.Uin = 12345678;
    s.SessionId = 16909060;
    s.Command = 1240;
    s.SeqNum1 = 99;
    s.SeqNum2 = 4;
    std::string params;
    // One pseudo-random but repeatable byte per position after the header: i = 24 gives 899 & 0xFF
    // = 0x83, appended as "83".
    for (int i = 24; i < bytes; ++i) {
        const int v = (i * 37 + 11) & 0xFF;
        params += "0123456789ABCDEF"[v >> 4];
        params += "0123456789ABCDEF"[v & 15];
    }
    s.Parameters = params;
    return s;
}

void CheapSeams()
{
    // Constant answers keep clock and generator costs out of the timings and make each run encode
    // the same values.
    Live().seams.timeOfDay = [] { return QTime(9, 4, 7, 250); };
    Live().seams.seedRandom = [](double) {};
    Live().seams.nextRandom = [] { return 0.5; };
}

void BM_Toolkit(benchmark::State& state)
{
    // EncodersAgree leaves its last draw, 0.999, installed, so the fixed 0.5 is put back before
    // timing.
    CheapSeams();
    SessionRecord session = SessionOfSize(static_cast<int>(state.range(0)));
    // The session carries over between iterations, so each packet has new sequence numbers but the
    // same length.
    for (auto _ : state) {
        ByteText packet = BuildNextPacket(session);
        benchmark::DoNotOptimize(packet);
    }
}

void BM_Native(benchmark::State& state)
{
    CheapSeams();
    SessionRecord session = SessionOfSize(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ByteText packet = NativeBuildNextPacket(session);
        benchmark::DoNotOptimize(packet);
    }
}

// Toolkit and native side by side per size, repeated; the table takes the best run of each,
// which is the figure least disturbed by other work on the machine.
void RegisterAll()
{
    for (int size : SIZES) {
        benchmark::RegisterBenchmark("BM_Toolkit", BM_Toolkit)->Arg(size)->Repetitions(5);
        benchmark::RegisterBenchmark("BM_Native", BM_Native)->Arg(size)->Repetitions(5);
    }
}

// Both encoders must agree before their timings mean anything.
bool EncodersAgree()
{
    CheapSeams();
    for (int size : SIZES) {
        // The draws take r1 and r2 from their lowest values to near their highest; at 0.999, r2 is
        // 254.
        for (double draw : {0.0, 0.5, 0.999}) {
            Live().seams.nextRandom = [draw] { return draw; };
            SessionRecord a = SessionOfSize(size);
            SessionRecord b = a;
            // Three packets in a row also check that both sides step the sequence numbers alike.
            for (int k = 0; k < 3; ++k) {
                if (BuildNextPacket(a) != NativeBuildNextPacket(b)) {
                    std::fprintf(stderr, "encoders disagree at %d bytes, draw %g\n", size, draw);
                    return false;
                }
            }
        }
    }
    return true;
}

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Repetitions also report aggregates such as the mean, which must not compete for the
            // best time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            // Names look like BM_Native/60/repeats:5; atoi stops at the second slash and yields
            // 60.
            const int size = std::atoi(name.c_str() + slash + 1);
            const double ns = run.GetAdjustedRealTime(); // default unit: ns
            auto& best = name.rfind("BM_Toolkit", 0) == 0 ? toolkit : native;
            if (best.count(size) == 0 || ns < best[size])
                best[size] = ns;
        }
    }

    void PrintRatios() const
    {
        std::printf("\nbest of the repetitions, ns per packet\n");
        std::printf("%8s %14s %14s %8s\n", "bytes", "native ns", "toolkit ns", "ratio");
        for (int size : SIZES) {
            const auto t = toolkit.find(size);
            const auto n = native.find(size);
            // A size may lack one side, for example when a command-line filter ran only one
            // benchmark.
            if (t == toolkit.end() || n == native.end())
                continue;
            std::printf("%8d %14.1f %14.1f %7.1fx\n", size, n->second, t->second,
                        t->second / n->second);
        }
    }

private:
    std::map<int, double> toolkit;
    std::map<int, double> native;
};

} // namespace

int main(int argc, char** argv)
{
    ClientSession client; // the one session, as the program makes it
    // Takes the library's own flags out of argv, so whatever remains is reported as unknown and
    // ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!EncodersAgree())
        return 1;
    RegisterAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
