// klangbau-image as a process: broken images are refused with their
// reason and status; usage, help and unreadable files.
#include <gtest/gtest.h>

#include <string>

#include "testing/image_expectation.h"
#include "testing/inspect_images.h"

namespace {

using namespace image_expectation;

// Copies the bytes one to one into a std::string, so an image can be cut with substr and written
// as a file.
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Header, directory and 600 samples of slot 12 at the first sample offset:
// three sample pages, 5548 bytes with the checksum.
Bytes image_with(uint32_t offset, uint32_t length = 600) {
  // The default length matches the 600 bytes of sample data, so any other length gives a directory
  // entry that disagrees with the data.
  return image_of(Bytes(528, 0xFF), {{12, length, offset, false, 0x8C, 0}}, Bytes(600, 0x11));
}

// An image whose slot 12 has the raw flash address `address`.
Bytes image_with_address(uint32_t address) {
  // 4752 is the first sample offset named in the refusal text below, so only the address bytes
  // differ from a valid image.
  Bytes image = image_with(4752);
  // Slot 12's entry starts at 528 + 12 * 8 = 624; bytes 2 to 4 of it take the address low byte
  // first, over what image_of wrote.
  image[528 + 12 * 8 + 2] = address & 0xFF;
  image[528 + 12 * 8 + 3] = (address >> 8) & 0xFF;
  image[528 + 12 * 8 + 4] = (address >> 16) & 0xFF;
  return image;
}

TEST(InspectRefusals, BrokenImagesWithReasonAndStatus) {
  std::string whole = text_of(with_checksum(image_with(4752)));
  std::string wrong_sum = whole;
  // The last byte is the high byte of the stored sum, so its bit 0 is bit 8 of the sum, hence sum
  // ^ 0x100 in the verdict below; the structure stays intact, so this gives status 5, not 4.
  wrong_sum.back() ^= 0x01;
  struct Case {
    const char* name;
    std::string file;
    std::string reason;
  } cases[] = {
      {"too short", whole.substr(0, 100),
       "zu kurz für ein Image: 100 Bytes, ein Image hat mindestens 530 (Header und Prüfsumme)"},
      {"truncated in the directory", whole.substr(0, 2000),
       "Verzeichnis unvollständig: nach dem Header folgen 1470 von 4224 Bytes"},
      {"truncated inside a page", whole.substr(0, 4752 + 100) + "xy",
       "keine ganzen Seiten: 4852 Bytes sind 18 Seiten und 100 Bytes"},
      {"truncated at a page: the directory points outside",
       text_of(with_checksum(Bytes(whole.begin(), whole.begin() + 4752 + 264))),
       "Slot 12: Sound reicht bis Byte 5352, das Image hat nur 5016 Bytes"},
      {"sound over the directory", text_of(with_checksum(image_with(4000))),
       "Slot 12: Sound bei Byte 4000 überdeckt Header oder Verzeichnis (Sounds beginnen bei Byte 4752)"},
      {"address beyond a page's end", text_of(with_checksum(image_with_address(18 * 512 + 300))),
       "Slot 12: Adresse 0x00252c zeigt hinter das Ende einer Seite (Byte 300 von 264)"},
  };
  // Every command must refuse a broken image the same way: status 4, one line on err, nothing on
  // out and no output left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("broken.bin", c.file);
    for (const char* command : {"info", "extract", "map", "diff"}) {
      std::vector<std::string> args = {command, "broken.bin"};
      // extract needs a folder, map an SVG name and diff a second image; for diff the broken file
      // is compared with itself.
      args.push_back(std::string(command) == "extract" ? "out"
                     : std::string(command) == "map"   ? "out.svg"
                                                       : "broken.bin");
      if (std::string(command) == "info") args.pop_back();
      ProcessResult r = run_inspector(args, dir);
      EXPECT_EQ(r.status, 4) << command;
      EXPECT_EQ(r.err, "broken.bin: kein Image: " + c.reason + "\n") << command;
      EXPECT_EQ(r.out, "") << command;
      EXPECT_FALSE(dir.exists("out")) << command;
      EXPECT_FALSE(dir.exists("out.svg")) << command;
    }
  }

  TempDir dir;
  dir.write("bad.bin", wrong_sum);
  ProcessResult info = run_inspector({"info", "bad.bin"}, dir);
  EXPECT_EQ(info.status, 5);
  // The sum is taken over the image without its checksum; the expected line shows the stored
  // value, the full byte sum and its low 16 bits.
  uint32_t sum = byte_sum(image_with(4752));
  char verdict[120];
  snprintf(verdict, sizeof verdict,
           "Prüfsumme: 0x%04x FALSCH, die Bytesumme 0x%x ergibt 0x%04x\n", (sum ^ 0x100) & 0xFFFF,
           sum, sum & 0xFFFF);
  EXPECT_NE(info.out.find(verdict), std::string::npos) << info.out;
  // info still reports and returns 5, while extract and map stop with one line on err and create
  // nothing.
  for (const char* command : {"extract", "map"}) {
    ProcessResult r = run_inspector({command, "bad.bin", "out"}, dir);
    EXPECT_EQ(r.status, 5) << command;
    EXPECT_EQ(r.err, "bad.bin: Prüfsumme falsch, die Sounddaten sind nicht, was geschrieben wurde\n")
        << command;
    EXPECT_FALSE(dir.exists("out")) << command;
  }
}

TEST(InspectCommandLine, UsageHelpAndUnreadableFiles) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_begins, err;
  } cases[] = {
      {{}, 2, "", "Aufruf: klangbau-image info IMAGE\n"},
      {{"info"}, 2, "", "Aufruf: klangbau-image info IMAGE\n"},
      {{"show", "x.bin"}, 2, "", "Aufruf: klangbau-image info IMAGE\n"},
      {{"--help"}, 0, "Aufruf: klangbau-image info IMAGE\n", ""},
      {{"extract", "--help"}, 0, "klangbau-image extract IMAGE ORDNER\n", ""},
      {{"info", "nix.bin"}, 3, "", "nix.bin: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_inspector(c.args, dir);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    // Only prefixes are compared; an empty expected prefix gives substr(0, 0), which always
    // matches.
    EXPECT_EQ(r.out.substr(0, c.out_begins.size()), c.out_begins);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

}  // namespace
