// Whole projects programmed into the virtual receiver: what arrives must be
// the file-mode image of the same project, byte for byte.  Each serial-mode
// run costs the programmer's real pauses (the wake-up and the final 5 s), so
// there are few of them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/formatted.h"
#include "testing/demo_project.h"
#include "testing/json_lines.h"
#include "testing/programmer_stream.h"
#include "testing/processes.h"

namespace {

const char IMAGE_OK[] = "Ergebnis: Image vollständig und korrekt";

// The image file that a file-mode run writes for the project in `dir`.
std::string file_mode_image(const TempDir& dir, const std::string& list = "filelist.txt") {
  PseudoTerminal port;
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  ProcessResult r = run_klangbau_binary(
      {port.slave_path(), list, "cv.txt", "image.bin"}, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  return dir.read("image.bin");
}

// Programs the virtual receiver in serial mode; it saves what it received.
ProcessResult program_receiver(const TempDir& dir, const char* flash_mbit,
                               const std::string& list = "filelist.txt",
                               const std::string& saved = "received.bin") {
  return run_process(VIRTUAL_RECEIVER_BINARY,
                     {"--flash", flash_mbit, "--save", saved, "--", KLANGBAU_BINARY,
                      "r{port}", list, "cv.txt"},
                     in_directory(dir));
}

TEST(EndToEnd, DemoProjectArrivesAsItsFileImage) {
  TempDir dir;
  copy_demo_project(dir);
  std::string image = file_mode_image(dir);
  ASSERT_GT(image.size(), 4754u);

  ProcessResult r = program_receiver(dir, "8");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(IMAGE_OK), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CVs ungleich 0xFF: 1=3 29=6 48=16\n"), std::string::npos) << r.out;
  EXPECT_TRUE(dir.read("received.bin") == image);
}

// A flagged receiver (one wake-up byte, a shorter pause), 16 MBit, padding
// to 12, a 1000 series with a gap, sounds of both sizes and rates.
TEST(EndToEnd, GeneratedXmegaProjectArrivesAsItsFileImage) {
  TempDir dir;
  std::vector<uint8_t> eight(777), sixteen(2 * 1001);
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = static_cast<uint8_t>(i * 13);
  for (size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = static_cast<uint8_t>(i * 29 + 7);
  dir.write("a8.wav", make_wav(11025, 8, 1, eight));
  dir.write("B16.WAV", make_wav(22050, 16, 1, sixteen));
  dir.write("filelist.txt",
            "**4.Generation\r\n**16MBit\r\n**XMega\r\n**PAD-12\r\n"
            "00: a8.wav\r\n01: b16.wav\r\n02: ---\r\n03: ---\r\n"
            "04: a8.wav\r\n05: b16.wav\r\n06: ---\r\n07: ---\r\n"
            "08: b16.wav\r\n09: a8.wav\r\n10: ---\r\n11: ---\r\n"
            "1000: a8.wav\r\n1004: b16.wav\r\n");
  dir.write("cv.txt", "1=3\r\n256=0\r\n");
  std::string image = file_mode_image(dir);
  ASSERT_GT(image.size(), 4754u);

  ProcessResult r = program_receiver(dir, "16");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Mega168/XMega"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(IMAGE_OK), std::string::npos) << r.out;
  EXPECT_TRUE(dir.read("received.bin") == image);
}

// Two receivers programmed at once from one folder, each with a list of its
// own: each gets its own image, never the other run's samples.
TEST(EndToEnd, TwoRunsInOneFolderEachSendTheirOwnImage) {
  TempDir dir;
  dir.write("a.wav", make_wav(11025, 8, 1, std::vector<uint8_t>(5000, 0x10)));
  dir.write("b.wav", make_wav(11025, 8, 1, std::vector<uint8_t>(7000, 0xE0)));
  dir.write("cv.txt", "");
  std::string images[2];
  for (int i = 0; i < 2; ++i) {
    std::string list = "**4.Generation\n**8MBit\n**XMega\n";
    for (int slot = 0; slot < 12; ++slot) {
      if (slot < 10) list += '0';
      list += std::to_string(slot) + (i == 0 ? ": a.wav\n" : ": b.wav\n");
    }
    dir.write("list" + std::to_string(i) + ".txt", list);
    images[i] = file_mode_image(dir, "list" + std::to_string(i) + ".txt");
  }
  ASSERT_NE(images[0], images[1]);

  ProcessResult results[2];
  std::thread second([&] { results[1] = program_receiver(dir, "8", "list1.txt", "received1.bin"); });
  results[0] = program_receiver(dir, "8", "list0.txt", "received0.bin");
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i].status, 0) << results[i].out << results[i].err;
    EXPECT_NE(results[i].out.find(IMAGE_OK), std::string::npos) << results[i].out;
    EXPECT_TRUE(dir.read("received" + std::to_string(i) + ".bin") == images[i]) << i;
  }
}

