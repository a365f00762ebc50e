// extract: for every kind of project klangbau builds, the extracted file
// list, CV file and WAV files give klangbau the identical image again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/inspect_images.h"

namespace {

using Wavs = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Sounds shared by most kinds; each one differs in every argument of pattern_wav, and empty.wav is
// given 0 where the others have hundreds.
Wavs small_wavs() {
  return {
      {"a.wav", pattern_wav(11025, 8, 700, 1)},
      {"b.wav", pattern_wav(22050, 16, 500, 2)},
      {"c.wav", pattern_wav(22050, 8, 333, 3)},
      {"d.wav", pattern_wav(16000, 8, 1001, 4)},
      {"empty.wav", pattern_wav(11025, 8, 0, 5)},
  };
}

// Writes "00: ---" to "11: ---", with the zero padding that plain sound lines use.
std::string unused_0_to_11() {
  std::string lines;
  for (int slot = 0; slot < 12; ++slot) lines += (slot < 10 ? "0" : "") + std::to_string(slot) + ": ---\n";
  return lines;
}

// Slots n and n + 4 hold the same entry, and the pairing case below relies on this: clearing slot
// 4 alone makes the builder refuse.
const char PAIRED_0_TO_11[] =
    "00: a.wav\n01: b.wav\n02: ---\n03: c.wav\n"
    "04: a.wav\n05: b.wav\n06: ---\n07: c.wav\n"
    "08: a.wav\n09: b.wav\n10: ---\n11: c.wav\n";

// One project to build and then extract; cv, wavs and directive_expected keep these defaults
// unless a case sets them.
struct Kind {
  const char* name;
  std::string list;
  std::string cv = "1=3\n29=6\n256=0\n";
  Wavs wavs = small_wavs();
  const char* directive_expected = nullptr;  // a line the extracted list must hold
};

std::vector<Kind> kinds() {
  // Every list starts with this line, followed by a flash size directive.
  const std::string g = "**4.Generation\n";
  std::vector<Kind> k = {
      {"plain lines, an empty WAV file, a repeat",
       g + "**8MBit\n" + PAIRED_0_TO_11 + "12: d.wav\n13: empty.wav\n14: a.wav\n15: ---\n16: c.wav\n"},
      {"1000 series with gaps", g + "**16MBit\n1000: a.wav\n1003: b.wav\n1010: c.wav\n1131: d.wav\n"},
      {"2000 series after plain lines: slots 12 to 262 repeat slot 11",
       g + "**8MBit\n" + PAIRED_0_TO_11 + "2000: d.wav\n2001: a.wav\n"},
      {"3000 series ending early: the last sound repeats to slot 526",
       g + "**8MBit\n1000: a.wav\n3000: b.wav\n3010: c.wav\n"},
      {"all three series to their last slots",
       g + "**32MBit\n1131: a.wav\n2000: b.wav\n2131: c.wav\n3000: d.wav\n3131: a.wav\n"},
      {"AUTO blocks with plain lines; Fahrstufe 10 repeats the second sound",
       g + "**8MBit\n00: a.wav\n01: ---\n02: ---\n03: ---\n04: b.wav\n05: ---\n06: ---\n07: ---\n"
           "08: c.wav\nAUTO 1\na.wav\nb.wav\nc.wav\nAUTO 10\nb.wav\nb.wav\nd.wav\n"
           "AUTO 64\nd.wav\nc.wav\n---\n"},
      {"AUTO blocks without Fahrstufe",
       g + "**16MBit\nAUTO\na.wav\nb.wav\nc.wav\nAUTO\nc.wav\nd.wav\na.wav\nAUTO\nd.wav\nd.wav\nb.wav\n"},
      {"AUTO block that only repeats the one before",
       g + "**8MBit\nAUTO 1\na.wav\nb.wav\nc.wav\nAUTO 50\na.wav\nb.wav\nc.wav\n"},
      {"**PAD-12", g + "**8MBit\n**PAD-12\n1000: a.wav\n1001: d.wav\n1002: c.wav\n1003: b.wav\n",
       "1=3\n", small_wavs(), "**PAD-12"},
      {"**Mega168", g + "**8MBit\n**Mega168\n" + PAIRED_0_TO_11 + "1005: d.wav\n"},
      {"**XMega: slot 40 begins a group of its own",
       g + "**8MBit\n**XMega\n" + unused_0_to_11() +
           "12: ---\n13: ---\n14: ---\n15: ---\n16: ---\n17: ---\n18: ---\n19: ---\n"
           "20: ---\n21: ---\n22: ---\n23: ---\n24: ---\n25: ---\n26: ---\n27: ---\n"
           "28: ---\n29: ---\n30: ---\n31: ---\n32: ---\n33: ---\n34: ---\n35: ---\n"
           "36: ---\n37: a.wav\n38: b.wav\n39: c.wav\n40: d.wav\n41: a.wav\n",
       "1=3\n", small_wavs(), "**XMega"},
      {"**nurCVs", g + "**8MBit\n**nurCVs\n00: a.wav\n", "7=0\n8=255\n48=16\n"},
      {"no sounds at all", g + "**8MBit\n00: ---\n", ""},
  };
  // Sounds that need the larger flashes.
  Kind sixteen{"**16MBit needed", g + "**16MBit\n1000: big.wav\n1001: a.wav\n"};
  // extract picks the directive from the image's sound end, so the list it writes must name
  // **16MBit.
  sixteen.wavs.push_back({"big.wav", pattern_wav(11025, 8, 1100000, 6)});
  sixteen.directive_expected = "**16MBit";
  k.push_back(sixteen);
  Kind thirty_two{"**32MBit needed", g + "**32MBit\n" + unused_0_to_11() + "12: huge.wav\n"};
  thirty_two.wavs.push_back({"huge.wav", pattern_wav(22050, 16, 2200000, 7)});
  thirty_two.directive_expected = "**32MBit";
  k.push_back(thirty_two);
  return k;
}

TEST(Extract, RebuildsTheIdenticalImageForEveryKindOfProject) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    ImageProject project(kind.list, kind.cv, kind.wavs);
    // The image must be larger than the 528 header bytes, showing that the build produced more
    // than a header.
    ASSERT_GT(project.image.size(), 528u);

