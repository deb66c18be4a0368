/*
 * Times a memory stream under three loads: a million mixed items written and read back, encryption
 * or decryption of a 64 KiB stream, and a CRC-32 over a stream of that size. The mixed and cipher
 * loads each sit in one function that thin wrappers call with a different flag. The mixed load
 * takes its block size from the benchmark argument, 8 or 16384.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"

namespace {

constexpr int kItems = 1000000;

// Writes kItems items of eight kinds in turn (integers, floats, currency,
// Booleans, short strings, byte arrays), then reads them all back.
void WriteReadMixed(benchmark::State& state, int32_t characterSet) {
  const int32_t blockSize = int32_t(state.range(0));
  const std::u16string name = u"Guest 0042";
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
  for (auto _ : state) {
    cvn::TCVNMemoryStream s(characterSet);
    s.SetBlockSize(blockSize);
    for (int i = 0; i < kItems; i += 8) {
      s.WriteInteger(i);
      // i reaches 999,992, so the shifted value grows to about 1.05e12 and needs more than 32
      // bits.
      s.WriteLargeInt(int64_t(i) << 20);
      s.WriteDouble(i * 0.5);
      s.WriteCurrency(int64_t(i) * 10000);
      // i grows by 8 a round, so bit 3 flips each time and the Booleans alternate.
      s.WriteBoolean((i & 8) != 0);
      s.WriteWord(uint16_t(i));
      s.WriteString(name, 0, true);
      s.WriteBytes(bytes);
    }
    s.SetPosition(0);
    int64_t sum = 0;
    // The reads follow the writes type by type; a change to one loop needs the same change in the
    // other.
    for (int i = 0; i < kItems; i += 8) {
      sum += s.ReadInteger();
      sum += s.ReadLargeInt();
      sum += int64_t(s.ReadDouble());
      sum += s.ReadCurrency();
      sum += s.ReadBoolean();
      sum += s.ReadWord();
      sum += int64_t(s.ReadString(true).size());
      sum += int64_t(s.ReadBytes().size());
    }
    benchmark::DoNotOptimize(sum);
    state.counters["stream_MB"] = double(s.Size()) / 1e6;
  }
  // Each item counts twice, once written and once read.
  state.SetItemsProcessed(int64_t(state.iterations()) * kItems * 2);
}

void BM_StreamMixedItemsUnicode(benchmark::State& state) { WriteReadMixed(state, 1); }
void BM_StreamMixedItemsAnsi(benchmark::State& state) { WriteReadMixed(state, 0); }
BENCHMARK(BM_StreamMixedItemsUnicode)->Arg(8)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamMixedItemsAnsi)->Arg(8)->Arg(16384)->Unit(benchmark::kMillisecond);

void Cipher(benchmark::State& state, bool encrypt) {
  cvn::TCVNDigest key;
  key.SetAsString(u"file password");
  cvn::TCVNMemoryStream s(1);
  s.SetSize(64 * 1024);
  // Key setup stays outside the timing loop, so the rate covers the passes alone.
  s.InitEncryption(key);
  for (auto _ : state) {
    s.SetPosition(0);
    if (encrypt) {
      s.Encrypt();
    } else {
      s.Decrypt();
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * s.Size());
}

void BM_BlowfishEncrypt64K(benchmark::State& state) { Cipher(state, true); }
void BM_BlowfishDecrypt64K(benchmark::State& state) { Cipher(state, false); }
BENCHMARK(BM_BlowfishEncrypt64K);
BENCHMARK(BM_BlowfishDecrypt64K);

void BM_StreamCrc32_64K(benchmark::State& state) {
  cvn::TCVNMemoryStream s(1);
  s.SetSize(64 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(s.CalculateCRC32(0));
  state.SetBytesProcessed(int64_t(state.iterations()) * s.Size());
}
BENCHMARK(BM_StreamCrc32_64K);

}  // namespace
