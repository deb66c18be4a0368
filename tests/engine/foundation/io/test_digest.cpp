/*
 * Checks an MD5 digest object: known results for text and raw bytes, the effect of the character
 * set, and storage as 16 bytes. Each setter replaces the held digest with that of its input, and
 * the result is read back as upper-case hex or bytes, or compared with another digest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/io/cvndigest.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvncodepage.h"

namespace cvn {
namespace {

// A digest never set is all zeros, which differs from the digest of empty text (D41D...), so the
// two states can be told apart.
TEST(DigestTest, FreshDigestIsZero) {
  TCVNDigest d;
  EXPECT_EQ(d.AsString(), u"00000000000000000000000000000000");
  EXPECT_EQ(d.AsBytes(), std::vector<uint8_t>(16, 0));
}

TEST(DigestTest, Rfc1321Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [text, md5] : vectors) {
    // Each vector goes in once as text and once as bytes; both ways must agree.
    TCVNDigest ansi;
    ansi.SetAsAnsiString(text);
    EXPECT_EQ(ansi.AsAnsiString(), md5) << text;
    const std::string s(text);
    TCVNDigest bytes;
    bytes.SetAsBytes(std::vector<uint8_t>(s.begin(), s.end()));
    EXPECT_TRUE(bytes.Compare(ansi)) << text;
  }
}

TEST(DigestTest, TextDigestCoversTheCharacterSetsBytes) {
  TCVNDigest unicode;
  unicode.SetAsString(u"");
  EXPECT_EQ(unicode.AsString(), u"D41D8CD98F00B204E9800998ECF8427E");
  // Setting again starts afresh: nothing of the earlier text goes into the new digest.
  unicode.SetAsString(u"abc");  // 61 00 62 00 63 00
  EXPECT_EQ(unicode.AsString(), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  EXPECT_EQ(unicode.AsUnicodeString(), unicode.AsString());

  // An ANSI engine digests the text's bytes in its code page.
  TCVNDigest ansi;
  ansi.SetAsAnsiString(UnicodeToAnsi(u"abc", 0));
  EXPECT_EQ(ansi.AsString(), u"900150983CD24FB0D6963F7D28E17F72");
  // The same text gives different digests as 3 ANSI bytes and as 6 UTF-16 bytes, so digests match
  // only if both sides used the same encoding.
  EXPECT_FALSE(ansi.Compare(unicode));

  TCVNDigest copy;
  copy.Assign(unicode);
  EXPECT_TRUE(copy.Compare(unicode));
  TCVNDigest same;
  same.SetAsUnicodeString(u"abc");
  EXPECT_TRUE(same.Compare(unicode));
}

TEST(DigestTest, SaveLoadAndRawCopies) {
  TCVNDigest d;
  d.SetAsString(u"Lodgewise");
  TCVNMemoryStream s(1);
  d.Save(s);
  // Just the 16 raw bytes are saved, with no length in front.
  EXPECT_EQ(s.Size(), 16);
  EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + 16), d.AsBytes());
  s.SetPosition(0);
  TCVNDigest loaded;
  loaded.Load(s);
  EXPECT_TRUE(loaded.Compare(d));

  // A stream that ends early leaves the missing bytes 0.
  s.SetPosition(10);
  // Loaded still holds a full digest from before, so this also shows that old bytes are cleared: 6
  // bytes are read to the front and the other 10 become 0.
  loaded.Load(s);
  std::vector<uint8_t> expected(16, 0);
  std::copy(s.Memory() + 10, s.Memory() + 16, expected.begin());
  EXPECT_EQ(loaded.AsBytes(), expected);

  uint8_t raw[16];
  // Write and Read pass no length, so the buffer must have room for all 16 bytes.
  d.Write(raw);
  TCVNDigest fromRaw;
  fromRaw.Read(raw);
  EXPECT_TRUE(fromRaw.Compare(d));
}

}  // namespace
}  // namespace cvn
