// --check reads a project as a programming run does, without a port: the
// same refusals with the same messages and statuses, each naming the file
// and the line at fault, and with an image file the same bytes as file mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/demo_project.h"
#include "testing/json_lines.h"
#include "testing/project_variants.h"
#include "testing/processes.h"

namespace {

std::vector<uint8_t> wav8(size_t samples) {
  return make_wav(11025, 8, 1, std::vector<uint8_t>(samples, 0x40));
}

// "00: a.wav" to "11: a.wav": the twelve paired slots.
std::string twelve_slots() {
  std::string lines;
  for (int slot = 0; slot < 12; ++slot) lines += (slot < 10 ? "0" : "") + std::to_string(slot) + ": a.wav\n";
  return lines;
}

struct BrokenProject {
  const char* name;
  std::string list;  // after "**4.Generation" (line 1) and "**8MBit" (line 2)
  std::string cv;
  int status;
  const char* file;  // the file the refusal names, by role
  std::string path;  // as the JSON tells it, UTF-8
  int line;          // 0: none
};

// Runs klangbau in-process in `dir` with `args`.
InProcessRun run_in(const TempDir& dir, const std::vector<std::string>& args) {
  InProcessRun run;
  run_in_process(&run, dir.path(), args);
  return run;
}

}  // namespace

TEST(Check, RefusalsNameTheirFileAndLine) {
  const BrokenProject cases[] = {
      {"line not starting with a digit", "; sounds\n00: a.wav\nx1: a.wav\n", "", 452, "file_list",
       "list.txt", 5},
      {"line without a colon", "00: a.wav\n01  a.wav\n", "", 469, "file_list", "list.txt", 4},
      {"slot number out of order", "00: a.wav\n01: a.wav\n05: a.wav\n", "", 34, "file_list",
       "list.txt", 5},
      {"missing sound on line 17", twelve_slots() + ";\n;\n12: nebelhorn.wav\n", "", 551, "sound",
       "nebelhorn.wav", 17},
      {"sound with a broken header", "00: broken.wav\n", "", 559, "sound", "broken.wav", 3},
      {"stereo sound", ";\n00: stereo.wav\n", "", 596, "sound", "stereo.wav", 4},
      {"missing sound of an AUTO block", "AUTO 1\na.wav\nweg.wav\na.wav\n", "", 551, "sound",
       "weg.wav", 5},
      {"Fahrstufe out of range", "AUTO 1\na.wav\na.wav\na.wav\nAUTO 127\na.wav\na.wav\na.wav\n", "",
       422, "file_list", "list.txt", 7},
      {"slots 0 and 4 not paired", "00: a.wav\n", "", 760, "file_list", "list.txt", 3},
      {"CV number 300", twelve_slots(), "29=6\n300=1\n", 906, "cv_file", "cv.txt", 2},
      {"CV value 300", twelve_slots(), "29=6\n\n5=300\n", 913, "cv_file", "cv.txt", 3},
      {"flash too small", "00: big.wav\n", "", 740, "file_list", "list.txt", 0},
      {"name from a Windows-1252 list", "00: \xDC" "ber.wav\n", "", 551, "sound", "Über.wav", 3},
  };
  for (const BrokenProject& c : cases) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**8MBit\n" + c.list);
    dir.write("cv.txt", c.cv);
    dir.write("a.wav", wav8(100));
    dir.write("broken.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16));
    dir.write("stereo.wav", make_wav(11025, 8, 2, std::vector<uint8_t>(100, 0x40)));
    dir.write("big.wav", wav8(1100000));

    InProcessRun file_mode = run_in(dir, {"r1", "list.txt", "cv.txt", "out.bin"});
    ASSERT_EQ(file_mode.status, c.status) << c.name << "\n" << file_mode.out << file_mode.err;

    // The check refuses alike, with the same messages.
    InProcessRun check = run_in(dir, {"--check", "list.txt", "cv.txt"});
    EXPECT_EQ(check.status, c.status) << c.name;
    EXPECT_EQ(check.out, file_mode.out) << c.name;
    EXPECT_EQ(check.err, file_mode.err) << c.name;

    // --json names the file and the line, in the check and in the run.
    for (const char* mode : {"--check", "r1"}) {
      std::vector<std::string> args = {"--json", mode, "list.txt", "cv.txt"};
      if (args[1] == "r1") args.push_back("out.bin");
      InProcessRun json = run_in(dir, args);
      EXPECT_EQ(json.status, c.status) << c.name << " " << mode;
      EXPECT_EQ(json.err, "") << c.name << " " << mode;
      auto objects = expect_json_run(json.out, c.status);
      auto refusals = events_of(objects, "refused");
      ASSERT_EQ(refusals.size(), 1u) << c.name << " " << mode << "\n" << json.out;
      const nlohmann::json& refused = refusals[0];
      EXPECT_EQ(refused["status"], c.status) << c.name;
      EXPECT_EQ(refused["file"], c.file) << c.name;
      EXPECT_EQ(refused.value("path", ""), c.path) << c.name;
      EXPECT_EQ(refused.value("line", 0), c.line) << c.name;
      // The message is the console's, on the console's stream.
      std::string message = refused["message"];
      const std::string& stream = refused["stream"] == "stdout" ? file_mode.out : file_mode.err;
      bool is_utf8_already = c.list.find('\xDC') == std::string::npos;
      if (is_utf8_already) {
        ASSERT_GE(stream.size(), message.size()) << c.name;
        EXPECT_EQ(stream.substr(stream.size() - message.size()), message) << c.name;
      }
    }
    EXPECT_FALSE(dir.exists("out.bin")) << c.name;
  }
}

