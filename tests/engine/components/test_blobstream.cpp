// The BLOB stream over a field of a data set on a local cursor: its three
// modes, its seek origins, and what reaches the table when the record is
// posted. The engine is the loopback server's own (its listener is a thread).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/objects/cvnlocktypes.h"
#include "engine/components/cvnblobstream.h"
#include "engine/components/cvndataset.h"
#include "engine/foundation/text/cvnstring.h"
#include "engine/storage/cursors/cvncursor.h"
#include "tests/engine/components/support_components.h"
#include "tests/engine/net/server/support_server.h"
#include "tests/engine/net/server/support_wire.h"

namespace cvn::test {
namespace {

// A data set over a table of a local database.
class TTableDataSet : public TCVNDataSet {
 public:
  TTableDataSet(TCVNDatabaseManager& database, std::u16string table)
      : FDatabase(database), FTable(std::move(table)) {}
  ~TTableDataSet() override {
    try {
      Close();
    } catch (...) {
    }
  }

 protected:
  TCVNCursor* CreateHandle() override { return FDatabase.OpenTable({}, FTable, false, false); }
  void DestroyHandle() override {
    TCVNCursor* cursor = Handle();
    ClearHandle();
    FDatabase.Cursors().RemoveObject(cursor, false);
    delete cursor;
  }

 private:
  TCVNDatabaseManager& FDatabase;
  std::u16string FTable;
};

std::string ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const ECVNError& error) {
    return std::to_string(error.ErrorCode());
  } catch (const ECVNDatabaseError& error) {
    return Utf16ToUtf8(error.Message());
  }
  return "no error";
}

// All the bytes a read stream gives from its start.
std::string ReadAll(TCVNBlobStream& stream) {
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.Seek(0, orBeginning);
  text.resize(static_cast<size_t>(stream.Read(text.data(), static_cast<int32_t>(text.size()))));
  return text;
}

// The body of the current record, through a read stream.
std::string Body(TCVNDataSet& dataSet) {
  return ReadAll(*dataSet.CreateBlobStream(dataSet.FieldByName(u"Body"), TCVNBlobStreamMode::bmRead));
}

// Docs (ID, Body BLOB) with rows 1 "first body" and 2 "second" (as bytes); Empty has
// the same columns and no row.
class BlobStreamThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FServer = std::make_unique<TLoopbackServer>();
    FSession = OpenAdministrator(FServer->server);
    FDatabase = FSession->OpenDatabase(u"Front", ltShared);
    for (const char16_t* table : {u"Docs", u"Empty"})
      Execute(*FDatabase,
              u"CREATE TABLE " + std::u16string(table) + u" (ID INTEGER NOT NULL PRIMARY KEY, Body BLOB)");
  }
  static void TearDownTestSuite() {
    FSession->CloseDatabase(FDatabase);
    FSession.reset();
    FServer.reset();
  }
  void SetUp() override {
    Execute(*FDatabase, u"DELETE FROM Docs");
    Execute(*FDatabase, u"INSERT INTO Docs VALUES (1, X'666972737420626F6479')");
    Execute(*FDatabase, u"INSERT INTO Docs VALUES (2, X'7365636F6E64')");
  }

  static std::unique_ptr<TLoopbackServer> FServer;
  static std::unique_ptr<TCVNMixedSessionManager> FSession;
  static TCVNDatabaseManager* FDatabase;
};

std::unique_ptr<TLoopbackServer> BlobStreamThreads::FServer;
std::unique_ptr<TCVNMixedSessionManager> BlobStreamThreads::FSession;
TCVNDatabaseManager* BlobStreamThreads::FDatabase = nullptr;

