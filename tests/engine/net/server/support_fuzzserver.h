#pragma once
// The body of the server-request fuzz target (fuzz/serverrequests), shared
// with the test that replays its seed corpus (fuzz/corpus/serverrequests).
//
// A server engine opened once (a database "Front" with a table, a store
// "Files"); every input gets a connection thread that is never started:
// its connection is a fake one, so callbacks get no answer and replies
// stay in the request. Input: byte 0 holds the flags (kServerFuzz...) and
// picks the request family (its low three bits); then requests follow,
// each a code byte (an index into the family's codes; for the family of
// any code, a 32-bit code follows), a 16-bit body length and the body. The
// connection shakes hands (as a 2.31 client, or 1.08 with
// kServerFuzzOldClient) unless kServerFuzzNoHandshake, and logs in unless
// kServerFuzzNoLogin; each request then goes through the frame layer and
// is handled as the connection thread handles it, and must leave a reply
// (but a ping, or a logout that freed its session) whose code is 0 or an
// engine error code, never 9999 (an exception the engine did not raise).
// At the end of every input the connection's sessions go, and nothing may
// be left of them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cvn::test {

inline constexpr uint8_t kServerFuzzNoLogin = 8;
inline constexpr uint8_t kServerFuzzOldClient = 16;
inline constexpr uint8_t kServerFuzzInCallback = 32;  // requests served as inside a callback
inline constexpr uint8_t kServerFuzzNoHandshake = 64;
inline constexpr uint8_t kServerFuzzTracing = 128;

// The families (byte 0 & 7, modulo their count): 0 the connection's own
// requests, 1 session, databases and stores, 2 transactions, 3 the server
// and its procedures, 4 store files, 5 any code, 6 statements, procedures,
// scripts and the script debugger, 7 a table's cursor: rows read, searched,
// locked and edited, streams, cached updates, import and export.
inline constexpr uint8_t kServerFuzzFamilies = 8;
inline constexpr uint8_t kServerFuzzAnyCode = 5;

// Handles one input; answers how many requests it held. Aborts on a broken rule.
int32_t ServerFuzzInput(const uint8_t* data, size_t size);

// Seed inputs: the requests of the golden tables, for every family.
std::vector<std::vector<uint8_t>> ServerFuzzSeeds();

}  // namespace cvn::test
