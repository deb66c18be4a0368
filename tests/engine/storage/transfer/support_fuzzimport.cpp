/*
 * Checks that table import survives arbitrary bytes. The first input byte selects the transfer
 * options and the rest becomes the file to import. Rows that get in must then export under the
 * same options, and a broken rule aborts the process. The seed builder produces inputs in that
 * same layout, from real exports and handwritten texts.
 */
#include "tests/engine/storage/transfer/support_fuzzimport.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/foundation/base/cvnerror.h"
#include "tests/engine/storage/transfer/support_transfer.h"

namespace cvn::test {

namespace {

[[noreturn]] void Broken(const char* rule) {
  std::fprintf(stderr, "import fuzz: %s\n", rule);
  std::abort();
}

// Bit 0 picks the format, bits 1 and 2 index the encoding table, and higher bits are switches.
// Selector 13 gives format 1, encoding 1 (index 2) and headers on.
TCVNTransferOptions OptionsOf(uint8_t selector) {
  TCVNTransferOptions options;
  options.Format = selector & 1;
  const int32_t encodings[4] = {-1, 0, 1, -1};
  options.Encoding = encodings[(selector >> 1) & 3];
  options.Headers = (selector & 8) != 0;
  if ((selector & 16) != 0) options.QuoteChar = 0;
  if ((selector & 32) != 0) options.MaxRows = 1;
  if ((selector & 64) != 0) options.DelimiterChar = u'\t';
  return options;
}

}  // namespace

void ImportFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const TCVNTransferOptions options = OptionsOf(data[0]);
  TGuestTable guests;
  TCVNMemoryStream file(-1);
  if (size > 1) file.Write(data + 1, static_cast<int32_t>(size - 1));
  file.SetPosition(0);
  try {
    ImportFromStream(*guests.Cursor, file, u"fuzz.txt", {}, options);
  } catch (const ECVNException&) {
    // Rejecting bad input with an engine error is a valid outcome, so the export check is skipped.
    return;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Broken("an import raised something other than an engine error");
  }
  TCVNMemoryStream out(-1);
  try {
    ExportToStream(*guests.Cursor, out, u"fuzz.txt", {}, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Broken("imported rows do not export");
  }
}

std::vector<std::vector<uint8_t>> ImportFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t selector : {0, 1, 2, 3, 4, 5, 8, 9, 12, 13}) {
    TGuestTable guests;
    guests.AddSampleRows();
    TCVNMemoryStream out(-1);
    ExportToStream(*guests.Cursor, out, u"seed.txt", {}, OptionsOf(selector));
    // The selector goes first so that replaying the seed decodes the options it was exported with.
    std::vector<uint8_t> seed{selector};
    seed.insert(seed.end(), out.Memory(), out.Memory() + out.Size());
    seeds.push_back(std::move(seed));
  }
  const char* texts[] = {"\x00\"a\nb\",1,2026-01-01\nCy,2,2026-13-01\n", "\x01<table><row><Name>x</Nights>",
                         "\x00Name,,Nights\nAnn,zzz,3",
                         "\x01<table><note>skip</note><row><Name/></row></table>"};
  for (const char* text : texts) {
    // Measures from the second byte, because a zero selector would otherwise end the string at
    // once.
    const size_t length = 1 + std::char_traits<char>::length(text + 1);
    seeds.emplace_back(text, text + length);
  }
  return seeds;
}

}  // namespace cvn::test
