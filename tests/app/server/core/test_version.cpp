// Versions compared part by part, the update control file, and the About
// window's texts.

#include <gtest/gtest.h>

#include "app/server/core/lwxversion.h"
#include "engine/foundation/base/cvnerror.h"

namespace cvn::test {
namespace {

TEST(Versions, ComparePartByPartAsNumbers) {
  struct TCase {
    const char* A;
    const char* B;
    int Sign;
  } cases[] = {
      {"4.1.0.7", "4.1.0.7", 0},
      {"4.1.0.10", "4.1.0.9", 1},
      {"4.2", "4.10", -1},
      {"4.1", "4.1.0.0", 0},
      {"4.1.0.1", "4.1", 1},
      {"10", "9.9.9", 1},
      {"007", "7", 0},
      // An unreadable version counts as the oldest.
      {"", "0", -1},
      {"4.x", "0.0.1", -1},
      {"4..1", "1", -1},
      {"4.1.", "1", -1},
      {"-1", "0", -1},
      {"abc", "", 0},
      {"99999999999999999999999", "1", -1},
  };
  for (const TCase& c : cases) {
    const int got = CompareVersions(c.A, c.B);
    EXPECT_EQ((got > 0) - (got < 0), c.Sign) << c.A << " vs " << c.B;
    const int back = CompareVersions(c.B, c.A);
    EXPECT_EQ((back > 0) - (back < 0), -c.Sign) << c.B << " vs " << c.A;
  }
}

TEST(UpdateControl, ReadsTheNewestVersionItsDescriptionAndLink) {
  TUpdateInfo info = ParseUpdateControl(
      "; Lodgewise\r\n[Other]\r\nVersion=1.0\r\n[Update]\r\n Version = 4.3.0.1 \r\nInfo=4.3.0.1 (March)\r\n"
      "Link=https://example.invalid/lodgewise/4.3.0.1\r\n");
  EXPECT_EQ(info.Version, "4.3.0.1");
  EXPECT_EQ(info.Info, "4.3.0.1 (March)");
  EXPECT_EQ(info.Link, "https://example.invalid/lodgewise/4.3.0.1");
  // Without a description the version stands for it.
  EXPECT_EQ(ParseUpdateControl("[Update]\nVersion=5\nLink=https://a.invalid/").Info, "5");
}

TEST(UpdateControl, RefusesWhatItCannotTrust) {
  const char* bad[] = {
      "",
      "[Update]\nLink=https://a.invalid/",
      "[Update]\nVersion=five\nLink=https://a.invalid/",
      "[Update]\nVersion=5\n",
      "[Update]\nVersion=5\nLink=http://a.invalid/",
      "[Update]\nVersion=5\nLink=https://a.invalid/\" onclick=\"x",
      "[Update]\nVersion=5\nInfo=<b>5</b>\nLink=https://a.invalid/",
      "[Other]\nVersion=5\nLink=https://a.invalid/",
  };
  for (const char* text : bad) EXPECT_THROW(ParseUpdateControl(text), ECVNException) << text;
  EXPECT_THROW(ParseUpdateControl(std::string(kMaxUpdateControlSize + 1, '\n')), ECVNException);
}

TEST(UpdateControl, ANewerVersionIsOfferedOnlyWhenItIsNewer) {
  const std::string control = "[Update]\nVersion=4.2.0.1\nLink=https://a.invalid/";
  EXPECT_TRUE(NewerVersion(control, "4.2.0.0").has_value());
  EXPECT_FALSE(NewerVersion(control, "4.2.0.1").has_value());
  EXPECT_FALSE(NewerVersion(control, "4.10").has_value());
}

TEST(AboutWindow, ShowsTheVersionCopyrightAndOperatingSystem) {
  EXPECT_EQ(AboutCaption(), "Lodgewise Database Server. version." + std::string(kProductVersion));
  EXPECT_EQ(AboutHtml("Linux 6.1"), "<p align=\"center\"><b>version " + std::string(kProductVersion) +
                                        "</b><br>Copyright (c) Quendra<br>Operating System: Linux 6.1</p>");
  EXPECT_EQ(AboutHtml("Linux 6.1", "5.0 (May)", "https://a.invalid/5"),
            AboutHtml("Linux 6.1") +
                "<p align=\"center\"><a href=\"https://a.invalid/5\">New Version found 5.0 "
                "(May)</a></p>");
  EXPECT_EQ(OperatingSystemName().rfind("Linux", 0), 0u);
  EXPECT_EQ(UpdateLinkHtml(),
            "<P align=\"right\"><IMG src=\"idx:2\"> <A href=\"#updates\">check for updates</A></p>");
}

}  // namespace
}  // namespace cvn::test