TEST(Check, RefusalsWithoutALine) {
  struct Case {
    const char* name;
    std::string list;
    int status;
  } cases[] = {
      {"no 4th generation", "**8MBit\n00: a.wav\n", 375},
      {"no flash size", "**4.Generation\n00: a.wav\n", 381},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", c.list);
    dir.write("cv.txt", "");
    InProcessRun json = run_in(dir, {"--json", "--check", "list.txt", "cv.txt"});
    auto refusals = events_of(expect_json_run(json.out, c.status), "refused");
    ASSERT_EQ(refusals.size(), 1u) << c.name;
    EXPECT_EQ(refusals[0]["file"], "file_list") << c.name;
    EXPECT_EQ(refusals[0]["path"], "list.txt") << c.name;
    EXPECT_FALSE(refusals[0].contains("line")) << c.name;
  }
}

// The projects that must each give one image, through file mode and
// through --check alike.
TEST(Check, WritesTheImageOfFileMode) {
  std::vector<ProjectVariant> variants = same_image_variants();
  for (const ProjectVariant& variant : variants) {
    TempDir dir;
    write_project(dir, variant);
    InProcessRun file_mode = run_in(dir, {"r1", "list.txt", "cv.txt", "file.bin"});
    ASSERT_EQ(file_mode.status, 1) << variant.name << "\n" << file_mode.err;
    InProcessRun check = run_in(dir, {"--check", "list.txt", "cv.txt", "check.bin"});
    EXPECT_EQ(check.status, 0) << variant.name << "\n" << check.err;
    EXPECT_EQ(check.out, file_mode.out) << variant.name;
    EXPECT_EQ(dir.read("check.bin"), dir.read("file.bin")) << variant.name;
  }
}

