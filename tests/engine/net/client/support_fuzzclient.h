#pragma once
// The body of the client-reply fuzz target (fuzz/clientreplies), shared with
// the test that replays its seed corpus (fuzz/corpus/clientreplies): a
// hostile server that answers a remote session's cursor requests with the
// input's bytes, so that the client's readers of cursor descriptions,
// cursor states and row batches meet whatever a server may send.
//
// A scripted server listens on 127.0.0.1 at a port the system chooses, on
// a thread of its own, for the whole run; it answers the handshake (as a
// server of the input's version), reconnects, logins, database opens and
// closes, statement preparations and frees itself, and every other request
// with the next reply of the input (1103 when none is left). The client
// sessions (one per version) live as long as the server.
//
// Input: byte 0 holds the flags: its low two bits pick the server's version
// (2.31, 2.07, 2.02, 1.05), kClientFuzzStatement asks for a statement's
// result cursor instead of an open table, and bits 3-4 pick RowsToRead (1,
// 3, 10, 100). Then a 16-bit length and the body of the reply that makes
// the cursor (the open table's, or the statement execution's); then steps,
// each an operation byte (low three bits: First, Last, Next, Prior, read the
// current row, Refresh, set the row number, set the active index; the high
// bits its argument), a 16-bit length and the body of the reply that the
// step's request gets (an empty one is no reply: the step may need none).
// Every failure must be an engine error (ECVNException) or the engine's
// silent abort; anything else aborts, as does a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cvn::test {

inline constexpr uint8_t kClientFuzzStatement = 4;
inline constexpr int32_t kClientFuzzOperations = 8;

// Handles one input; answers how many steps it held. The values of every
// row read go to Seen, a line each, when given.
int32_t ClientFuzzInput(const uint8_t* data, size_t size, std::string* seen = nullptr);

// Runs the input's steps (their reply bodies ignored) against the server on
// 127.0.0.1:Port through the scripted server, which forwards every request
// there, and answers the input whose replies are those the server sent.
std::vector<uint8_t> ClientFuzzRecord(int32_t port, const std::vector<uint8_t>& input,
                                      std::string* seen = nullptr);

}  // namespace cvn::test
