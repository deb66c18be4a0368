#include "tests/engine/storage/tables/support_fuzztables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/base/cvnerror.h"
#include "engine/storage/backends/cvnmemfilemgr.h"
#include "tests/engine/storage/tables/support_testtable.h"

namespace cvn::test {

namespace {

constexpr int32_t kBlockSize = 64;

void Check(const ECVNException &Error) {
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
  TCVNChainFileManager &file = Log ? static_cast<TCVNChainFileManager &>(table.Updates()) : table.Blobs();
  const int32_t size = file.AvailableHeaderSize();
  std::vector<uint8_t> header(static_cast<size_t>(size));
  file.FileStream()->SetPosition(0);
  file.FileStream()->Read(header.data(), file.ActualHeaderSize());
  std::memcpy(header.data() + 49, &++Blocks, 4);  // NextNumber
  table.Close();
  return header;
}

void ReadEverything(TTestTableManager &Table, bool Log, int32_t Version) {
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
      } catch (const ECVNException &error) {
        Check(error);
      }
    }
  }
}

}  // namespace

void TableFileFuzzInput(const uint8_t *Data, size_t Size) {
  if (Size < 1 || Size > 64 * 1024) return;
  const uint8_t mode = Data[0] & 0x0F;
  const bool repair = (Data[0] & 0x10) != 0;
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
  } catch (const ECVNException &error) {
    Check(error);
  }
}

}  // namespace cvn::test