// The stream a programmer sends for the image of a file-mode image file
// (the file without its two checksum bytes).
std::string stream_for(const std::string& image_file) {
  std::vector<uint8_t> image(image_file.begin(), image_file.end() - 2);
  std::vector<uint8_t> stream = programmer_stream(image, /*after_reset=*/false);
  return std::string(stream.begin(), stream.end());
}

TEST(EndToEnd, TruncatedOrCorruptedStreamsAreRefused) {
  TempDir dir;
  copy_demo_project(dir);
  std::string whole = stream_for(file_mode_image(dir));
  std::string corrupted = whole;
  corrupted[whole.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    std::string stream;
    int status;
  } cases[] = {
      {"whole", whole, 0},
      {"truncated", whole.substr(0, whole.size() / 2), 1},
      {"without checksum", whole.substr(0, whole.size() - 2), 1},
      {"corrupted", corrupted, 1},
      {"trailing byte", whole + '\0', 1},
  };
  for (const Case& c : cases) {
    dir.write("stream.bin", c.stream);
    ProcessResult r = run_process(
        VIRTUAL_RECEIVER_BINARY,
        {"--flash", "8", "--", "sh", "-c", "cat stream.bin > {port}"}, in_directory(dir));
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("ABGELEHNT: ") != std::string::npos, c.status != 0) << c.name;
  }
}

