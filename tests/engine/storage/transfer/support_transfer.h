#pragma once
// Import and export test doubles: a table of guests in memory ("__RowID",
// Name VARCHAR(20), Nights INTEGER, Arrival DATE, Rate FLOAT, Vip BOOLEAN)
// with a local cursor over it, and a store whose files are memory streams
// and which records what was asked of it.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/backends/cvnmemfilemgr.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/services/cvnstorefiles.h"
#include "engine/storage/transfer/cvntransfer.h"
#include "tests/engine/storage/cursors/support_cursortable.h"

namespace cvn::test {

struct TGuestTable {
  TGuestTable();
  ~TGuestTable();
  TCVNMemoryFileManager Files;
  std::unique_ptr<TCursorTable> Table;
  std::unique_ptr<TCVNLocalCursor> Cursor;

  // The three sample guests: plain; a quote, a comma and an ampersand; a
  // line break and a tag in the name, every other value NULL.
  void AddSampleRows();
  // Each row as "Name|Nights|Arrival|Rate|Vip" in row order (NULL as "~",
  // deleted rows left out).
  std::vector<std::u16string> Rows();
};

// Bytes of text in the encoding (0 ANSI Latin-1 subset, 1 UTF-16LE without a mark).
std::string Encode(std::u16string_view text, int32_t encoding);

class TMemoryStore : public TCVNStoreFileAccess {
 public:
  std::map<std::u16string, std::unique_ptr<TCVNMemoryStream>> Files;
  std::vector<std::string> Calls;

  TCVNStream& BeginReadFile(std::u16string_view fileName) override;
  void EndReadFile() override { Calls.push_back("end-read"); }
  void CancelReadFile() override { Calls.push_back("cancel-read"); }
  TCVNStream& BeginWriteFile(std::u16string_view fileName) override;
  void EndWriteFile() override { Calls.push_back("end-write"); }
  void CancelWriteFile() override { Calls.push_back("cancel-write"); }
  void Close(bool) override { Calls.push_back("close"); }
};

}  // namespace cvn::test
