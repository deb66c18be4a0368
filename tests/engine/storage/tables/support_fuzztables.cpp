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

constexpr int32_t kBlockSize = 64;

void Check(const ECVNException& Error) {
  switch (Error.ErrorCode()) {
    case CVN_ERROR_CORRUPT:
    case CVN_ERROR_METADATA:
    case CVN_ERROR_ROW_DELETED:
      return;
    default:
      std::abort();  // any other error is a fault of the reader
  }
}

// A header of a new file of the kind, as the engine writes it.
std::vector<uint8_t> ValidHeader(bool Log, int32_t Blocks) {
  TCVNMemoryFileManager files;
  files.Initialize();
  TTestTableManager table(files, u"", u"Guests", false);
  table.BlobSizes = table.PublishSizes = {kBlockSize, 4096};
  table.Open();
  TCVNChainFileManager& file = Log ? static_cast<TCVNChainFileManager&>(table.Updates()) : table.Blobs();
  const int32_t size = file.AvailableHeaderSize();
  std::vector<uint8_t> header(static_cast<size_t>(size));
  file.FileStream()->SetPosition(0);
  file.FileStream()->Read(header.data(), file.ActualHeaderSize());
  std::memcpy(header.data() + 49, &++Blocks, 4);  // NextNumber
  table.Close();
  return header;
}

void ReadEverything(TTestTableManager& Table, bool Log, int32_t Version) {
  TCVNMemoryStream stream(-1);
  if (Log) {
    int32_t block = 1;
    for (int i = 0; i < 64 && block <= Table.Updates().LastNumber(); ++i)
      Table.Updates().ReadStream(block, stream);
  } else {
    for (int32_t block = 1; block <= std::min(Table.Blobs().LastNumber(), 64); ++block) {
      try {
        Table.Blobs().ReadStream(Version, block, stream);
        int32_t number = block;
        Table.Blobs().WriteStream(Version, number, stream);
      } catch (const ECVNException& error) {
        Check(error);
      }
    }
  }
}

// ---- Row files --------------------------------------------------------------------------------

void AddRowColumns(TRowTable& Table) {
  Table.Definition.AddColumn(u"Name", CVN_TYPE_CHAR, 4);
  Table.Definition.AddColumn(u"Photo", CVN_TYPE_BLOB);
}

void CheckRow(const ECVNException& Error) {
  // Row IDs or identity values used up, and values that cannot be read, are
  // the row file's own answers to bad fields.
  if (Error.ErrorCode() == CVN_ERROR_FULL || Error.ErrorCode() == CVN_ERROR_VALUE) return;
  Check(Error);
}

template <typename Step>
void RowStep(Step&& Run) {
  try {
    Run();
  } catch (const ECVNException& error) {
    CheckRow(error);
  }
}

// Walks every row both ways, reading each value, then searches.
void WalkRows(TRowTable& Table) {
  TCVNRowsetNavigator navigator(Table.Rows(), 1);
  bool changes = false;
  int32_t steps = 0;
  for (bool more = navigator.First(changes); more && steps < 256; more = navigator.Next(changes), ++steps) {
    for (int32_t i = 0; i < navigator.RowValues().Count(); ++i)
      RowStep([&] { (void)navigator.RowValues().Value(i).AsString(); });
  }
  for (bool more = navigator.Last(changes); more && steps < 512; more = navigator.Prior(changes), ++steps) {
  }
  TCVNRowsetRowValues search(Table.Rows(), 1, true);
  search.Value(1).SetAsString(u"Ann");
  RowStep([&] { navigator.Search(search, 0, true, changes); });
}

// The row file of AddRowColumns' table: a valid header whose free-list head
// (4 bytes) and row fields (RowCount .. LastValues, 33 bytes) come from the
// input, then its blocks.
void RowFileInput(const uint8_t* Data, size_t Size, bool Repair) {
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
  const size_t fields = std::min<size_t>(Size, 37);
  std::memcpy(file.data() + 45, Data, std::min<size_t>(fields, 4));
  if (fields > 4) std::memcpy(file.data() + 54, Data + 4, fields - 4);
  const size_t blocks = (Size - fields) / static_cast<size_t>(rowSize);
  const int32_t nextNumber = static_cast<int32_t>(blocks) + 1;
  std::memcpy(file.data() + 49, &nextNumber, 4);
  file.insert(file.end(), Data + fields, Data + fields + blocks * static_cast<size_t>(rowSize));
  TCVNMemoryFileManager files;
  files.Initialize();
  {
    auto stream = files.CreateStream(u"Hotel/Guests.CVNTbl", {foLockable});
    stream->Write(file.data(), static_cast<int32_t>(file.size()));
  }
  TRowTable table(files, u"");
  AddRowColumns(table);
  table.Repairing = Repair;
  try {
    table.OpenRows();
    WalkRows(table);
    RowStep([&] { table.DeleteRow(1); });
    RowStep([&] { table.InsertRow([](TCVNRowValues& Values) { Values.Value(1).SetAsString(u"Ann"); }); });
    bool found = false;
    table.Rows().Verify(found, Repair);
    if (Repair) {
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

void TableFileFuzzInput(const uint8_t* Data, size_t Size) {
  if (Size < 1 || Size > 64 * 1024) return;
  const uint8_t mode = Data[0] & 0x0F;
  const bool repair = (Data[0] & 0x10) != 0;
  if (mode == 3) {
    RowFileInput(Data + 1, Size - 1, repair);
    return;
  }
  if (mode > 2) return;
  const bool log = mode == 2;
  std::vector<uint8_t> file;
  if (mode == 0) {
    file.assign(Data + 1, Data + Size);
  } else {
    const size_t blocks = (Size - 1) / kBlockSize;
    file = ValidHeader(log, static_cast<int32_t>(blocks));
    file.insert(file.end(), Data + 1, Data + 1 + blocks * kBlockSize);
  }
  TCVNMemoryFileManager files;
  files.Initialize();
  TTestTableManager table(files, u"", u"Guests", false);
  table.BlobSizes = table.PublishSizes = {kBlockSize, 4096};
  table.HasBlobs = !log;
  table.Published = log;
  table.Repairing = repair;
  {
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
