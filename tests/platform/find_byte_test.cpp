// find_byte against a plain loop, at every place a hit can fall relative to
// the sixteen-byte blocks the Windows build searches in, for bytes with the
// high bit set too (a signed char compares as a negative number).
#include "platform/find_byte.h"

#include <gtest/gtest.h>

#include <string>

namespace korvani::platform {
namespace {

TEST(FindByteTest, FindsTheFirstHitWhereverItFallsOrNone) {
  for (const char wanted : {'\0', '%', '&', '\x80', '\xff'}) {
    for (std::size_t size = 0; size <= 50; ++size) {
      const std::string none(size, 'a');
      EXPECT_EQ(find_byte(none.data(), size, wanted), nullptr) << size;
      for (std::size_t at = 0; at < size; ++at) {
        std::string text = none;
        text[at] = wanted;
        // A second hit further on must not be taken for the first.
        if (at + 17 < size) text[at + 17] = wanted;
        ASSERT_EQ(find_byte(text.data(), size, wanted), text.data() + at)
            << int(wanted) << " " << size << " " << at;
      }
    }
  }
}

TEST(FindByteTest, LooksNoFurtherThanItIsTold) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz%";
  EXPECT_EQ(find_byte(text.data(), text.size() - 1, '%'), nullptr);
  EXPECT_EQ(find_byte(text.data() + 3, 5, 'c'), nullptr);
}

}  // namespace
}  // namespace korvani::platform
