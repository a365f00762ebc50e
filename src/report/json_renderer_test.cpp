// --json: every mode tells its events as JSON Lines on stdout and nothing
// else, with the exit status it has without --json.
#include "report/json_renderer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/json_lines.h"
#include "testing/processes.h"

namespace {

std::vector<uint8_t> wav8(size_t samples) {
  return make_wav(11025, 8, 1, std::vector<uint8_t>(samples, 0x40));
}

std::string twelve_slots(const std::string& sound) {
  std::string lines;
  for (int slot = 0; slot < 12; ++slot)
    lines += (slot < 10 ? "0" : "") + std::to_string(slot) + ": " + sound + "\n";
  return lines;
}

// A small project; its sounds are spelt in the list as a Windows editor
// saves them (Windows-1252), and the files carry UTF-8 names.
void write_project(const TempDir& dir) {
  dir.write("list.txt", "**4.Generation\n**8MBit\n**XMega\n" + twelve_slots("\xDC" "ber.wav") +
                            "12: h\xF6rn.wav\n");
  dir.write("cv.txt", "29=6\n");
  dir.write("Über.wav", wav8(3000));
  dir.write("hörn.wav", make_wav(22050, 16, 1, std::vector<uint8_t>(800, 0x11)));
  dir.write("old.txt", "37: alt.wav\n");
  dir.write("gap.txt", "37: alt.wav\n39: alt.wav\n");
}

std::set<std::string> kinds_of(const std::vector<nlohmann::json>& objects) {
  std::set<std::string> kinds;
  for (const nlohmann::json& object : objects) kinds.insert(object["event"]);
  return kinds;
}

}  // namespace