    // Status 0 and "dasselbe Image" mean extract found a list whose rebuild equals the image byte
    // for byte.
    ProcessResult extracted = run_inspector({"extract", "image.bin", "back"}, project.dir);
    EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
    EXPECT_NE(extracted.out.find("dasselbe Image"), std::string::npos) << extracted.out;
    std::string list = project.dir.read("back/filelist.txt");
    // Only some kinds check a directive; the rest rely on the byte comparison below.
    if (kind.directive_expected) {
      EXPECT_NE(list.find(std::string("\n") + kind.directive_expected + "\n"), std::string::npos)
          << list;
    }

    TempDir back;  // the sounds, the list and the CV file alone, as a user gets them
    // Copying through the shell takes only what extract wrote into back, so the rebuild cannot
    // reach the original WAVs or list in project.dir.
    ProcessResult copied = run_process("/bin/sh", {"-c", "cp back/* " + back.path()},
                                       in_directory(project.dir));
    ASSERT_EQ(copied.status, 0) << copied.err;
    ProcessResult rebuilt = build_image(back, "filelist.txt", "cv.txt", "again.bin");
    // The build tool is expected to exit with 1 here; the outcome itself is judged by comparing
    // bytes.
    EXPECT_EQ(rebuilt.status, 1) << rebuilt.out << rebuilt.err << list;
    // With EXPECT_TRUE a failure prints the list rather than both whole images.
    EXPECT_TRUE(back.read("again.bin") == project.image) << list;
  }
}

// Images that no file list gives: the sounds still come out, and the slots
// (or the refusal) that stand in the way are named.
TEST(Extract, NamesWhatAFileListCannotExpress) {
  // A valid image built from plain lines; each case alters one part of it and then recomputes the
  // checksum.
  ImageProject project("**4.Generation\n**8MBit\n" + std::string(PAIRED_0_TO_11), "1=3\n",
                       small_wavs());
  // Sums every byte but the last two and stores the low 16 bits of that sum in them, low byte
  // first.
  auto with_checksum = [](std::string image) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 2 < image.size(); ++i) sum += static_cast<uint8_t>(image[i]);
    image[image.size() - 2] = static_cast<char>(sum & 0xFF);
    image[image.size() - 1] = static_cast<char>((sum >> 8) & 0xFF);
    return image;
  };
  // Directory entries start after 528 bytes, 8 bytes per slot, so this is where slot 4's entry
  // begins.
  const size_t entry_4 = 528 + 4 * 8;
  std::string chain_changed = project.image;
  // Only slot 0's entry changes, so differences names just "Slots 0".
  chain_changed[528 + 5] = 0x05;  // slot 0 continues at slot 5
  std::string slot_4_unused = project.image;
  // Slot 4 gets a different entry while slot 0 stays used; klangbau refuses the rebuilt list, and
  // extract prints that refusal.
  slot_4_unused.replace(entry_4, 8, std::string("\0\0\0\0\0\xFF\0\x01", 8));
  std::string header_tail = project.image;
  // As the expected message shows, byte 300 lies in the header past the CVs.
  header_tail[300] = 0;
  struct Case {
    const char* name;
    std::string image;
    std::string said;
  } cases[] = {
      {"chain byte", chain_changed, "baut ein anderes Image: Slots 0\n"},
      {"pairing", slot_4_unused, "Fehler: Slot 0 benutzt, Slot 4 unbenutzt!\n"},
      {"header behind the CVs", header_tail, "baut ein anderes Image: Header hinter den CVs\n"},
  };
  // Even when no list fits, status is 6, the WAVs and the closest list are written, and no
  // temporary file is left in back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("odd.bin", with_checksum(c.image));
    ProcessResult r = run_inspector({"extract", "odd.bin", "back"}, dir);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.out.find("Nicht als Fileliste darstellbar"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_TRUE(dir.exists("back/slot000.wav"));
    EXPECT_TRUE(dir.exists("back/filelist.txt"));
    EXPECT_FALSE(dir.exists("back/klangtmp.$$$"));
  }
}

// back already holds old.txt, so extract must stop with status 3 before writing anything and leave
// old.txt as it was.
TEST(Extract, WritesOnlyIntoAnEmptyFolder) {
  ImageProject project("**4.Generation\n**8MBit\n**nurCVs\n", "1=3\n", {});
  std::filesystem::create_directory(project.dir.file("back"));
  project.dir.write("back/old.txt", "keep");
  ProcessResult r = run_inspector({"extract", "image.bin", "back"}, project.dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "back: Ordner ist nicht leer, extract schreibt nur in einen leeren\n");
  EXPECT_EQ(project.dir.read("back/old.txt"), "keep");
  EXPECT_FALSE(project.dir.exists("back/cv.txt"));
}

}  // namespace