// At a line rate no byte is lost, and the line's time counts the stop bits
// that the port is set to.
TEST(EndToEnd, ReceiverAtALineRate) {
  TempDir dir;
  copy_demo_project(dir);
  std::string whole = stream_for(file_mode_image(dir));
  dir.write("stream.bin", whole);
  struct Case {
    const char* stop_bits;
    int bits_per_byte;
  } cases[] = {{"-cstopb", 10}, {"cstopb", 11}};
  for (const Case& c : cases) {
    ProcessResult r = run_process(
        VIRTUAL_RECEIVER_BINARY,
        {"--flash", "8", "--baud", "1000000", "--", "sh", "-c",
         std::string("stty raw ") + c.stop_bits + " < {port} && cat stream.bin > {port}"},
        in_directory(dir));
    EXPECT_EQ(r.status, 0) << c.stop_bits << "\n" << r.out;
    char line[100];
    snprintf(line, sizeof line, "Leitung: %zu Bytes, %.3f s bei 1000000 Baud; ", whole.size(),
             static_cast<double>(whole.size()) * c.bits_per_byte / 1e6);
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// The receiver given `stream` by a programmer that only copies it, with
// the options `before` the command: the console report or, with --json in
// `before`, the JSON.
ProcessResult receive(const TempDir& dir, const std::string& stream,
                      std::vector<std::string> before,
                      const std::string& command = "cat stream.bin > {port}") {
  dir.write("stream.bin", stream);
  before.insert(before.end(), {"--flash", "8", "--", "sh", "-c", command});
  return run_process(VIRTUAL_RECEIVER_BINARY, before, in_directory(dir));
}

// The console lines the receiver prints from the values of its "received"
// event.
std::vector<std::string> console_lines_of(const nlohmann::json& received) {
  bool accepted = received["accepted"];
  const nlohmann::json& checksum = received["checksum"]["received"];
  std::vector<std::string> lines = {formatted(
      "Empfangen: %d Rahmen, %d Seiten, Endbyte %s, Prüfsumme 0x%04x%s\n",
      received["frames"].get<int>(), received["pages"].get<int>(),
      received["end_byte"].get<bool>() ? "ja" : "nein",
      checksum.is_null() ? 0u : checksum.get<unsigned>(), accepted ? " stimmt" : "")};
  if (!accepted) {
    lines.push_back("ABGELEHNT: " + received["refusal"].get<std::string>() + "\n");
    return lines;
  }
  std::string cvs = "CVs ungleich 0xFF:";
  for (const auto& [cv, value] : received["cvs"].items())
    cvs += " " + cv + "=" + std::to_string(value.get<int>());
  lines.push_back(cvs + "\n");
  lines.push_back(formatted("Ergebnis: Image vollständig und korrekt (%zu Bytes, %zu Sounds)\n",
                            received["image_bytes"].get<size_t>(), received["slots"].size()));
  return lines;
}

TEST(VirtualReceiverJson, DemoStreamGivesTheConsoleFactsAndTheImagesSlots) {
  TempDir dir;
  copy_demo_project(dir);
  std::string file = file_mode_image(dir);
  std::string whole = stream_for(file);
  ProcessResult console = receive(dir, whole, {});
  ProcessResult values = receive(dir, whole, {"--json", "--save", "received.bin"});
  EXPECT_EQ(console.status, 0) << console.out;
  EXPECT_EQ(values.status, 0) << values.err;

  std::vector<nlohmann::json> events = expect_json_run(values.out, 0);
  EXPECT_EQ(event_names(events),
            (std::vector<std::string>{"port", "programmer", "received", "saved", "end"}));
  EXPECT_EQ(event_named(events, "port")["path"].get<std::string>().rfind("/dev/pts/", 0), 0u);
  EXPECT_EQ(event_named(events, "programmer")["status"], 0);
  EXPECT_EQ(event_named(events, "saved")["path"], "received.bin");
  EXPECT_TRUE(dir.read("received.bin") == file);

  nlohmann::json received = event_named(events, "received");
  for (const std::string& line : console_lines_of(received))
    EXPECT_NE(console.out.find(line), std::string::npos) << line << "\n" << console.out;
  EXPECT_EQ(received["wake"], "unflagged");
  EXPECT_EQ(received["pages"], (file.size() - 2) / 264);
  EXPECT_EQ(received["image_bytes"], file.size() - 2);
  EXPECT_EQ(received["checksum"]["received"],
            static_cast<uint8_t>(file[file.size() - 2]) |
                static_cast<uint8_t>(file[file.size() - 1]) << 8);
  EXPECT_EQ(received["checksum"]["ok"], true);
  EXPECT_EQ(received["cvs"], (nlohmann::json{{"1", 3}, {"29", 6}, {"48", 16}}));

  // Every slot of the demo has samples, so the receiver's slots are the
  // image inspector's, in the same shape.
  ProcessResult info = run_process(KLANGBAU_IMAGE_BINARY, {"info", "--json", "received.bin"},
                                   in_directory(dir));
  std::vector<nlohmann::json> info_events = expect_json_run(info.out, 0);
  EXPECT_EQ(received["slots"], event_named(info_events, "image")["slots"]);
}

TEST(VirtualReceiverJson, RefusedStreamsGiveTheConsolesReason) {
  TempDir dir;
  copy_demo_project(dir);
  std::string whole = stream_for(file_mode_image(dir));
  std::string corrupted = whole;
  corrupted[whole.size() / 2] ^= 0x01;
  const char* null = nullptr;
  struct Case {
    const char* name;
    std::string stream;
    bool end_byte;
    const char* checksum_ok;  // null: never compared
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2), false, null},
      {"without checksum", whole.substr(0, whole.size() - 2), true, null},
      {"corrupted", corrupted, true, "false"},
      {"trailing byte", whole + '\0', true, null},
      {"opening packet only", whole.substr(0, 6), false, null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult console = receive(dir, c.stream, {});
    ProcessResult values = receive(dir, c.stream, {"--json"});
    EXPECT_EQ(console.status, 1);
    std::vector<nlohmann::json> events = expect_json_run(values.out, 1);
    nlohmann::json received = event_named(events, "received");
    EXPECT_EQ(received["accepted"], false);
    EXPECT_EQ(received["end_byte"], c.end_byte);
    EXPECT_EQ(received["checksum"]["ok"],
              c.checksum_ok ? nlohmann::json::parse(c.checksum_ok) : nlohmann::json());
    EXPECT_FALSE(received.contains("slots"));
    for (const std::string& line : console_lines_of(received))
      EXPECT_NE(console.out.find(line), std::string::npos) << line << "\n" << console.out;
  }
}

// What the programmer prints goes to stderr, so stdout holds JSON alone;
// at a line rate the line's figures come as values.  Every byte counts on
// the line, also the few of a programmer that ends at once.
TEST(VirtualReceiverJson, ProgrammerOutputStaysOffTheJsonAndTheLineComesAsValues) {
  TempDir dir;
  copy_demo_project(dir);
  std::string whole = stream_for(file_mode_image(dir));
  struct Case {
    const char* name;
    std::string stream;
    int status;
  } cases[] = {{"whole", whole, 0}, {"opening packet only", whole.substr(0, 6), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = receive(dir, c.stream, {"--json", "--baud", "1000000"},
                              "echo Text des Programmierers; stty raw -cstopb < {port} && "
                              "cat stream.bin > {port}");
    std::vector<nlohmann::json> events = expect_json_run(r.out, c.status);
    EXPECT_NE(r.err.find("Text des Programmierers\n"), std::string::npos) << r.err;
    nlohmann::json line = event_named(events, "line");
    EXPECT_EQ(line["baud"], 1000000);
    EXPECT_EQ(line["bytes"], c.stream.size());
    EXPECT_NEAR(line["seconds"].get<double>(), c.stream.size() * 10 / 1e6, 1e-9);
    EXPECT_TRUE(line["programming_seconds"].is_number());
  }
}

TEST(VirtualReceiverJson, WrongCallIsAnErrorEventToo) {
  ProcessResult r = run_process(VIRTUAL_RECEIVER_BINARY, {"--json", "--flash", "7", "--", "true"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: virtual_receiver"), std::string::npos);
  EXPECT_EQ(event_names(expect_json_run(r.out, 2)), (std::vector<std::string>{"error", "end"}));
}

}  // namespace