TEST(JsonOutput, EveryModeWritesJsonLinesAndKeepsItsStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after --json; "{port}" is the pseudo-terminal
    int status;                     // the whole status, as "end" tells it
    std::set<std::string> kinds;    // events the run must tell, among others
  } cases[] = {
      {"file mode", {"r{port}", "list.txt", "cv.txt", "image.bin"}, 1,
       {"banner", "port", "line", "directives", "slot", "capacity", "pages_to_send", "pages",
        "checksum", "image_written", "end"}},
      {"check", {"--check", "list.txt", "cv.txt"}, 0,
       {"banner", "directives", "slot", "capacity", "cv_defaults", "pages_to_send", "pages",
        "checksum", "end"}},
      {"check with an image", {"--check", "list.txt", "cv.txt", "check.bin"}, 0,
       {"slot", "checksum", "image_written", "end"}},
      {"refused", {"--check", "list.txt", "broken_cv.txt"}, 906, {"refused", "end"}},
      {"conversion", {"old.txt"}, 0, {"banner", "conversion", "converted", "end"}},
      {"conversion stopped", {"gap.txt"}, 0, {"conversion", "refused", "end"}},
      {"ports", {"--ports"}, 0, {"banner", "end"}},
      {"help", {"--help"}, 0, {"banner", "help", "end"}},
      {"usage", {"list.txt", "cv.txt"}, 9, {"banner", "refused", "end"}},
      {"port that is no port", {"COM", "list.txt", "cv.txt"}, 1, {"refused", "end"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_project(dir);
    dir.write("broken_cv.txt", "300=1\n");
    PseudoTerminal port;
    ProcessOptions options = in_directory(dir);
    options.port = &port;
    options.unset_env = {"ZT_HOME"};
    std::vector<std::string> args = c.args;
    for (std::string& arg : args)
      if (arg == "r{port}") arg = "r" + port.slave_path();
    ProcessResult console = run_klangbau_binary(args, options);
    args.insert(args.begin(), "--json");
    ProcessResult json = run_klangbau_binary(args, options);

    EXPECT_EQ(console.status, c.status % 256) << c.name << "\n" << console.err;
    EXPECT_EQ(json.status, console.status) << c.name;
    EXPECT_EQ(json.err, "") << c.name;  // the console's text stays away
    std::vector<nlohmann::json> objects = expect_json_run(json.out, c.status);
    std::set<std::string> kinds = kinds_of(objects);
    for (const std::string& kind : c.kinds) EXPECT_TRUE(kinds.count(kind)) << c.name << ": " << kind;
  }
}

TEST(JsonOutput, NamesFromAWindowsListArriveInUtf8) {
  TempDir dir;
  write_project(dir);
  ProcessResult r = run_klangbau_binary({"--json", "--check", "list.txt", "cv.txt"}, in_directory(dir));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<nlohmann::json> slots = events_of(json_lines(r.out), "slot");
  ASSERT_EQ(slots.size(), 13u);
  EXPECT_EQ(slots[0]["written"], "Über.wav");
  EXPECT_EQ(slots[0]["opened"], "Über.wav");  // the UTF-8 name on the disk
  EXPECT_EQ(slots[1]["opened"], nullptr);     // slot 0's data
  EXPECT_EQ(slots[0]["path"], "ÜBER.WAV");
  EXPECT_EQ(slots[0]["line"], 4);
  EXPECT_EQ(slots[0]["shares"], nullptr);
  EXPECT_EQ(slots[1]["shares"], 0);
  EXPECT_EQ(slots[12]["written"], "hörn.wav");
  EXPECT_EQ(slots[12]["line"], 16);
  EXPECT_EQ(slots[12]["bits"], 16);
  EXPECT_EQ(slots[12]["rate"], 22050);
  EXPECT_EQ(slots[12]["samples"], 400);
}

// The line of the cv_defaults event, as written: the order of its CVs is
// part of what it tells.  Empty when there is none.
std::string cv_defaults_line(const std::string& out) {
  const std::string start = "{\"event\":\"cv_defaults\"";
  size_t at = out.find(start);
  if (at == std::string::npos) return "";
  EXPECT_EQ(out.find(start, at + 1), std::string::npos) << "told twice: " << out;
  return out.substr(at, out.find('\n', at) - at);
}

// The CVs the CV file sets, told once it is read: in the file's order, by
// their numbers and values however the file spells them, a CV set twice
// where the file first names it with its later value.  A run refused
// before or while the CV file is read tells none.
TEST(JsonOutput, TellsTheCvsOfTheCvFile) {
  struct Case {
    const char* name;
    std::string list;  // after the directives of a fourth-generation receiver
    const char* cv_file;
    int status;
    const char* told;  // "": no cv_defaults event
  };
  const std::string sounds = twelve_slots("a.wav");
  const Case cases[] = {
      {"the file's order", sounds, "29=6\n1=3\n48=16\n", 0,
       R"({"event":"cv_defaults","cvs":{"29":6,"1":3,"48":16}})"},
      {"hexadecimal and octal", sounds, "0x30 = 0x10 ; hex\n010=017\n 0X1d=06\n", 0,
       R"({"event":"cv_defaults","cvs":{"48":16,"8":15,"29":6}})"},
      {"a CV set twice, lines without a CV", sounds, "; CVs\n1=3\n\n29=6\n1=4\n", 0,
       R"({"event":"cv_defaults","cvs":{"1":4,"29":6}})"},
      {"the highest value and CV", sounds, "256=255\n", 0,
       R"({"event":"cv_defaults","cvs":{"256":255}})"},
      {"no CV", sounds, "; nothing set\n", 0, R"({"event":"cv_defaults","cvs":{}})"},
      {"a CV-only project", "**nurCVs\n", "1=3\n0x30=0x10\n", 0,
       R"({"event":"cv_defaults","cvs":{"1":3,"48":16}})"},
      {"a CV out of range", sounds, "1=3\n300=1\n", 906, ""},
      {"a sound missing", "00: none.wav\n", "1=3\n", 551, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**8MBit\n" + c.list);
    dir.write("cv.txt", c.cv_file);
    dir.write("a.wav", wav8(3000));
    ProcessResult r =
        run_klangbau_binary({"--json", "--check", "list.txt", "cv.txt"}, in_directory(dir));
    EXPECT_EQ(r.status, c.status % 256) << c.name << "\n" << r.out;
    EXPECT_EQ(cv_defaults_line(r.out), c.told) << c.name << "\n" << r.out;
  }
}

// The image of a --json run is the image of a console run.
TEST(JsonOutput, WritesTheSameImage) {
  TempDir dir;
  write_project(dir);
  ProcessResult console = run_klangbau_binary({"--check", "list.txt", "cv.txt", "a.bin"}, in_directory(dir));
  ProcessResult json =
      run_klangbau_binary({"--json", "--check", "list.txt", "cv.txt", "b.bin"}, in_directory(dir));
  ASSERT_EQ(console.status, 0);
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(dir.read("a.bin"), dir.read("b.bin"));
  auto checksums = events_of(json_lines(json.out), "checksum");
  ASSERT_EQ(checksums.size(), 1u);
  char shown[64];
  snprintf(shown, sizeof shown, "my checksum:0x%x\n", checksums[0]["checksum"].get<unsigned>());
  EXPECT_NE(console.out.find(shown), std::string::npos) << console.out;
}

// Page events: every page in serial mode, as it is handed to the port;
// batches in file mode, where a whole image takes milliseconds.  Each tells
// the pages sent so far of all and the bytes put out so far (on the line a
// frame of two pages goes out at once).
TEST(JsonOutput, PagesInSerialAndInFileMode) {
  for (bool serial : {true, false}) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**16MBit\n**XMega\n" + twelve_slots("a.wav") + "12: long.wav\n");
    dir.write("cv.txt", "");
    dir.write("a.wav", wav8(100));
    dir.write("long.wav", wav8(300000));
    InProcessRun run;
    std::vector<std::string> args = {"--json", "x1", "list.txt", "cv.txt"};
    if (!serial) args.push_back("image.bin");
    run_in_process(&run, dir.path(), args);
    int status = serial ? run.status : 1;
    std::vector<nlohmann::json> objects = expect_json_run(run.out, status);
    std::vector<nlohmann::json> pages = events_of(objects, "pages");
    ASSERT_FALSE(pages.empty()) << serial;
    int of = pages.back()["of"];
    EXPECT_EQ(pages.back()["sent"], of) << serial;
    EXPECT_GT(of, 2 * JsonRenderer::PAGE_BATCH) << serial;
    uint64_t bytes = 0;
    int sent = 0;
    for (const nlohmann::json& page : pages) {
      int now = page["sent"];
      int step = serial ? 1 : JsonRenderer::PAGE_BATCH;
      if (serial || now != of) {
        EXPECT_EQ(now, sent + step) << serial;
      }
      EXPECT_GE(page["bytes"].get<uint64_t>(), bytes) << serial;
      sent = now;
      bytes = page["bytes"];
    }
    if (!serial) {
      EXPECT_EQ(pages.size(), static_cast<size_t>(of / JsonRenderer::PAGE_BATCH + 1));
      EXPECT_EQ(bytes, read_file(dir.file("image.bin")).size() - 2) << "all but the checksum";
      continue;
    }
    // The link's events: the port, its line settings, and each pause.
    EXPECT_EQ(events_of(objects, "port").size(), 1u);
    std::vector<nlohmann::json> pauses = events_of(objects, "pause");
    std::vector<std::string> reasons;
    for (const nlohmann::json& pause : pauses) reasons.push_back(pause["for"]);
    EXPECT_EQ(reasons.front(), "opening");
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "reset"), reasons.end());
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "wake_up"), reasons.end());
    EXPECT_EQ(reasons.back(), "end");
    EXPECT_EQ(pauses.back()["ms"], 5000);
    std::vector<nlohmann::json> resets = events_of(objects, "reset");
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]["hold_ms"], 2000);
    EXPECT_GE(events_of(objects, "line").size(), 20u);  // the ten RTS toggles at the end
    EXPECT_GT(bytes, 264u * of);
  }
}