// Projects of many pages, AUTO blocks, padding and CVs only.
TEST(Check, WritesTheImageOfFileModeForGeneratedProjects) {
  struct Case {
    const char* name;
    std::string list;
  } cases[] = {
      {"many pages", "**4.Generation\n**16MBit\n" + twelve_slots() + "12: long.wav\n"},
      {"AUTO blocks, padded", "**4.Generation\n**8MBit\n**PAD-12\n**XMega\n" + twelve_slots() +
                                  "AUTO 1\na.wav\nlong.wav\na.wav\nAUTO 60\nlong.wav\na.wav\nlong.wav\n"},
      {"series", "**4.Generation\n**32MBit\n" + twelve_slots() + "1000: a.wav\n1005: long.wav\n3007: a.wav\n"},
      {"CVs only", "**4.Generation\n**8MBit\n**nurCVs\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", c.list);
    dir.write("cv.txt", "29=6\n1=3\n");
    dir.write("a.wav", wav8(777));
    dir.write("long.wav", make_wav(22050, 16, 1, std::vector<uint8_t>(2 * 300001, 0x17)));
    InProcessRun file_mode = run_in(dir, {"r1", "list.txt", "cv.txt", "file.bin"});
    ASSERT_EQ(file_mode.status, 1) << c.name << "\n" << file_mode.out << file_mode.err;
    InProcessRun check = run_in(dir, {"--check", "list.txt", "cv.txt", "check.bin"});
    EXPECT_EQ(check.status, 0) << c.name;
    EXPECT_EQ(check.out, file_mode.out) << c.name;
    EXPECT_EQ(check.err, file_mode.err) << c.name;
    EXPECT_EQ(dir.read("check.bin"), dir.read("file.bin")) << c.name;
    EXPECT_GT(dir.read("check.bin").size(), 528u) << c.name;

    // --json: the check tells the events of the run, without the link's.
    InProcessRun json_file = run_in(dir, {"--json", "r1", "list.txt", "cv.txt", "file.bin"});
    InProcessRun json_check = run_in(dir, {"--json", "--check", "list.txt", "cv.txt", "file.bin"});
    auto without_link = [](const std::vector<nlohmann::json>& objects) {
      std::vector<nlohmann::json> kept;
      for (const nlohmann::json& object : objects)
        if (object["event"] != "port" && object["event"] != "line" && object["event"] != "pause" &&
            object["event"] != "end")
          kept.push_back(object);
      return kept;
    };
    std::vector<nlohmann::json> run_events = without_link(expect_json_run(json_file.out, 1));
    std::vector<nlohmann::json> check_events = without_link(expect_json_run(json_check.out, 0));
    EXPECT_EQ(check_events, run_events) << c.name;
    EXPECT_GT(check_events.size(), 3u) << c.name;
  }
}

TEST(Check, DemoProjectGivesTheImageOfFileMode) {
  TempDir dir;
  copy_demo_project(dir);
  PseudoTerminal port;
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  ProcessResult file_mode =
      run_klangbau_binary({"r" + port.slave_path(), "filelist.txt", "cv.txt", "file.bin"}, options);
  ASSERT_EQ(file_mode.status, 1) << file_mode.err;
  ProcessResult check =
      run_klangbau_binary({"--check", "filelist.txt", "cv.txt", "check.bin"}, in_directory(dir));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, file_mode.out);
  EXPECT_EQ(dir.read("check.bin"), dir.read("file.bin"));

  // Without a third name the check writes nothing.
  auto before = dir.snapshot();
  ProcessResult bare = run_klangbau_binary({"--check", "filelist.txt", "cv.txt"}, in_directory(dir));
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, file_mode.out);
  EXPECT_EQ(dir.snapshot(), before);
}