TEST_F(BlobStreamThreads, AReadStreamReadsAndSeeksButNeverWrites) {
  TTableDataSet docs(*FDatabase, u"Docs");
  docs.Open();
  TCVNField& body = docs.FieldByName(u"Body");
  std::unique_ptr<TCVNBlobStream> stream = docs.CreateBlobStream(body, TCVNBlobStreamMode::bmRead);
  ASSERT_TRUE(stream->HasData());
  EXPECT_EQ(stream->Position(), 0);
  EXPECT_EQ(stream->Size(), 10);
  char bytes[16] = {};
  EXPECT_EQ(stream->Read(bytes, 5), 5);
  EXPECT_EQ(std::string(bytes, 5), "first");
  // Each origin, and one that is none: 0 and no move.
  const struct {
    int64_t offset;
    int32_t origin;
    int64_t answer;
  } seeks[] = {{2, orBeginning, 2}, {3, orCurrent, 5}, {-4, orEnd, 6}, {1, 3, 0}, {-1, orCurrent, 5}};
  for (const auto& seek : seeks)
    EXPECT_EQ(stream->Seek(seek.offset, static_cast<TCVNStreamOrigin>(seek.origin)), seek.answer)
        << seek.offset << "/" << seek.origin;
  EXPECT_EQ(stream->Position(), 5);
  EXPECT_EQ(stream->Read(bytes, 16), 5);
  EXPECT_EQ(std::string(bytes, 5), " body");
  EXPECT_EQ(stream->Read(bytes, 16), 0);
  EXPECT_EQ(ErrorOf([&] { stream->Write("x", 1); }), "Field 'Body' cannot be modified");
  EXPECT_EQ(ErrorOf([&] { stream->Truncate(); }), "Field 'Body' cannot be modified");
  EXPECT_FALSE(stream->Modified());
  stream.reset();
  // Nothing changed: the next record reads its own body, the first its own.
  docs.Next();
  EXPECT_EQ(Body(docs), "second");
  docs.First();
  EXPECT_EQ(Body(docs), "first body");
  EXPECT_EQ(docs.State(), TCVNDataSetState::dsBrowse);
}

TEST_F(BlobStreamThreads, WritingNeedsAnEditingStateAndAWritableField) {
  TTableDataSet docs(*FDatabase, u"Docs");
  docs.Open();
  TCVNField& body = docs.FieldByName(u"Body");
  for (TCVNBlobStreamMode mode : {TCVNBlobStreamMode::bmWrite, TCVNBlobStreamMode::bmReadWrite}) {
    EXPECT_EQ(ErrorOf([&] { docs.CreateBlobStream(body, mode); }), "Dataset not in edit or insert mode");
    // The stream checks on its own too.
    EXPECT_EQ(ErrorOf([&] { TCVNBlobStream stream(body, mode); }), "Dataset not in edit or insert mode");
  }
  docs.Edit();
  body.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { docs.CreateBlobStream(body, TCVNBlobStreamMode::bmReadWrite); }),
            "Field 'Body' cannot be modified");
  body.SetInternalCalc(true);
  EXPECT_EQ(ErrorOf([&] { docs.CreateBlobStream(body, TCVNBlobStreamMode::bmReadWrite); }), "no error");
  body.SetInternalCalc(false);
  body.SetReadOnly(false);
  docs.Cancel();
  EXPECT_EQ(Body(docs), "first body");
}

TEST_F(BlobStreamThreads, AWriteStreamEmptiesTheFieldAtOnce) {
  TTableDataSet docs(*FDatabase, u"Docs");
  docs.Open();
  docs.Edit();
  TCVNField& body = docs.FieldByName(u"Body");
  {
    std::unique_ptr<TCVNBlobStream> stream = docs.CreateBlobStream(body, TCVNBlobStreamMode::bmWrite);
    EXPECT_TRUE(stream->Modified());
    EXPECT_EQ(stream->Size(), 0);
    EXPECT_TRUE(body.IsNull());
  }
  EXPECT_TRUE(body.IsNull());
  // A cancel brings the body back; a post of the empty stream keeps it null.
  docs.Cancel();
  EXPECT_EQ(Body(docs), "first body");
  docs.Edit();
  docs.CreateBlobStream(body, TCVNBlobStreamMode::bmWrite).reset();
  docs.Post();
  docs.Refresh();
  EXPECT_TRUE(body.IsNull());
  EXPECT_EQ(Body(docs), "");
}

