// The slots as the page plays them: GET /api/slot_sound against the image
// that klangbau itself writes for the same project.
#include <gtest/gtest.h>

#include "image/image_reader.h"
#include "web_test_support.h"

namespace {

using namespace web_test;

std::vector<uint8_t> from_base64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(digits.find(c));
    if ((count += 6) >= 8) bytes.push_back(static_cast<uint8_t>(bits >> (count -= 8)));
  }
  return bytes;
}

// The image klangbau --check writes for the project in `dir`.
std::vector<uint8_t> written_image(const TempDir& dir, const std::string& list) {
  ProcessResult check =
      run_klangbau_binary({"--check", list, "cv.txt", "written.bin"}, in_directory(dir));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  std::string file = dir.read("written.bin");
  std::remove(dir.file("written.bin").c_str());
  ImageFile image;
  std::string why;
  EXPECT_TRUE(read_image_file(std::vector<uint8_t>(file.begin(), file.end()), &image, &why)) << why;
  return image.contents.bytes;
}

struct SlotServer {
  WebServer web;
  std::string tab = web.new_tab();
  explicit SlotServer(const TempDir& dir, const WinePrefix* wine = nullptr)
      : web({}, KLANGBAU_BINARY, wine) {
    EXPECT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", dir.path()}}).status, 200);
  }
  Answer slot(int number, const std::string& list = "filelist.txt", bool chain = false) {
    return web.get("/api/slot_sound", {{"tab", tab}, {"list", list}, {"cv", "cv.txt"},
                                       {"slot", std::to_string(number)}, {"chain", chain ? "1" : "0"}});
  }
};

std::string order_of(const json& answer) {
  std::string order;
  for (const json& part : answer["order"])
    order += (order.empty() ? "" : " ") + part["part"].get<std::string>() + " " +
             std::to_string(part["slot"].get<int>());
  return order;
}

class WebPageSlotSoundsOn : public OnBothBuilds {};
INSTANTIATE_TEST_SUITE_P(, WebPageSlotSoundsOn, ::testing::Values(Where::linux_build, Where::under_wine),
                         where_name);

// Every slot's samples, of a group, an AUTO block's three tables, a sound
// shared by many slots and one at 22 kHz alike, are the bytes of the image
// klangbau writes, at the slot's rate.
TEST_P(WebPageSlotSoundsOn, EverySlotPlaysTheImagesBytesAtItsRate) {
  TempDir project;
  copy_demo_project(project);
  std::vector<uint8_t> image = written_image(project, "filelist.txt");
  std::vector<DirectoryEntry> entries = read_directory(image);
  SlotServer server(project, wine());
  int sounding = 0;
  for (const DirectoryEntry& entry : entries) {
    Answer answer = server.slot(entry.slot);
    if (!entry.sounds()) {
      EXPECT_EQ(answer.status, 404) << entry.slot;
      continue;
    }
    ++sounding;
    ASSERT_EQ(answer.status, 200) << entry.slot << answer.body;
    json sound = answer.value()["sounds"][std::to_string(entry.slot)];
    ASSERT_TRUE(sound.is_object()) << entry.slot;
    std::vector<uint8_t> expected(image.begin() + entry.image_offset,
                                  image.begin() + entry.image_offset + entry.samples);
    for (uint8_t& byte : expected) byte ^= 0x80;  // the WAV's unsigned samples
    EXPECT_EQ(from_base64(sound["samples"]), expected) << entry.slot;
    EXPECT_EQ(sound["rate"], entry.is22kHz ? 22050 : 11025) << entry.slot;
    EXPECT_EQ(answer.value()["chain"], json({{"ni", entry.ni}, {"pi", entry.pi}})) << entry.slot;
  }
  EXPECT_EQ(sounding, 400);  // the demo's slots with a sound
  const std::pair<int, const char*> sources[] = {{0, "horn.wav"}, {1, "bell.wav"}, {4, "horn.wav"},
                                                 {132, "anfahr.wav"}, {434, "brems.wav"}};
  for (const auto& [slot, source] : sources)
    EXPECT_EQ(server.slot(slot).value()["sounds"][std::to_string(slot)]["source"], source) << slot;
}

