/*
 * Turns arbitrary bytes into a table file in memory, then opens, reads, changes and verifies it
 * through the engine's own managers. The first byte chooses between a row file driven through
 * TRowTable and a chain file driven through TTestTableManager with just one of its two files
 * enabled. Where a valid header is needed, it is copied from a blank file made in a separate file
 * manager, and the input is laid over or behind it. On both paths the file must be stored before
 * the table opens, and engine errors go through a short list of tolerated codes.
 */
#include "tests/engine/storage/tables/support_fuzztables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "tests/engine/storage/rows/support_rowtable.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn::test {

namespace {

// Also cuts the input into blocks, so it has to equal the block size given in BlobSizes and
// PublishSizes.
constexpr int32_t kBlockSize = 64;

void Check(const ECVNException& error) {
  switch (error.ErrorCode()) {
    case CVN_ERROR_CORRUPT:
    case CVN_ERROR_METADATA:
    case CVN_ERROR_ROW_DELETED:
      return;
    default:
      std::abort();  // any other error is a fault of the reader
  }
}

// A header of a new file of the kind, as the engine writes it.
std::vector<uint8_t> ValidHeader(bool log, int32_t blocks) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TTestTableManager table(files, u"", u"Guests", false);
  table.BlobSizes = table.PublishSizes = {kBlockSize, 4096};
  table.Open();
  TCVNChainFileManager& file = log ? static_cast<TCVNChainFileManager&>(table.Updates()) : table.Blobs();
  const int32_t size = file.AvailableHeaderSize();
  // Zero-filled to the available size, while only the actual header is read in; blocks appended to
  // the result then start right behind the whole header area.
  std::vector<uint8_t> header(static_cast<size_t>(size));
  file.FileStream()->SetPosition(0);
  file.FileStream()->Read(header.data(), file.ActualHeaderSize());
  // The next free number is one past the last block: 3 blocks store 4.
  std::memcpy(header.data() + 49, &++blocks, 4);  // NextNumber
  table.Close();
  return header;
}

void ReadEverything(TTestTableManager& table, bool log, int32_t version) {
  TCVNMemoryStream stream(-1);
  if (log) {
    int32_t block = 1;
    // The loop never changes block itself but relies on ReadStream to move it on; the counter ends
    // the loop if damaged links lead in a circle.
    for (int i = 0; i < 64 && block <= table.Updates().LastNumber(); ++i)
      table.Updates().ReadStream(block, stream);
  } else {
    // Each block is tried as the start of a chain with its own catch, so one bad chain does not
    // hide the rest. The cap holds even if the header claims a huge last number.
    for (int32_t block = 1; block <= std::min(table.Blobs().LastNumber(), 64); ++block) {
      try {
        table.Blobs().ReadStream(version, block, stream);
        // A copy, so that WriteStream cannot change the loop counter.
        int32_t number = block;
        table.Blobs().WriteStream(version, number, stream);
      } catch (const ECVNException& error) {
        Check(error);
      }
    }
  }
}

// ---- Row files --------------------------------------------------------------------------------

void AddRowColumns(TRowTable& table) {
  table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
}

void CheckRow(const ECVNException& error) {
  // Row IDs or identity values used up, and values that cannot be read, are
  // the row file's own answers to bad fields.
  if (error.ErrorCode() == CVN_ERROR_FULL || error.ErrorCode() == CVN_ERROR_VALUE) return;
  Check(error);
}

// Confines a tolerated error to one step, so the steps after it still run.
template <typename Step>
void RowStep(Step&& run) {
  try {
    run();
  } catch (const ECVNException& error) {
    CheckRow(error);
  }
}

// Walks every row both ways, reading each value, then searches.
void WalkRows(TRowTable& table) {
  TCVNRowsetNavigator navigator(table.Rows(), 1);
  bool changes = false;
  int32_t steps = 0;
  for (bool more = navigator.First(changes); more && steps < 256; more = navigator.Next(changes), ++steps) {
    for (int32_t i = 0; i < navigator.RowValues().Count(); ++i)
      RowStep([&] { (void)navigator.RowValues().Value(i).AsString(); });
  }
  // The count carries on from the forward walk, which leaves at least 256 steps: after 10 rows
  // forward, up to 502 back. Moving is the whole test, so the body is empty.
  for (bool more = navigator.Last(changes); more && steps < 512; more = navigator.Prior(changes), ++steps) {
  }
  TCVNRowsetRowValues search(table.Rows(), 1, true);
  search.Value(1).SetAsString(u"Ann");
  RowStep([&] { navigator.Search(search, 0, true, changes); });
}

