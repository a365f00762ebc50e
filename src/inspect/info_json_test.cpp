// klangbau-image info --json as a process: every line is JSON, and its
// values are the ones the console text shows, on the demo project's image
// and on broken or odd ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/formatted.h"
#include "inspect/image_facts.h"
#include "testing/demo_project.h"
#include "testing/image_expectation.h"
#include "testing/inspect_images.h"
#include "testing/json_lines.h"

namespace {

using nlohmann::json;

// The console's name of a receiver kind of the JSON.
std::string receiver_name(const std::string& key) {
  // Any key other than xmega and mega168 is Standard.
  return key == "xmega" ? "XMega" : key == "mega168" ? "Mega168" : "Standard";
}

// " 1=3 29=6", in the order of the CV numbers.
std::string cv_words(const json& cvs) {
  // The object's keys iterate as text, where "29" comes before "3". They are therefore turned into
  // numbers and sorted again to match the console's CV order.
  std::vector<std::pair<int, int>> set;
  for (const auto& [cv, value] : cvs.items()) set.emplace_back(std::stoi(cv), value.get<int>());
  std::sort(set.begin(), set.end());
  std::string words;
  for (const auto& [cv, value] : set) words += formatted(" %d=%d", cv, value);
  return words.empty() ? " keine" : words;
}

// The console lines that info prints from the values of the image event.
std::vector<std::string> console_lines_of(const std::string& path, const json& image) {
  // Rebuilds only the lines whose values the JSON carries, so the slot table is not rebuilt. The
  // false branch shows the low 16 bits of byte_sum, so 0x12345 gives 0x2345.
  const json& sum = image["checksum"];
  std::vector<std::string> lines = {
      formatted("Image %s: %lu Bytes, %lu Seiten und 2 Bytes Prüfsumme\n", path.c_str(),
                image["file_bytes"].get<unsigned long>(), image["pages"].get<unsigned long>()),
      sum["ok"].get<bool>()
          ? formatted("Prüfsumme: 0x%04x stimmt (Bytesumme 0x%x)\n", sum["stored"].get<unsigned>(),
                      sum["byte_sum"].get<unsigned>())
          : formatted("Prüfsumme: 0x%04x FALSCH, die Bytesumme 0x%x ergibt 0x%04x\n",
                      sum["stored"].get<unsigned>(), sum["byte_sum"].get<unsigned>(),
                      sum["byte_sum"].get<unsigned>() & 0xFFFF),
      formatted("Belegt: %u Bytes bis zum Ende des letzten Sounds, passt ab %s\n",
                image["sound_end"].get<unsigned>(),
                image["smallest_flash"].get<std::string>().c_str()),
      "CVs ungleich 0xFF:" + cv_words(image["cvs"]) + "\n",
  };
  std::string free = "Frei:";
  for (const json& f : image["free"])
    free += formatted(" %s %u Bytes = %.1f s,", f["flash"].get<std::string>().c_str(),
                      f["free_bytes"].get<unsigned>(), f["seconds"].get<double>());
  // Every item ends with a comma, and the last one becomes the newline. This matches the console,
  // which leaves the comma off its last flash.
  free.back() = '\n';
  lines.push_back(free);
  if (image["cv_only"].get<bool>())
    lines.push_back("Nur CVs: kein Verzeichnis, keine Sounds\n");
  else
    lines.push_back(formatted("Sounds: %zu verschiedene in %lu Slots, %lu Bytes Sounddaten\n",
                              image["sounds"].size(), image["used_slots"].get<unsigned long>(),
                              image["sound_bytes"].get<unsigned long>()));
  for (const json& t : image["programming_times"])
    lines.push_back(formatted("  %-9s %7.1f s (Übertragung %.1f s, Pausen %.1f s)\n",
                              receiver_name(t["receiver"]).c_str(), t["seconds"].get<double>(),
                              t["transfer_seconds"].get<double>(),
                              t["pause_seconds"].get<double>()));
  // Only shared sounds get a line, as say_shared prints them.
  for (const json& s : image["sounds"])
    if (s["slots"].size() > 1)
      lines.push_back(formatted("  Offset %u, %u Samples: Slots %s\n", s["offset"].get<unsigned>(),
                                s["samples"].get<unsigned>(),
                                slot_ranges(s["slots"].get<std::vector<int>>()).c_str()));
  return lines;
}

// info and info --json on one image: the JSON's values give the console's
// lines, and the JSON's image event is returned.
json info_both_ways(const TempDir& dir, const std::string& path, int status) {
  // Both runs must end with the expected status. The JSON run must write nothing to err and
  // exactly an image and an end event, and each rebuilt line must occur somewhere in the console
  // text.
  ProcessResult console = run_inspector({"info", path}, dir);
  ProcessResult values = run_inspector({"info", "--json", path}, dir);
  EXPECT_EQ(console.status, status) << console.err;
  EXPECT_EQ(values.status, status) << values.err;
  EXPECT_EQ(values.err, "");
  std::vector<json> events = expect_json_run(values.out, status);
  EXPECT_EQ(event_names(events), (std::vector<std::string>{"image", "end"}));
  json image = event_named(events, "image");
  for (const std::string& line : console_lines_of(path, image))
    EXPECT_NE(console.out.find(line), std::string::npos) << line << "\n" << console.out;
  return image;
}

// Low and high byte of the checksum at the end of an image file.
unsigned stored_checksum(const std::string& file) {
  // Little-endian: the bytes 0x34, 0x12 at the end give 0x1234.
  return static_cast<uint8_t>(file[file.size() - 2]) |
         static_cast<uint8_t>(file[file.size() - 1]) << 8;
}

TEST(InfoJson, DemoImageGivesTheConsoleFacts) {
  TempDir dir;
  copy_demo_project(dir);
  ProcessResult built = build_image(dir, "filelist.txt", "cv.txt", "demo.bin");
  // Building the image ends with status 1.
  ASSERT_EQ(built.status, 1) << built.out << built.err;
  std::string file = dir.read("demo.bin");

  // A good image gives status 0.
  json image = info_both_ways(dir, "demo.bin", 0);
  EXPECT_EQ(image["path"], "demo.bin");
  EXPECT_EQ(image["file_bytes"], file.size());
  EXPECT_EQ(image["checksum"]["stored"], stored_checksum(file));
  EXPECT_EQ(image["cvs"], (json{{"1", 3}, {"29", 6}, {"48", 16}}));
  EXPECT_EQ(image["used_slots"], 400);
  EXPECT_EQ(image["slots"].size(), 400u);

  // Slots of each kind of chain, as the demo's list makes them.
  struct Case {
    // Slot numbers run 132 to a block, as the block check below assumes. Slot 150 is step index
    // 18, Fahrstufe 19. 257 is Fahrstufe 126 with no up link, 258 is the extra step 127, and 260
    // lies past the rows and has no chain. Slots 0 and 1 form a group of two, and slot 12 is a
    // group of one that returns to itself.
    int slot;
    unsigned samples;
    int rate_hz;
    unsigned image_offset;
    json chain;  // without its words
  } cases[] = {
      {0, 4410, 11025, 4752, {{"kind", "group"}, {"next_slot", 1}, {"group_end", false}}},
      {1, 6615, 22050, 9162, {{"kind", "group"}, {"next_slot", 0}, {"group_end", true}}},
      {12, 2756, 11025, 15777, {{"kind", "group"}, {"next_slot", 12}, {"group_end", true}}},
      {132, 3307, 11025, 18533,
       {{"kind", "steps"}, {"fahrstufe", 1}, {"up_to", 40}, {"down_to", nullptr},
        {"extra_step", false}}},
      {150, 2205, 11025, 21840,
       {{"kind", "steps"}, {"fahrstufe", 19}, {"up_to", 40}, {"down_to", 1},
        {"extra_step", false}}},
      {257, 4410, 22050, 24045,
       {{"kind", "steps"}, {"fahrstufe", 126}, {"up_to", nullptr}, {"down_to", 39},
        {"extra_step", false}}},
      {258, 4410, 22050, 24045,
       {{"kind", "steps"}, {"fahrstufe", 127}, {"up_to", nullptr}, {"down_to", 39},
        {"extra_step", true}}},
      {260, 4410, 22050, 24045, {{"kind", "none"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    json slot;
    for (const json& s : image["slots"])
      if (s["slot"] == c.slot) slot = s;
    ASSERT_TRUE(slot.is_object());
    EXPECT_EQ(slot["block"], c.slot / 132);
    EXPECT_EQ(slot["samples"], c.samples);
    EXPECT_EQ(slot["rate_hz"], c.rate_hz);
    EXPECT_EQ(slot["image_offset"], c.image_offset);
    // 4410 samples at 11025 Hz give 0.4 s, and 6615 samples at 22050 Hz give 0.3 s.
    EXPECT_DOUBLE_EQ(slot["seconds"].get<double>(), c.samples / static_cast<double>(c.rate_hz));
    json chain = slot["chain"];
    EXPECT_TRUE(chain["words"].is_string());
    // Only the type of the words is checked, and the rest of the chain must equal the case
    // exactly.
    chain.erase("words");
    EXPECT_EQ(chain, c.chain);
  }
}

TEST(InfoJson, BrokenAndOddImages) {
  using namespace image_expectation;
  // A blank header, one directory entry and 600 bytes of sound data.
  Bytes sounds = image_of(Bytes(528, 0xFF), {{12, 600, 4752, false, 0x8C, 0}}, Bytes(600, 0x11));
  Bytes whole = with_checksum(sounds);
  TempDir dir;

  // A wrong checksum: everything is shown, with the verdict, and status 5.
  Bytes wrong_sum = whole;
  // Flips bit 0 of the last byte, the checksum's high byte. The stored value becomes the byte
  // sum's low 16 bits with 0x100 toggled.
  wrong_sum.back() ^= 0x01;
  dir.write("wrong.bin", wrong_sum);
  // A wrong checksum gives status 5, yet its one slot is still listed.
  json wrong = info_both_ways(dir, "wrong.bin", 5);
  EXPECT_EQ(wrong["checksum"],
            (json{{"stored", (byte_sum(sounds) ^ 0x100) & 0xFFFF},
                  {"byte_sum", byte_sum(sounds)},
                  {"ok", false}}));
  EXPECT_EQ(wrong["slots"].size(), 1u);

  // Header only: no directory, no sounds.
  Bytes cvs(528, 0xFF);
  // Byte 47 is CV 48.
  cvs[47] = 16;
  dir.write("cvs.bin", with_checksum(cvs));
  json cv_only = info_both_ways(dir, "cvs.bin", 0);
  EXPECT_EQ(cv_only["cv_only"], true);
  EXPECT_EQ(cv_only["cvs"], (json{{"48", 16}}));
  EXPECT_EQ(cv_only["slots"], json::array());
  EXPECT_EQ(cv_only["sounds"], json::array());

  // No image, or no file: an error event with the console's reason.
  dir.write("short.bin", Bytes(whole.begin(), whole.begin() + 2000));
  struct Case {
    const char* path;
    int status;
  } refused[] = {{"short.bin", 4}, {"fehlt.bin", 3}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    ProcessResult console = run_inspector({"info", c.path}, dir);
    // --json after the path is accepted as well as before it.
    ProcessResult values = run_inspector({"info", c.path, "--json"}, dir);
    EXPECT_EQ(console.status, c.status);
    EXPECT_EQ(values.err, "");
    std::vector<json> events = expect_json_run(values.out, c.status);
    ASSERT_EQ(event_names(events), (std::vector<std::string>{"error", "end"}));
    EXPECT_EQ(events[0]["path"], c.path);
    // The console writes the path, a colon and the same reason to err that the JSON's message
    // carries.
    EXPECT_EQ(std::string(c.path) + ": " + events[0]["message"].get<std::string>() + "\n",
              console.err);
  }
}

// Names from a Windows command line or folder come as Windows-1252 bytes:
// the JSON has them in UTF-8, whether the file is there or not.
TEST(InfoJson, NamesInWindows1252AreGivenInUtf8) {
  using namespace image_expectation;
  TempDir dir;
  // The file name holds a byte above 0x7F. The path field must be UTF-8 whether the file opens
  // (status 0) or is missing (status 3).
  dir.write("Gr\xFCn.bin", with_checksum(Bytes(528, 0xFF)));
  struct Case {
    const char* path;
    const char* utf8;
    int status;
  } cases[] = {
      {"Gr\xFCn.bin", "Gr\xC3\xBCn.bin", 0},
      {"\x80-fehlt.bin", "\xE2\x82\xAC-fehlt.bin", 3},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_inspector({"info", "--json", c.path}, dir);
    std::vector<json> events = expect_json_run(r.out, c.status);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["path"], c.utf8);
  }
}

TEST(InfoJson, WrongCallIsAnErrorEventToo) {
  TempDir dir;
  // Too few or too many paths give status 2 and the usage line on err, and still an error and an
  // end event on out.
  const std::vector<std::string> calls[] = {{"info", "--json"},
                                            {"info", "--json", "a.bin", "b.bin"}};
  for (const std::vector<std::string>& args : calls) {
    ProcessResult r = run_inspector(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, 33), "Aufruf: klangbau-image info IMAGE");
    EXPECT_EQ(event_names(expect_json_run(r.out, 2)), (std::vector<std::string>{"error", "end"}));
  }
}

}  // namespace
