#pragma once
// The body of the frame fuzz target (fuzz/frames), shared with the test that
// replays its seed corpus (fuzz/corpus/frames) in the normal test run.
//
// Input: byte 0 holds flags (kFrameFuzz...); the rest is what a peer sends
// on a connection before it closes it. The receiver reads frame after frame
// as a server's connection does: header checks, the body in chunks,
// deciphering, the cut and inflation. Every input must end in frames or an
// engine error of the frame layer (1102 from the error hook, 1201 from
// inflation); each frame read must keep the header's rules, and written back
// as a reply and read again it must give the same body.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

inline constexpr uint8_t kFrameFuzzEncrypted = 1;     // the connection enciphers
inline constexpr uint8_t kFrameFuzzInitializing = 2;  // the first exchange (nothing enciphered)
inline constexpr uint8_t kFrameFuzzAdaptive = 4;      // the reply takes the peer's level
inline constexpr uint8_t kFrameFuzzPreLogin = 8;      // small body and inflation limits
inline constexpr uint8_t kFrameFuzzAnsi = 16;         // the engine's character set is ANSI

// Reads one input and answers how many frames it held; aborts on the first
// broken rule.
int32_t FrameFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: well-formed streams of frames under each flag.
std::vector<std::vector<uint8_t>> FrameFuzzSeeds();

}  // namespace cvn::test
