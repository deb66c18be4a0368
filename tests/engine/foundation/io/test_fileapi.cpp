#include <gtest/gtest.h>

#include "engine/foundation/io/cvnfileapi.h"

namespace cvn {
namespace {

// The option bits are stored in file headers and session records: their order is fixed.
TEST(FileOptions, BitsFollowTheStoredOrder) {
  const TCVNFileOptions options{foReadOnly, foLockable};
  EXPECT_EQ(options.Bits(), 0x41u);
  EXPECT_TRUE(options.Contains(foLockable));
  EXPECT_FALSE(options.Contains(foExclusive));
  TCVNFileOptions changed = options;
  changed.Include(foCreate).Exclude(foReadOnly);
  EXPECT_EQ(changed.Bits(), 0x50u);
  EXPECT_EQ(TCVNFileOptions::FromBits(0xFF).Bits(), 0x7Fu);
  EXPECT_TRUE(TCVNFileOptions().Empty());
}

}  // namespace
}  // namespace cvn