// The row file of AddRowColumns' table: a valid header whose free-list head
// (4 bytes) and row fields (RowCount .. LastValues, 33 bytes) come from the
// input, then its blocks.
void RowFileInput(const uint8_t* data, size_t size, bool repair) {
  std::vector<uint8_t> file;
  int32_t rowSize = 0;
  {
    TCVNMemoryFileManager blank;
    blank.Initialize();
    TRowTable table(blank, u"");
    AddRowColumns(table);
    table.OpenRows();
    TCVNRowsetManager& rows = table.Rows();
    file.resize(static_cast<size_t>(rows.AvailableHeaderSize()));
    rows.FileStream()->SetPosition(0);
    rows.FileStream()->Read(file.data(), rows.ActualHeaderSize());
    rowSize = rows.BufferSize();
    table.CloseRows();
  }
  // Short input overlays only what it has: 20 bytes put 4 at offset 45 and 16 at offset 54,
  // leaving no blocks. Offsets 49 to 53 are skipped, and NextNumber is set below from the real
  // block count.
  const size_t fields = std::min<size_t>(size, 37);
  std::memcpy(file.data() + 45, data, std::min<size_t>(fields, 4));
  if (fields > 4) std::memcpy(file.data() + 54, data + 4, fields - 4);
  const size_t blocks = (size - fields) / static_cast<size_t>(rowSize);
  const int32_t nextNumber = static_cast<int32_t>(blocks) + 1;
  std::memcpy(file.data() + 49, &nextNumber, 4);
  file.insert(file.end(), data + fields, data + fields + blocks * static_cast<size_t>(rowSize));
  TCVNMemoryFileManager files;
  files.Initialize();
  {
    auto stream = files.CreateStream(u"Hotel/Guests.CVNTbl", {foLockable});
    stream->Write(file.data(), static_cast<int32_t>(file.size()));
  }
  TRowTable table(files, u"");
  AddRowColumns(table);
  // Set before OpenRows so that opening already sees the repair state.
  table.Repairing = repair;
  try {
    table.OpenRows();
    WalkRows(table);
    RowStep([&] { table.DeleteRow(1); });
    RowStep([&] { table.InsertRow([](TCVNRowValues& values) { values.Value(1).SetAsString(u"Ann"); }); });
    bool found = false;
    table.Rows().Verify(found, repair);
    if (repair) {
      WalkRows(table);
      RowStep([&] { table.InsertRow(); });
    }
    table.WriteRows();
    table.CloseRows();
  } catch (const ECVNException& error) {
    CheckRow(error);
  }
}

}  // namespace

void TableFileFuzzInput(const uint8_t* data, size_t size) {
  // Rejects empty input before data[0] is read, and keeps the later casts to int32_t in range.
  if (size < 1 || size > 64 * 1024) return;
  const uint8_t mode = data[0] & 0x0F;
  const bool repair = (data[0] & 0x10) != 0;
  if (mode == 3) {
    RowFileInput(data + 1, size - 1, repair);
    return;
  }
  if (mode > 2) return;
  const bool log = mode == 2;
  std::vector<uint8_t> file;
  if (mode == 0) {
    file.assign(data + 1, data + size);
  } else {
    // A trailing partial block is dropped: 200 bytes of input give 199 / 64 = 3 blocks, and 7
    // bytes go unused.
    const size_t blocks = (size - 1) / kBlockSize;
    file = ValidHeader(log, static_cast<int32_t>(blocks));
    file.insert(file.end(), data + 1, data + 1 + blocks * kBlockSize);
  }
  TCVNMemoryFileManager files;
  files.Initialize();
  TTestTableManager table(files, u"", u"Guests", false);
  table.BlobSizes = table.PublishSizes = {kBlockSize, 4096};
  table.HasBlobs = !log;
  table.Published = log;
  table.Repairing = repair;
  {
    // The path must match the one the table builds from its place, name and extension; otherwise
    // Open would create a blank file and the input would go unread.
    auto stream = files.CreateStream(log ? u"Hotel/Guests.CVNPbl" : u"Hotel/Guests.CVNBlb", {foLockable});
    stream->Write(file.data(), static_cast<int32_t>(file.size()));
  }
  try {
    table.Open();
    ReadEverything(table, log, 1);
    bool found = false;
    table.Verify(found, repair);
    if (repair) ReadEverything(table, log, 0);
    table.Close();
  } catch (const ECVNException& error) {
    Check(error);
  }
}

}  // namespace cvn::test
