#include "base/formatted.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text is as long as it comes out: neither cut at a buffer's size nor
// padded.
TEST(Formatted, IsAsLongAsTheTextItMakes) {
  const std::string long_path(3000, 'x');
  EXPECT_EQ(formatted("%s: %d", long_path.c_str(), 42), long_path + ": 42");
  EXPECT_EQ(formatted("%s", ""), "");
  EXPECT_EQ(formatted("Slot %d: 0x%06x", 7, 0x1234), "Slot 7: 0x001234");
}

}  // namespace
