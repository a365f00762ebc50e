#include "base/text_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/testing.h"

// All lines of `content` as read through a buffer of `size` bytes.
static std::vector<std::string> lines_of(const std::string& content, int size) {
  FILE* file = tmpfile();
  fwrite(content.data(), 1, content.size(), file);
  rewind(file);
  std::vector<std::string> lines;
  std::vector<char> buffer(static_cast<size_t>(size));
  while (read_text_line(file, buffer.data(), size)) lines.push_back(buffer.data());
  fclose(file);
  return lines;
}

TEST(TextLine, ReadsAsWindowsTextModeDoes) {
  struct Case {
    const char* content;
    int size;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", 100, {"a\n", "b\n"}},
      {"a\r\nb\r\n", 100, {"a\n", "b\n"}},
      {"a\rb\n", 100, {"a\rb\n"}},      // a lone CR stays
      {"a\r", 100, {"a\r"}},            // also at the end of the file
      {"last", 100, {"last"}},          // no line end
      {"abcdef\n", 4, {"abc", "def", "\n"}},
      // The CR goes before the line is cut: "ab\r\n" fits three bytes.
      {"ab\r\ncd\n", 4, {"ab\n", "cd\n"}},
      {"", 100, {}},
      // Ctrl-Z ends the file, in a line too, and a CR before it stays.
      {"a\nb\x1a\nc\n", 100, {"a\n", "b"}},
      {"a\r\x1a\r\n", 100, {"a\r"}},
      {"\x1a" "a\n", 100, {}},
      // A UTF-8 byte-order mark is passed over at the start of the file only.
      {"\xef\xbb\xbf" "a\r\n\xef\xbb\xbf" "b\n", 100, {"a\n", "\xef\xbb\xbf" "b\n"}},
      {"\xef\xbb\xbf", 100, {}},
      {"\xef\xbb\xbf" "abcdef", 4, {"abc", "def"}},
      {"\xef\xbb" "a\n", 100, {"\xef\xbb" "a\n"}},  // not a whole mark
      {"\xef" "a\n", 100, {"\xef" "a\n"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lines_of(c.content, c.size), c.lines) << c.content;
}

TEST(TextLine, StripsOnlyTrailingLineFeeds) {
  char line[] = "a \n\n";
  strip_line_feeds(line);
  EXPECT_STREQ(line, "a ");
  char inner[] = "a\nb";
  strip_line_feeds(inner);
  EXPECT_STREQ(inner, "a\nb");
}

// The directive pass rewinds the list and the second pass reads it again:
// it ends at the same Ctrl-Z and passes over the same mark, and once at
// the Ctrl-Z every further read finds the end.
TEST(TextLine, ARewoundFileReadsTheSameLines) {
  FILE* file = file_with("\xef\xbb\xbf" "**8MBit\n\x1a" "01: late.wav\n");
  char buffer[100];
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(read_text_line(file, buffer, sizeof buffer)) << pass;
    EXPECT_STREQ(buffer, "**8MBit\n");
    EXPECT_FALSE(read_text_line(file, buffer, sizeof buffer));
    EXPECT_FALSE(read_text_line(file, buffer, sizeof buffer));
    rewind(file);
  }
  fclose(file);
}

// The line number of each read: a line read in pieces counts once, so that
// a refusal names the line an editor shows.
TEST(TextLine, CountsTheLinesAsTheyAreRead) {
  using namespace std::string_literals;
  struct Case {
    std::string content;
    int size;
    std::vector<int> numbers;
  } cases[] = {
      {"a\nb\n", 100, {1, 2}},
      {"\0\0\n\0b\nc\n"s, 100, {1, 2, 3}},  // lines that begin with NUL bytes
      {"a\0b\nc\n"s, 100, {1, 2}},
      {"a\r\n\r\nb", 100, {1, 2, 3}},
      {"abcdef\ng\n", 4, {1, 1, 1, 2}},  // "abc", "def", "\n", "g\n"
      {"abc\nd\n", 4, {1, 1, 2}},        // "abc", "\n", "d\n"
      {"\xef\xbb\xbf" "a\nb\n", 100, {1, 2}},
  };
  for (const Case& c : cases) {
    FILE* file = file_with(c.content);
    std::vector<char> buffer(static_cast<size_t>(c.size));
    LineCount count;
    std::vector<int> numbers;
    while (read_text_line(file, buffer.data(), c.size, &count)) numbers.push_back(count.line);
    fclose(file);
    EXPECT_EQ(numbers, c.numbers) << c.content.c_str();
  }
}
