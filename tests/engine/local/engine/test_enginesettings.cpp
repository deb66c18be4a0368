/*
 * Checks the engine's settings, both through an engine manager and standing alone with a null
 * owner. Secrets are stored together with their digests, and file masks carry buffering values. A
 * closed engine accepts changes. An open one answers the changes tried here with an error, yet
 * still takes the statement limits and applies them to its list of logged statements. Two tests
 * follow the settings into what uses them: the buffered file manager and that list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/foundation/base/cvnerror.h"
#include "engine/local/engine/cvnenginemgr.h"
#include "engine/local/engine/cvnenginesettings.h"

namespace cvn::test {
namespace {

// Builds the expected digest straight from UTF-16 text, apart from the settings. It fits character
// set 1, the default; for character set 0 the expected digest comes from SetAsAnsiString.
TCVNDigest Md5(std::u16string_view text) {
  TCVNDigest digest;
  digest.SetAsString(text);
  return digest;
}

TEST(TEngineSettings, Defaults) {
  TCVNEngineManager engine;
  const TCVNEngineManagerSettings& settings = engine.Settings();
  EXPECT_EQ(settings.CharacterSet(), 1);
  EXPECT_FALSE(settings.BufferedFileIO());
  EXPECT_EQ(settings.BufferedFileIOFlushInterval(), 60);
  EXPECT_EQ(settings.Signature(), u"pqx_hallmarks");
  EXPECT_TRUE(settings.SignatureDigest().Compare(Md5(u"pqx_hallmarks")));
  EXPECT_EQ(settings.EncryptionPassword(), u"quintmarble");
  EXPECT_TRUE(settings.EncryptionPasswordDigest().Compare(Md5(u"quintmarble")));
  EXPECT_EQ(settings.CommsEncryptionPassword(), u"quintmarble");
  EXPECT_EQ(settings.ConfigName(), u"CVNConfig");
  EXPECT_EQ(settings.ConfigExtension(), u".CVNCfg");
  EXPECT_EQ(settings.LockExtension(), u".CVNLck");
  EXPECT_EQ(settings.LogExtension(), u".CVNLog");
  EXPECT_EQ(settings.MaximumLogFileSize(), 16777216);
  EXPECT_EQ(settings.LogCategories(), 7);
  EXPECT_EQ(settings.CatalogName(), u"CVNDatabase");
  EXPECT_EQ(settings.RowExtension(), u".CVNTbl");
  EXPECT_EQ(settings.CopyExtension(), u".Old");
  EXPECT_EQ(settings.UpdateExtension(), u".CVNUpd");
  EXPECT_FALSE(settings.TempTablesPath().empty());
  EXPECT_FALSE(settings.ShowPasswords());
  EXPECT_TRUE(settings.ShowCatalogInfo());
  EXPECT_FALSE(settings.StatementLogging);
  EXPECT_EQ(settings.MinStatementExecutionTime(), 30000u);
  EXPECT_EQ(settings.MaxLoggedStatements(), 128);
  EXPECT_EQ(engine.Version(), 23100);
  EXPECT_EQ(engine.BuildNumber(), 12);
  EXPECT_EQ(engine.CatalogVersion(), 20500);
}

TEST(TEngineSettings, ChangesOnAnOpenEngineRaise408) {
  TCVNEngineManager engine;
  TCVNEngineManagerSettings& settings = engine.Settings();
  // 1000 lies under the minimum and is raised to 262144 (256 * 1024). 262145 is kept as given, so
  // values are clamped, not rounded to a block.
  settings.SetMaximumLogFileSize(1000);
  EXPECT_EQ(settings.MaximumLogFileSize(), 262144);
  settings.SetMaximumLogFileSize(262145);
  EXPECT_EQ(settings.MaximumLogFileSize(), 262145);
  engine.Open();
  engine.Open();  // once
  // The current value changes nothing, letter case aside for names.
  settings.SetConfigName(u"cvnconfig");
  settings.SetMaximumLogFileSize(262145);
  settings.SetBufferedFileIO(false);
  settings.SetSignature(u"pqx_hallmarks");
  // The mask list is guarded too, although it is reached through its own object. Assigning the
  // settings to themselves would alter nothing, yet Assign is still refused while the engine is
  // open.
  const std::vector<std::function<void()>> changes = {
      [&] { settings.SetConfigName(u"Other"); },
      [&] { settings.SetSignature(u"PQX_hallmarks"); },  // secrets compare with case
      [&] { settings.SetBufferedFileIO(true); },
      [&] { settings.SetShowPasswords(true); },
      [&] { settings.SetMaximumLogFileSize(300000); },
      [&] { settings.BufferedFileIOSettings().Add(u"*.CVNTbl", 8, 16, 30, true); },
      [&] { settings.Assign(&settings); },
  };
  for (const auto& change : changes) {
    try {
      change();
      ADD_FAILURE() << "a setting changed on an open engine";
    } catch (const ECVNException& error) {
      EXPECT_EQ(error.ErrorCode(), CVN_ERROR_OPEN);
      EXPECT_TRUE(error.Message().ends_with(
          u"The Corvane engine cannot be open when performing this operation (MODIFY ENGINE)"));
    }
  }
  // A refused setter must leave the value and its digest as they were; a digest updated before the
  // check would show here.
  EXPECT_EQ(settings.ConfigName(), u"CVNConfig");
  EXPECT_EQ(settings.Signature(), u"pqx_hallmarks");
  EXPECT_TRUE(settings.SignatureDigest().Compare(Md5(u"pqx_hallmarks")));
  engine.Close();
  engine.Close();
  settings.SetConfigName(u"Other");
  EXPECT_EQ(settings.ConfigName(), u"Other");
}

TEST(TEngineSettings, SecretsKeepTheirDigestsAndTheDefaultSignatureStaysValid) {
  TCVNEngineManagerSettings settings(nullptr);
  settings.SetSignature(u"site-signature");
  EXPECT_TRUE(settings.SignatureDigest().Compare(Md5(u"site-signature")));
  EXPECT_TRUE(settings.ValidateSignature(Md5(u"site-signature")));
  EXPECT_TRUE(settings.ValidateSignature(Md5(u"pqx_hallmarks")));
  EXPECT_FALSE(settings.ValidateSignature(Md5(u"other")));
  // The secrets were stored before this switch, so their digests must be worked out again from the
  // ANSI text. That includes the passwords left at their defaults and the default signature that
  // ValidateSignature still accepts.
  settings.SetCharacterSet(0);
  TCVNDigest ansi;
  ansi.SetAsAnsiString("site-signature");
  EXPECT_TRUE(settings.SignatureDigest().Compare(ansi));
  ansi.SetAsAnsiString("quintmarble");
  EXPECT_TRUE(settings.EncryptionPasswordDigest().Compare(ansi));
  EXPECT_TRUE(settings.CommsEncryptionPasswordDigest().Compare(ansi));
  ansi.SetAsAnsiString("pqx_hallmarks");
  EXPECT_TRUE(settings.ValidateSignature(ansi));
  TCVNEngineManagerSettings copy(nullptr);
  copy.Assign(&settings);
  EXPECT_EQ(copy.CharacterSet(), 0);
  EXPECT_TRUE(copy.SignatureDigest().Compare(settings.SignatureDigest()));
}

TEST(TEngineSettings, BufferedSettingsTakeTheLastMatchingMask) {
  TCVNEngineManagerSettings settings(nullptr);
  TCVNBufferedFileIOSettings& list = settings.BufferedFileIOSettings();
  // The first two numbers are a block size in KB and a maximum buffer size in MB: further down, 16
  // comes back as 16 * 1024 and 32 as 32 * 1048576.
  list.Add(u"*.CVNTbl", 8, 16, 30, false);
  list.Add(u"*guests*", 16, 32, 60, true);
  list.Add(u"*.cvntbl", 4, 8, 10, false);  // replaces the first, same place
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FileSettings(0).FileBufferBlockSize, 4);
  EXPECT_EQ(list.Find(u"/data/Guests.CVNTbl")->FileBufferBlockSize, 16);
  EXPECT_EQ(list.Find(u"/data/Rooms.CVNTBL")->FileBufferBlockSize, 4);
  EXPECT_EQ(list.Find(u"/data/Rooms.CVNIdx"), nullptr);
  // Add ignores letter case when it looks for a mask to replace, but Remove does not. The replaced
  // entry kept the spelling of its first Add.
  EXPECT_FALSE(list.Remove(u"*.CVNTBL"));  // exactly that name
  EXPECT_TRUE(list.Remove(u"*.CVNTbl"));
  TCVNEngineBufferedOSFileManager files(settings);
  EXPECT_EQ(files.GetFileBufferBlockSize(u"/data/guests.CVNTbl"), 16 * 1024);
  EXPECT_EQ(files.GetMaximumFileBufferSize(u"/data/guests.CVNTbl"), int64_t{32} * 1048576);
  EXPECT_TRUE(files.GetFileBufferFlushDisk(u"/data/guests.CVNTbl"));
  EXPECT_EQ(files.GetFileBufferBlockSize(u"/data/rooms.CVNTbl"), 4096);
  // With its mask removed, rooms falls back to the defaults. The block size cannot prove that,
  // since the removed mask's 4 KB is also 4096; the age of 120 instead of 10 does.
  EXPECT_EQ(files.GetFileBufferFlushAge(u"/data/rooms.CVNTbl"), 120);
}

TEST(TEngineSettings, StatementLimitsApplyToTheOpenEngine) {
  TCVNEngineManager engine;
  TCVNEngineManagerSettings& settings = engine.Settings();
  // Zero and negative limits are ignored without an error, so the defaults stay.
  settings.SetMaxLoggedStatements(0);
  settings.SetMaxLoggedStatements(-5);
  settings.SetMinStatementExecutionTime(0);
  EXPECT_EQ(settings.MaxLoggedStatements(), 128);
  EXPECT_EQ(settings.MinStatementExecutionTime(), 30000u);
  settings.SetMaxLoggedStatements(3);  // closed: applies when the engine opens
  EXPECT_EQ(engine.LoggedStatements().MaxCount(), 128);
  engine.Open();
  EXPECT_EQ(engine.LoggedStatements().MaxCount(), 3);
  TCVNLoggedStatements& list = engine.LoggedStatements();
  // The list keeps the longest time first. Raising the minimum to 35000 drops 31000 and leaves
  // 50000, 40000; the limit of 1 then cuts 40000 from the end.
  for (uint32_t time : {40000u, 31000u, 50000u})
    list.Add(u"u", u"p", 0, time, u"SELECT 1", u"db", u"", u"s", 1);
  settings.SetMinStatementExecutionTime(35000);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Statements(1).ExecutionTime, 40000u);
  settings.SetMaxLoggedStatements(1);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Statements(0).ExecutionTime, 50000u);
}

}  // namespace
}  // namespace cvn::test