TEST_F(BlobStreamThreads, WrittenBytesReachTheTableWhenTheRecordIsPosted) {
  TTableDataSet docs(*FDatabase, u"Docs");
  docs.Open();
  TCVNField& body = docs.FieldByName(u"Body");
  docs.Edit();
  {
    std::unique_ptr<TCVNBlobStream> stream = docs.CreateBlobStream(body, TCVNBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Write("new text", 8), 8);
    EXPECT_EQ(stream->Position(), 8);
  }
  docs.Post();
  // Read-write: appended at the end, then cut by a size write.
  docs.Next();
  docs.Edit();
  {
    std::unique_ptr<TCVNBlobStream> stream = docs.CreateBlobStream(body, TCVNBlobStreamMode::bmReadWrite);
    EXPECT_FALSE(stream->Modified());
    EXPECT_EQ(ReadAll(*stream), "second");
    EXPECT_EQ(stream->Seek(0, orEnd), 6);
    EXPECT_EQ(stream->Write(" and third", 10), 10);
    stream->SetSize(10);
    EXPECT_TRUE(stream->Modified());
  }
  docs.Post();
  // A new record takes its body the same way.
  docs.Insert();
  docs.FieldByName(u"ID").SetAsInteger(3);
  {
    std::unique_ptr<TCVNBlobStream> stream = docs.CreateBlobStream(body, TCVNBlobStreamMode::bmReadWrite);
    stream->Write("third", 5);
    stream->Truncate();
    stream->Write("3rd", 3);
  }
  docs.Post();
  TTableDataSet check(*FDatabase, u"Docs");
  check.Open();
  std::string bodies;
  for (check.First(); !check.EoF(); check.Next()) bodies += Body(check) + ";";
  EXPECT_EQ(bodies, "new text;second and;3rd;");
}

TEST_F(BlobStreamThreads, AStreamThatChangedTheRecordMakesLeavingItPostIt) {
  TTableDataSet docs(*FDatabase, u"Docs");
  docs.Open();
  docs.Edit();
  docs.CreateBlobStream(docs.FieldByName(u"Body"), TCVNBlobStreamMode::bmWrite)->Write("kept", 4);
  // Moving on posts a modified record (an unmodified one would be cancelled).
  docs.Next();
  docs.First();
  EXPECT_EQ(Body(docs), "kept");
  // A read-write stream that wrote nothing leaves the record unmodified.
  docs.Edit();
  docs.CreateBlobStream(docs.FieldByName(u"Body"), TCVNBlobStreamMode::bmReadWrite).reset();
  std::string events;
  docs.BeforePost = [&](TCVNDataSet&) { events += "post;"; };
  docs.BeforeCancel = [&](TCVNDataSet&) { events += "cancel;"; };
  docs.Next();
  EXPECT_EQ(events, "cancel;");
}

TEST_F(BlobStreamThreads, WithoutARecordAStreamHasNoData) {
  TTableDataSet empty(*FDatabase, u"Empty");
  empty.Open();
  std::unique_ptr<TCVNBlobStream> stream =
      empty.CreateBlobStream(empty.FieldByName(u"Body"), TCVNBlobStreamMode::bmRead);
  EXPECT_FALSE(stream->HasData());
  char bytes[4];
  EXPECT_EQ(stream->Read(bytes, 4), 0);
  EXPECT_EQ(stream->Write(bytes, 4), 0);
  EXPECT_EQ(stream->Seek(0, orEnd), 0);
  EXPECT_EQ(stream->Size(), 0);
  stream->SetSize(5);
  EXPECT_FALSE(stream->Modified());
}

}  // namespace
}  // namespace cvn::test
