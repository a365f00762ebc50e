#include "page_counter.h"

#include <gtest/gtest.h>

namespace {

// stderr grows piece by piece; each row is the text after one more piece and
// the pages known by then.
TEST(PageCounter, TakesEveryPageOnceWhateverThePieces) {
  struct Step {
    const char* err_so_far;
    std::vector<int> pages;
  };
  const Step steps[] = {
      {"", {}},
      {"   1\r   2\r   3\r", {1, 2, 3}},     // many pages in one piece
      {"   1\r   2\r   3\r  1", {1, 2, 3}},  // a number cut in two is not yet a page
      {"   1\r   2\r   3\r  17\r", {1, 2, 3, 17}},
      {"   1\r   2\r   3\r  17\r  17\r", {1, 2, 3, 17}},
      {"   1\r   2\r   3\r  17\r  17\r\n\r 118\r", {1, 2, 3, 17, 118}},
  };
  size_t parsed = 0;
  std::vector<int> pages;
  for (const Step& step : steps) {
    take_pages(step.err_so_far, &parsed, &pages);
    EXPECT_EQ(pages, step.pages) << step.err_so_far;
  }
}

}  // namespace
