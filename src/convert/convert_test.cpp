/*
 * Tests the conversion of an old file list to the 2015 numbering by running the klangbau binary on
 * a list.txt in a temporary directory and comparing its two outputs: the converted list (.neu) and
 * the log (.neu2). convert writes the input, runs the binary with the list name as its only
 * argument and reads both outputs back. tail_from rebuilds the block of empty sound lines that the
 * converter appends after the last kept line. Every case expects status 0, whether the conversion
 * finishes or stops.
 */
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "testing/processes.h"

namespace {

// The first line every run prints to stdout, before the conversion's own messages.
const char BANNER[] = "Klangbau Version 7.3, 21.10.2015\n";

struct Converted {
  ProcessResult result;
  std::string list;  // list.txt.neu
  std::string log;   // list.txt.neu2
};

// A fresh directory for each call, so no case sees the outputs of another.
Converted convert(const std::string& input) {
  TempDir dir;
  dir.write("list.txt", input);
  Converted c;
  c.result = run_klangbau_binary({"list.txt"}, in_directory(dir));
  c.list = dir.read("list.txt.neu");
  c.log = dir.read("list.txt.neu2");
  return c;
}

// The generated tail from `first` on, as the 2015 list lays it out.
std::string tail_from(int first) {
  // The four headed blocks and the five three-line reserves take 3 + 2 + 1 + 3 + 15 = 24 numbers,
  // so from 37 the single reserves run from 61 to 125, which makes 65 of them.
  std::string tail;
  int n = first;
  auto sounds = [&](int count) {
    for (int i = 0; i < count; ++i) tail += std::to_string(n++) + ": ---\n";
  };
  tail += ";Verzoegerungsgeraeusch\n";
  sounds(3);
  tail += ";Zusatzgeraeusch tempoabhaengig\n";
  sounds(2);
  tail += ";Reserve\n";
  sounds(1);
  tail += ";Geraeusch fuer Reed2\n";
  sounds(3);
  for (int j = 1; j <= 5; ++j) {
    tail += ";Reserve " + std::to_string(j) + " (dreiteilig)\n";
    sounds(3);
  }
  int j = 1;
  // Ends at 125, as the converter's loop ends once its next number would be 126.
  while (n <= 125) {
    tail += ";Reserve " + std::to_string(j++) + " (einteilig)\n";
    sounds(1);
  }
  return tail;
}

TEST(Conversion, WorkedExample) {
  // "0037" still counts as 37 and is written as "37:", because only the text after the colon is
  // kept. "40: d" is dropped at position 4 of its group. 42 to 44 begin the next group, so old 42
  // and 44 become 40 and 41 and the tail starts at 42.
  Converted c = convert(
      "**4.Generation\n"
      "36: x.wav\n"
      "0037: a.wav\n38: b.wav\n39: c.wav\n40: d\n41: e.wav\n"
      ";horn\n"
      "42: f.wav\n43: g.wav\n44: h.wav\n");
  EXPECT_EQ(c.result.status, 0);
  EXPECT_EQ(c.result.out, std::string(BANNER) +
                              "Konvertiere list.txt ins 2015er-Format als list.txt.neu\n"
                              "fertig!\n");
  EXPECT_EQ(c.list, "**4.Generation\n36: x.wav\n37: a.wav\n38: c.wav\n39: e.wav\n"
                    ";horn\n40: f.wav\n41: h.wav\n" +
                        tail_from(42));
  // The log leaves out "36: x.wav": numbered lines below 37 go only to the list, while unnumbered
  // lines such as ";horn" go to both files.
  EXPECT_EQ(c.log, "**4.Generation\n37 -> 37: a.wav\n39 -> 38: c.wav\n"
                   "41 -> 39: e.wav\n;horn\n42 -> 40: f.wav\n44 -> 41: h.wav\n");
}

TEST(Conversion, TailNumbering) {
  // Spot checks of the tail against the numbers the 2015 layout fixes.
  std::string from37 = tail_from(37);
  EXPECT_NE(from37.find(";Reserve 5 (dreiteilig)\n58: ---\n59: ---\n60: ---\n"
                        ";Reserve 1 (einteilig)\n61: ---\n"),
            std::string::npos);
  EXPECT_TRUE(from37.ends_with(";Reserve 65 (einteilig)\n125: ---\n"));

  // "5: a.wav" lies below 37, so no number is used up and the tail starts at 37. The log holds
  // only the unnumbered comment.
  Converted none = convert(";only comments\n5: a.wav\n");
  EXPECT_EQ(none.list, ";only comments\n5: a.wav\n" + from37);
  EXPECT_EQ(none.log, ";only comments\n");

  // A list that ends at 50: the kept lines reach 44 (old 49).
  std::string input;
  // Groups 37–41 and 42–46 keep 37 to 42. Of 47–50, old 47 and 49 become 43 and 44, so the tail
  // starts at 45 and its single reserves start at 45 + 24 = 69.
  for (int n = 37; n <= 50; ++n) input += std::to_string(n) + ": s" + std::to_string(n) + "\n";
  Converted short_list = convert(input);
  EXPECT_NE(short_list.list.find("44: s49\n;Verzoegerungsgeraeusch\n45: ---\n"),
            std::string::npos);
  EXPECT_NE(short_list.list.find(";Reserve 1 (einteilig)\n69: ---\n"), std::string::npos);
  EXPECT_TRUE(short_list.list.ends_with(";Reserve 57 (einteilig)\n125: ---\n"));
}

TEST(Conversion, CompleteOldList) {
  std::string input;
  for (int n = 0; n <= 127; ++n) {
    if (n == 120) input += ";between\n";
    input += std::to_string(n) + ": f" + std::to_string(n) + ".wav\n";
  }
  Converted c = convert(input);
  EXPECT_EQ(c.result.status, 0);
  std::string expected;
  for (int n = 0; n <= 36; ++n) expected += std::to_string(n) + ": f" + std::to_string(n) + ".wav\n";
  // Group g keeps old 37+5g, 39+5g and 41+5g as 37+3g to 39+3g. The 16 groups fill new numbers 37
  // to 84.
  for (int g = 0; g < 16; ++g) {
    for (int k : {0, 2, 4})
      expected += std::to_string(37 + 3 * g + k / 2) + ": f" + std::to_string(37 + 5 * g + k) + ".wav\n";
  }
  for (int n = 117; n <= 125; ++n) {
    if (n == 120) expected += ";between\n";
    expected += std::to_string(n - 32) + ": f" + std::to_string(n) + ".wav\n";
  }
  expected += tail_from(94);
  // Lines after old 125 are copied unchanged after the tail, without renumbering or a log entry.
  expected += "126: f126.wav\n127: f127.wav\n";
  EXPECT_EQ(c.list, expected);
  EXPECT_NE(c.log.find("116 -> 84: f116.wav\n117 -> 85: f117.wav\n"), std::string::npos);
  EXPECT_NE(c.log.find(";between\n120 -> 88: f120.wav\n"), std::string::npos);
  EXPECT_TRUE(c.log.ends_with("125 -> 93: f125.wav\n"));
}

// The lines "<n>: <text>\n" for n = first to last.
std::string numbered(int first, int last, const std::string& text) {
  std::string lines;
  for (int n = first; n <= last; ++n) lines += std::to_string(n) + ": " + text + "\n";
  return lines;
}

// A list whose last line has no line end: the tail starts on a line of its
// own; the log, which has no tail, keeps the line as it was read.
TEST(Conversion, LastLineWithoutLineEnd) {
  // Old lines 37 to 116 become 37 to 84, 117 to 125 become 85 to 93.
  const std::string groups = numbered(37, 115, "a");
  // 37 to 115 make 15 whole groups (new 37 to 81) plus 112 and 114 kept as 82 and 83, so old 116
  // becomes 84.
  const std::string kept_groups = numbered(37, 83, "a");
  struct Case {
    const char* name;
    std::string input;
    std::string list;      // the converted list
    std::string log_end;   // how the log ends
  } cases[] = {
      {"kept sound line", "37: a.wav\n38: b.wav\n39: c.wav",
       "37: a.wav\n38: c.wav\n" + tail_from(39), "37 -> 37: a.wav\n39 -> 38: c.wav"},
      {"comment", "37: a.wav\n;end", "37: a.wav\n;end\n" + tail_from(38), "37: a.wav\n;end"},
      {"line below 37", ";c\n5: x.wav", ";c\n5: x.wav\n" + tail_from(37), ";c\n"},
      {"kept line ending at its colon", "37:", "37:\n" + tail_from(38), "37 -> 37:"},
      // A dropped line is written nowhere, so nothing is added for it.
      {"dropped line", "37: a.wav\n38: b.wav", "37: a.wav\n" + tail_from(38),
       "37 -> 37: a.wav\n"},
      {"line 116, the end of the groups", groups + "116: z",
       kept_groups + "84: z\n" + tail_from(85), "116 -> 84: z"},
      {"line 125, the end of the moved lines", groups + "116: a\n" + numbered(117, 124, "m") + "125: y",
       kept_groups + "84: a\n" + numbered(85, 92, "m") + "93: y\n" + tail_from(94),
       "124 -> 92: m\n125 -> 93: y"},
      // Lines after the tail stay as they are.
      {"line after the tail", groups + "116: a\n" + numbered(117, 125, "m") + "126: late",
       kept_groups + "84: a\n" + numbered(85, 93, "m") + tail_from(94) + "126: late",
       "125 -> 93: m\n"},
  };
  for (const Case& c : cases) {
    Converted result = convert(c.input);
    EXPECT_EQ(result.result.status, 0) << c.name;
    EXPECT_TRUE(result.result.out.ends_with("fertig!\n")) << c.name;
    EXPECT_EQ(result.list, c.list) << c.name;
    EXPECT_TRUE(result.log.ends_with(c.log_end)) << c.name << ": " << result.log;
  }
}

TEST(Conversion, Stops) {
  struct Case {
    const char* input;
    const char* message;
    const char* written;  // the converted list up to the stop
  } cases[] = {
      {"37: a\n39: c\n", "Index 38 erwartet, 39 gefunden - Abbruch\n", "37: a\n"},
      {"37: a\n37: a\n", "Index 38 erwartet, 37 gefunden - Abbruch\n", "37: a\n"},
      {"37 a.wav\n", "kein : in Zeile 37 a.wav\n gefunden - Abbruch\n", ""},
      // Dropped lines need no colon; kept ones do.
      {"37: a\n38 b\n39 c\n", "kein : in Zeile 39 c\n gefunden - Abbruch\n", "37: a\n"},
  };
  for (const Case& c : cases) {
    Converted result = convert(c.input);
    EXPECT_EQ(result.result.status, 0);
    EXPECT_EQ(result.result.out, std::string(BANNER) +
                                     "Konvertiere list.txt ins 2015er-Format als list.txt.neu\n" +
                                     c.message);
    EXPECT_EQ(result.list, c.written);
  }
}

TEST(Conversion, LowNumbersBetweenTheGroupsAndAfterThem) {
  std::string input;
  for (int n = 37; n <= 116; ++n) {
    input += std::to_string(n) + ": a\n";
    // After old 40, which is dropped at position 4, the low line goes to the list only. Old 41
    // then continues as 39.
    if (n == 40) input += "5: low\n";
  }
  Converted kept = convert(input);
  EXPECT_NE(kept.list.find("38: a\n5: low\n39: a\n"), std::string::npos);
  EXPECT_EQ(kept.log.find("low"), std::string::npos);

  // After the groups, every numbered line is checked against the expected index, so a low number
  // stops the run.
  Converted stopped = convert(input + "117: a\n5: low\n");
  EXPECT_TRUE(stopped.result.out.ends_with("Index 118 erwartet, 5 gefunden - Abbruch\n"));
}

TEST(Conversion, FileErrors) {
  TempDir dir;
  ProcessResult missing = run_klangbau_binary({"absent.txt"}, in_directory(dir));
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "absent.txt: No such file or directory\n");
  EXPECT_FALSE(dir.exists("absent.txt.neu"));

  // A name whose output names would not fit is refused, never cut.
  std::string long_name(496, 'n');
  ProcessResult too_long = run_klangbau_binary({long_name}, in_directory(dir));
  EXPECT_EQ(too_long.status, 0);
  EXPECT_EQ(too_long.err, long_name + ": File name too long\n");

  dir.write("list.txt", "1: a\n");
  // A directory in the output's place makes the open for writing fail, and the error is reported
  // under the output's name.
  mkdir(dir.file("list.txt.neu").c_str(), 0700);
  ProcessResult blocked = run_klangbau_binary({"list.txt"}, in_directory(dir));
  EXPECT_EQ(blocked.status, 0);
  EXPECT_EQ(blocked.err, "list.txt.neu: Is a directory\n");
}

}  // namespace