// With ZT_HOME the diagnostic listings are events too.
TEST(JsonOutput, DiagnosticListings) {
  TempDir dir;
  dir.write("list.txt", "**4.Generation\n**8MBit\n" + twelve_slots("a.wav") +
                            "AUTO 1\na.wav\na.wav\na.wav\n");
  dir.write("cv.txt", "");
  dir.write("a.wav", wav8(100));
  InProcessRun run;
  run.platform.environment.insert("ZT_HOME");
  run_in_process(&run, dir.path(), {"--json", "--check", "list.txt", "cv.txt"});
  std::vector<nlohmann::json> objects = expect_json_run(run.out, 0);
  EXPECT_EQ(events_of(objects, "chain_step").size(), 126u);
  EXPECT_FALSE(events_of(objects, "chain_slot").empty());
  EXPECT_EQ(events_of(objects, "directory_page").size(), 15u);
  EXPECT_FALSE(events_of(objects, "directory_entry").empty());
}

// The README shows every event kind with an example: each example is JSON of
// its row's kind, and every kind that runs tell is shown.
TEST(JsonOutput, ReadmeShowsEveryKind) {
  std::string readme = read_file(std::string(KLANGBAU_SOURCE_DIR) + "/README.md");
  std::set<std::string> shown;
  for (size_t at = 0; (at = readme.find("\n| `", at)) != std::string::npos;) {
    size_t end = readme.find('\n', at + 1);
    std::string row = readme.substr(at + 1, end - at - 1);
    at = end;
    size_t example = row.find("| `{");
    if (example == std::string::npos) continue;
    std::string kind = row.substr(3, row.find('`', 3) - 3);
    std::string text = row.substr(example + 3, row.rfind("` |") - example - 3);
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << text;
    EXPECT_EQ(object["event"], kind) << text;
    shown.insert(kind);
  }

  TempDir dir;
  write_project(dir);
  std::set<std::string> told;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--json", "1", "list.txt", "cv.txt"},
                                             {"--json", "--check", "list.txt", "cv.txt", "i.bin"},
                                             {"--json", "old.txt"},
                                             {"--json", "--help"},
                                             {"--json", "--check", "list.txt", "none.txt"}}) {
    InProcessRun run;
    run.platform.environment.insert("ZT_HOME");
    run_in_process(&run, dir.path(), args);
    for (const std::string& kind : kinds_of(json_lines(run.out))) told.insert(kind);
  }
  EXPECT_GE(told.size(), 20u);
  for (const std::string& kind : told) EXPECT_TRUE(shown.count(kind)) << kind;
}
