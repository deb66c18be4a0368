/*
 * Feeds arbitrary bytes to the index code as if they were pages of an index file, and builds
 * well-formed inputs to start from. An input is turned into a table and index, a small valid file
 * is written and closed, its pages are overwritten, and the reopened index goes through reading,
 * changing and freeing steps. The seed builder runs the other way, growing real trees and saving
 * their pages behind the same selector byte. Both sides share the page size, the page count and
 * the bit layout of that byte, so these must change together.
 */
#include "tests/engine/storage/indexes/support_fuzzindex.h"

#include <algorithm>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/files/cvnfilestream.h"
#include "tests/engine/storage/indexes/support_indextree.h"

namespace cvn::test {

namespace {

constexpr int32_t kPageSize = 256;
constexpr int32_t kPages = 3;

// A table with the index the selector byte names, its file open.
struct TFuzzTable {
  // The columns come before the index that names them, and Open comes last because it creates the
  // index file from the table's index list.
  explicit TFuzzTable(uint8_t selector) : t(kPageSize) {
    t.Table.AddColumn(u"Name", CVN_TYPE_CHAR, 8);
    t.Table.AddColumn(u"Code", CVN_TYPE_INTEGER);
    t.Table.AddColumn(u"Word", CVN_TYPE_CHAR, 12);
    switch (selector & 3) {
      case 0:
        index = &t.Table.AddIndex(u"Fuzz", CVN_INDEX_PRIMARY_KEY, {u"Code"});
        break;
      case 1:
        index = &t.Table.AddIndex(u"Fuzz", CVN_INDEX_PLAIN, {u"Name"});
        break;
      case 2:
        index = &t.Table.AddIndex(u"Fuzz", CVN_INDEX_TEXT, {u"Word"});
        break;
      default:
        index = &t.Table.AddIndex(u"Fuzz", CVN_INDEX_PLAIN, {u"-Code", u"Name"});
        break;
    }
    t.Open();
  }
  // Derives the whole row from one number: 7 gives Code 7, Name "cc" (1+7%3 letters, 'a'+7%5) and
  // Word "odd". The code must not be negative, as the remainders serve as a length and a letter
  // offset. KeyOf reads this row, so it is set first.
  void SetRow(int32_t code) {
    (*t.Row)(u"Code").SetAsInteger(code);
    (*t.Row)(u"Name").SetAsString(std::u16string(1 + code % 3, static_cast<char16_t>(u'a' + code % 5)));
    (*t.Row)(u"Word").SetAsString(code % 2 == 0 ? u"even" : u"odd");
  }
  TIndexTable t;
  TCVNIndex* index = nullptr;
};

// Runs one step; an engine error ends only that step.
template <typename TStep>
void Try(TStep step) {
  // Nothing is rolled back: the next step starts from whatever state a failed one left.
  try {
    step();
  } catch (const ECVNException&) {
  }
}

}  // namespace

void IndexPageFuzzInput(const uint8_t* data, size_t size) {
  if (size == 0) return;
  TFuzzTable f(data[0]);
  // Three pages and a root, then the input's bytes in place of the pages.
  TCVNIndexManager& manager = *f.t.Indexes;
  manager.SetIndexNumber(0);
  // Takes pages from the manager and hands them straight back, so that the file has room for the
  // three pages the input replaces.
  for (int32_t i = 0; i < kPages; ++i) manager.PutPage(manager.GetNextFreePage(CVN_PAGE_ROOT_EXTERNAL));
  // The root stays within pages 1 to 3; a bit value of 3 wraps to page 1. For a first byte of 6,
  // bits 0-1 select index 2 and bits 2-3 give 1, so the root is page 2.
  manager.SetRootNumber(1 + ((data[0] >> 2) & 3) % kPages);
  f.t.Write();
  manager.Close();
  {
    std::vector<uint8_t> pages(static_cast<size_t>(kPages * kPageSize), 0);
    // A short input leaves the remaining bytes zero, and bytes beyond the 768 of three pages are
    // ignored.
    std::copy_n(data + 1, std::min(size - 1, pages.size()), pages.begin());
    std::unique_ptr<TCVNFileStream> stream = f.t.Files.OpenStream(manager.FullFileName(), {});
    // Starting at page 1 keeps what the file holds before it, including the root number just set.
    stream->Seek(manager.BlockOffset(1), orBeginning);
    stream->Write(pages.data(), static_cast<int32_t>(pages.size()));
  }
  manager.Open();
  TCVNIndexNavigator nav(manager, 0);
  bool changes = false;
  Try([&] {
    for (bool row = nav.First(changes); row && nav.RowNumber() >= 0; row = nav.Next(changes))
      if (nav.Key().KeyIndex() > 64) break;
  });
  Try([&] {
    // Page links from the input may form a circle, so the walk is cut off after 64 steps.
    int32_t steps = 0;
    for (bool row = nav.Last(changes); row && steps < 64; row = nav.Prior(changes)) ++steps;
  });
  Try([&] {
    int32_t steps = 0;
    for (bool row = nav.First(changes); row && steps < 64; row = nav.Next(changes)) ++steps;
  });
  f.SetRow(7);
  auto key = f.t.KeyOf(*f.index, 7);
  Try([&] { nav.Search(*key, 0, false, changes); });
  Try([&] { nav.Search(*key, 1, true, changes); });
  Try([&] { nav.GotoKey(*key, changes); });
  Try([&] { nav.GetRowCountEstimate(*key, 0, false, changes); });
  Try([&] { nav.GetNextRowCountEstimate(*key, 1, false, changes); });
  Try([&] { nav.GotoSequenceNumber(std::min(nav.RowCount(), 40), changes); });
  Try([&] { nav.UpdateBoundaryFlags(true, true, changes); });
  Try([&] {
    bool found = false;
    manager.Verify(found, false);
  });
  // Insert, verify and delete are tried separately, so the delete runs even when the insert
  // failed.
  for (int32_t code : {7, 1, 12}) {
    f.SetRow(code);
    auto values = f.t.KeyOf(*f.index, code);
    Try([&] { nav.Insert(*values, code); });
    Try([&] { nav.Verify(*values, code); });
    Try([&] { nav.Delete(*values, code); });
  }
  Try([&] { manager.DumpIndex(0, true); });
  Try([&] { manager.CalculateSpace(0); });
  Try([&] { manager.AlterIndex(0); });
  Try([&] {
    bool found = false;
    manager.Verify(found, true);
  });
}

std::vector<std::vector<uint8_t>> IndexPageFuzzSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (uint8_t selector = 0; selector < 4; ++selector) {
    for (bool twoLevels : {false, true}) {
      // A root leaf of three keys, or a root over two leaves.
      TFuzzTable f(selector);
      TCVNIndexNavigator nav(*f.t.Indexes, 0);
      // Inserts at least three keys. For the two-level seed it goes on until the root is no longer
      // page 1, which means the first leaf has split.
      for (int32_t code = 1; code <= 3 || (twoLevels && f.t.Indexes->RootNumber() == 1); ++code) {
        // Multiples of 3 give one-letter names, so the Name index soon holds duplicates, while the
        // codes stay unique for the primary key.
        f.SetRow(code * 3);
        nav.Insert(*f.t.KeyOf(*f.index, code), code);
      }
      f.t.Write();
      const int32_t root = f.t.Indexes->RootNumber();
      // The inverse of the decoding above, for roots 1 to 3: selector 1 with root 3 gives 1 | (2
      // << 2) = 9.
      std::vector<uint8_t> seed{static_cast<uint8_t>(selector | ((root - 1) << 2))};
      std::unique_ptr<TCVNFileStream> stream = f.t.Files.OpenStream(f.t.Indexes->FullFileName(), {});
      std::vector<uint8_t> pages(static_cast<size_t>(kPages * kPageSize), 0);
      stream->Seek(f.t.Indexes->BlockOffset(1), orBeginning);
      // Should the file end early, the rest of the seed stays zero.
      stream->Read(pages.data(), static_cast<int32_t>(pages.size()));
      seed.insert(seed.end(), pages.begin(), pages.end());
      seeds.push_back(std::move(seed));
    }
  }
  return seeds;
}

}  // namespace cvn::test