// A FIFO, a device or a socket named as an input is refused at once as a
// file that does not open, with the status and the file and line of any
// file that does not open: opening a FIFO would wait for a writer for ever.
TEST(Check, InputsThatAreNoFilesAreRefusedAtOnce) {
  struct Case {
    const char* name;
    const char* fifo;  // the input made a FIFO
    const char* list;  // "list.txt", or a device in its place
    int status;
    const char* console;  // the end of stderr
    const char* file;
    const char* path;
    int line;
  };
  const Case cases[] = {
      {"sound", "pfeife.wav", "list.txt", 551, "PFEIFE.WAV nicht gefunden!\n", "sound", "pfeife.wav", 4},
      {"file list", "list.txt", "list.txt", 0, "list.txt: Invalid argument\n", "file_list", "list.txt", 0},
      {"CV file", "cv.txt", "list.txt", 0, "cv.txt: Invalid argument\n", "cv_file", "cv.txt", 0},
      {"device as the list", nullptr, "/dev/zero", 0, "/dev/zero: Invalid argument\n", "file_list",
       "/dev/zero", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**8MBit\n;\n00: pfeife.wav\n");
    dir.write("cv.txt", "29=6\n");
    if (c.fifo) {
      std::remove(dir.file(c.fifo).c_str());
      ASSERT_EQ(mkfifo(dir.file(c.fifo).c_str(), 0600), 0) << c.name;
    }
    ProcessOptions options = in_directory(dir);
    options.timeout_seconds = 30;  // a hang is the fault: the bound only ends it
    ProcessResult console = run_klangbau_binary({"--check", c.list, "cv.txt"}, options);
    EXPECT_EQ(console.status, c.status & 0xFF) << c.name << "\n" << console.err;
    ASSERT_GE(console.err.size(), strlen(c.console)) << c.name << "\n" << console.err;
    EXPECT_EQ(console.err.substr(console.err.size() - strlen(c.console)), c.console) << c.name;

    ProcessResult json = run_klangbau_binary({"--json", "--check", c.list, "cv.txt"}, options);
    auto refusals = events_of(expect_json_run(json.out, c.status), "refused");
    ASSERT_EQ(refusals.size(), 1u) << c.name << "\n" << json.out;
    EXPECT_EQ(refusals[0]["message"], c.console) << c.name;
    EXPECT_EQ(refusals[0]["file"], c.file) << c.name;
    EXPECT_EQ(refusals[0]["path"], c.path) << c.name;
    EXPECT_EQ(refusals[0].value("line", 0), c.line) << c.name;
  }
}

// A 44.1 kHz file and a quiet 16-bit one are accepted as ever, and warned
// of only as --json values: the console's text and the image are those of
// a twin project without warnings whose files stage the same bytes (the
// same samples at 11025 Hz, and the quiet file's high bytes as 8 bits).
TEST(Check, WarningsAreJsonValuesAndLeaveTheConsoleAsItWas) {
  auto sine16 = [](size_t count, double amplitude) {
    std::vector<uint8_t> data;
    for (size_t i = 0; i < count; ++i) {
      auto s = static_cast<int16_t>(amplitude * std::sin(i * 0.25));
      data.push_back(static_cast<uint8_t>(s & 0xFF));
      data.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return data;
  };
  std::string list = "**4.Generation\n**8MBit\n" + twelve_slots() + "12: quiet.wav\n";
  TempDir warned, twin;
  for (const TempDir* dir : {&warned, &twin}) {
    dir->write("list.txt", list);
    dir->write("cv.txt", "29=6\n");
  }
  warned.write("a.wav", make_wav(44100, 16, 1, sine16(4410, 20000)));
  warned.write("quiet.wav", make_wav(11025, 16, 1, sine16(2000, 900)));
  twin.write("a.wav", make_wav(11025, 16, 1, sine16(4410, 20000)));
  std::vector<uint8_t> high_bytes;
  std::vector<uint8_t> quiet = sine16(2000, 900);
  for (size_t i = 1; i < quiet.size(); i += 2) high_bytes.push_back(quiet[i] ^ 0x80);
  twin.write("quiet.wav", make_wav(11025, 8, 1, high_bytes));

  ProcessResult json =
      run_klangbau_binary({"--json", "--check", "list.txt", "cv.txt"}, in_directory(warned));
  std::vector<nlohmann::json> warnings = events_of(expect_json_run(json.out, 0), "warning");
  ASSERT_EQ(warnings.size(), 2u) << json.out;
  EXPECT_EQ(warnings[0]["kind"], "sample_rate");
  EXPECT_EQ(warnings[0]["line"], 3);
  EXPECT_EQ(warnings[0]["written"], "a.wav");
  EXPECT_EQ(warnings[0]["speed"], 0.25);
  EXPECT_EQ(warnings[1]["kind"], "quiet_16_bit");
  EXPECT_EQ(warnings[1]["slot"], 12);
  EXPECT_EQ(warnings[1]["line"], 15);
  EXPECT_EQ(warnings[1]["written"], "quiet.wav");
  EXPECT_EQ(events_of(json_lines(
                          run_klangbau_binary({"--json", "--check", "list.txt", "cv.txt"},
                                              in_directory(twin)).out),
                      "warning")
                .size(),
            0u);

  const std::vector<std::string> check = {"--check", "list.txt", "cv.txt", "image.bin"};
  ProcessResult console = run_klangbau_binary(check, in_directory(warned));
  ProcessResult twin_console = run_klangbau_binary(check, in_directory(twin));
  EXPECT_EQ(console.status, 0);
  EXPECT_EQ(console.out, twin_console.out);
  EXPECT_EQ(console.err, twin_console.err);
  EXPECT_NE(console.out.find("Sekunden"), std::string::npos);
  EXPECT_EQ(warned.read("image.bin"), twin.read("image.bin"));
}
