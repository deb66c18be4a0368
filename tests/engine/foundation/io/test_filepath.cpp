/*
 * Checks the path helpers on UTF-16 text: splitting a path, handling its extension, and adding or
 * removing the trailing separator. The first two tests send each table row through three
 * functions, so one input fixes how their results fit together.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/io/cvnfilepath.h"

namespace cvn {
namespace {

TEST(FilePath, SplitsAtTheLastSeparator) {
  const struct {
    std::u16string path, directory, name;
    bool relative;
  } cases[] = {
      {u"/data/hotel/guests.CVNTbl", u"/data/hotel", u"guests.CVNTbl", false},
      {u"guests.CVNTbl", u"guests.CVNTbl", u"guests.CVNTbl", true},  // no separator: the whole text
      {u"hotel/guests", u"hotel", u"guests", true},
      {u"/guests", u"", u"guests", false},
      {u"", u"", u"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractDirectoryFromPath(c.path), c.directory);
    EXPECT_EQ(ExtractNameFromPath(c.path), c.name);
    // The directory of "/guests" comes back empty, so this flag is what still shows that the path
    // started at the root.
    EXPECT_EQ(IsRelativePath(c.path), c.relative);
  }
}

TEST(FilePath, ExtensionsBelongToTheLastPathElement) {
  const struct {
    std::u16string name, extension, withoutExtension, changed;
  } cases[] = {
      {u"/db/guests.CVNTbl", u".CVNTbl", u"/db/guests", u"/db/guests.bak"},
      {u"/db.v1/guests", u"", u"/db.v1/guests", u"/db.v1/guests"},  // the dot is in a folder name
      {u"guests.", u".", u"guests", u"guests.bak"},
      {u"archive.tar.gz", u".gz", u"archive.tar", u"archive.tar.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileExtension(c.name), c.extension);
    EXPECT_EQ(RemoveFileExtension(c.name), c.withoutExtension);
    // A bare dot counts as an extension and is replaced, but a name without one, such as
    // "/db.v1/guests", gets nothing added.
    EXPECT_EQ(ChangeFileExtension(c.name, u".bak"), c.changed);
  }
  // With an extension named, only that one (ignoring case) is removed.
  EXPECT_EQ(RemoveFileExtension(u"guests.CVNTBL", u".CVNTbl"), u"guests");
  EXPECT_EQ(RemoveFileExtension(u"guests.CVNIdx", u".CVNTbl"), u"guests.CVNIdx");
  // The text is trimmed first. An old extension that doesn't match is kept and the new one
  // appended, as the next line shows.
  EXPECT_EQ(ReplaceFileExtension(u" guests.cvnidx ", u".CVNIdx", u".Old"), u"guests.Old");
  EXPECT_EQ(ReplaceFileExtension(u"guests.txt", u".CVNIdx", u".Old"), u"guests.txt.Old");
}

TEST(FilePath, TrailingSeparators) {
  EXPECT_EQ(AddTrailingBackslash(u"  /data/hotel\r\n"), u"/data/hotel/");
  EXPECT_EQ(AddTrailingBackslash(u"/data/hotel/"), u"/data/hotel/");
  // Blank text gets no separator, otherwise an empty path would turn into the root.
  EXPECT_EQ(AddTrailingBackslash(u"   "), u"");
  EXPECT_EQ(RemoveTrailingBackslash(u"/data/hotel/ "), u"/data/hotel");
  EXPECT_EQ(RemoveTrailingBackslash(u"/data/hotel"), u"/data/hotel");
  EXPECT_EQ(RemoveTrailingBackslash(u"/"), u"");
}

}  // namespace
}  // namespace cvn