// A group plays from its first slot along ni; a Fahrstufe its start, its
// loop twice and the brake sound of the step its down chain leads to.  The
// chain's sounds come along when asked for, the slot's own always.
TEST(WebPageSlotSounds, GroupsAndFahrstufenPlayInTheirChainsOrder) {
  TempDir project;
  copy_demo_project(project);
  // Plain numbers follow each other; "---" leaves a slot empty.
  std::string groups = "**4.Generation\n**8MBit\n";
  const char* sounds[27] = {"horn.wav", "bell.wav", "pfiff.wav", "fahrt1.wav"};
  for (int slot : {18, 24}) sounds[slot] = "horn.wav";
  for (int slot : {19, 26}) sounds[slot] = "bell.wav";
  sounds[20] = "pfiff.wav";
  for (int slot = 0; slot < 27; ++slot) {
    const char* sound = sounds[slot < 12 ? slot % 4 : slot];  // three groups alike
    char line[40];
    snprintf(line, sizeof line, "%02d: %s\n", slot, sound ? sound : "---");
    groups += line;
  }
  project.write("groups.txt", groups);
  struct Case {
    const char* list;
    int slot;
    const char* order;
  };
  const Case cases[] = {
      {"filelist.txt", 0, "start 0 end 1"},
      {"filelist.txt", 1, "start 0 end 1"},
      {"filelist.txt", 12, "slot 12"},
      {"filelist.txt", 132, "start 132 loop 264 loop 264 end 396"},   // FS 1
      {"filelist.txt", 300, "start 168 loop 300 loop 300 end 396"},   // FS 37 brakes to FS 1
      {"filelist.txt", 435, "start 171 loop 303 loop 303 end 434"},   // FS 40 brakes at FS 39
      {"filelist.txt", 258, "start 258 loop 390 loop 390 end 434"},   // the extra step
      {"filelist.txt", 259, "slot 259"},                              // behind the chains
      {"groups.txt", 2, "start 0 loop 1 loop 2 loop 1 loop 2 end 3"},
      {"groups.txt", 19, "start 18 loop 19 loop 19 end 20"},
      {"groups.txt", 24, "slot 24"},  // 25 is empty: 24 and 26 each loop alone
      {"groups.txt", 26, "slot 26"},
  };
  SlotServer server(project);
  for (const Case& c : cases) {
    Answer alone = server.slot(c.slot, c.list);
    ASSERT_EQ(alone.status, 200) << c.list << " " << c.slot << alone.body;
    EXPECT_EQ(order_of(alone.value()), c.order) << c.list << " " << c.slot;
    EXPECT_EQ(alone.value()["sounds"].size(), 1u) << c.list << " " << c.slot;
    EXPECT_TRUE(alone.value()["sounds"].contains(std::to_string(c.slot)));
    json chain = server.slot(c.slot, c.list, true).value();
    for (const json& part : chain["order"])
      EXPECT_TRUE(chain["sounds"].contains(std::to_string(part["slot"].get<int>())))
          << c.list << " " << c.slot << " " << part;
  }
}

// A refused project answers with its refusal.  The image is kept while the
// project stays as it is: a sound file changed beside it is heard only
// after a new check, an edited list at once.
TEST_P(WebPageSlotSoundsOn, KeepsTheImageUntilTheProjectOrACheckChanges) {
  TempDir project;
  copy_demo_project(project);
  std::string pfiff = project.read("pfiff.wav");
  std::remove(project.file("pfiff.wav").c_str());
  SlotServer server(project, wine());

  Answer refused = server.slot(0);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.value()["refused"]["status"], 551);
  EXPECT_EQ(refused.value()["refused"]["line"], 17);
  EXPECT_EQ(refused.value()["error"], "Projekt abgelehnt: PFIFF.WAV nicht gefunden!");

  project.write("pfiff.wav", pfiff);
  EXPECT_EQ(server.slot(0).status, 422) << "kept until something changes";
  project.write("filelist.txt", project.read("filelist.txt") + "\n");
  Answer built = server.slot(12);
  ASSERT_EQ(built.status, 200) << built.body;
  std::string first = built.value()["sounds"]["12"]["samples"];

  project.write("pfiff.wav", project.read("horn.wav"));
  EXPECT_EQ(server.slot(12).value()["sounds"]["12"]["samples"], first);
  ASSERT_EQ(server.web.post("/api/check", {{"tab", server.tab}, {"list", "filelist.txt"},
                                           {"cv", "cv.txt"}}).status, 200);
  EXPECT_NE(server.slot(12).value()["sounds"]["12"]["samples"], first);
}

TEST(WebPageSlotSounds, RefusesSlotsThatAreNone) {
  TempDir project;
  copy_demo_project(project);
  SlotServer server(project);
  for (const char* slot : {"528", "-1", "x", "", "1x"}) {
    Answer answer = server.web.get("/api/slot_sound", {{"tab", server.tab}, {"list", "filelist.txt"},
                                                       {"cv", "cv.txt"}, {"slot", slot}});
    EXPECT_EQ(answer.status, 400) << slot;
  }
  Answer outside = server.web.get("/api/slot_sound", {{"tab", server.tab}, {"list", "../filelist.txt"},
                                                      {"cv", "cv.txt"}, {"slot", "0"}});
  EXPECT_EQ(outside.status, 403);
}

}  // namespace
