// info and diff on small images that klangbau itself builds: the whole text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/inspect_images.h"

namespace {

// Two header lines, then sounds by slot number; info's table lists 1000 as slot 132 and 1002 as
// slot 134.
const char LIST_A[] = "**4.Generation\n**8MBit\n1000: a.wav\n1002: b.wav\n";

// One second at 11025 Hz in slots 132 and 133 (the fill), a tenth of a
// second at 22050 Hz in slot 134.
ImageProject small_image(const std::string& list = LIST_A, const std::string& cv = "1=3\n29=6\n") {
  // All three WAV files are always written, c.wav too, even when the list does not name it; the
  // diff test puts it into slot 134 with the same 2205 samples, so both images keep the same
  // length.
  return ImageProject(list, cv,
                      {{"a.wav", pattern_wav(11025, 8, 11025, 1)},
                       {"b.wav", pattern_wav(22050, 8, 2205, 2)},
                       {"c.wav", pattern_wav(22050, 8, 2205, 3)}});
}

// Computes, apart from the inspector, the line info prints for a matching image: every byte but
// the last two (the stored checksum) summed as unsigned, with its low 16 bits shown as the stored
// value. The condition i + 2 < size keeps a file shorter than two bytes from wrapping size_t
// round; such a file sums nothing.
std::string checksum_line(const std::string& file) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 2 < file.size(); ++i) sum += static_cast<uint8_t>(file[i]);
  char line[80];
  snprintf(line, sizeof line, "Prüfsumme: 0x%04x stimmt (Bytesumme 0x%x)\n", sum & 0xFFFF, sum);
  return line;
}

// Header and directory fill 18 pages of 264 bytes, so sounds start at 18 × 264 = 4752, and the
// sound end 17982 rounds up to 69 pages = 18216 bytes; the 2 checksum bytes make 18218. Free space
// is the flash's pages minus the sound end, e.g. 4096 × 264 − 17982 = 1063362 bytes for **8MBit,
// which at 11025 bytes per second is 96.5 s. Addresses put the page above nine bits of byte:
// offset 15777 is page 59, byte 201, so 59 × 512 + 201 = 0x76c9.
TEST(Info, SmallImage) {
  ImageProject p = small_image();
  ProcessResult r = run_inspector({"info", "image.bin"}, p.dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Sounds end at 4752 + 11025 + 2205 = 17982, in 51 sample pages.  The
  // stream has 1 + 8 + 26 frames of 628 bytes, the end byte and the
  // checksum: 21983 bytes at 10 bits (11 when flagged) per byte.
  EXPECT_EQ(r.out,
            "Image image.bin: 18218 Bytes, 69 Seiten und 2 Bytes Prüfsumme\n" +
                checksum_line(p.image) +
                "Belegt: 17982 Bytes bis zum Ende des letzten Sounds, passt ab **8MBit\n"
                "Frei: **8MBit 1063362 Bytes = 96.5 s, **16MBit 2144706 Bytes = 194.5 s,"
                " **32MBit 4307394 Bytes = 390.7 s\n"
                "CVs ungleich 0xFF: 1=3 29=6\n"
                "Sounds: 2 verschiedene in 3 Slots, 13230 Bytes Sounddaten\n"
                "Programmierzeit bei 38400 Baud mit 10 s Reset:\n"
                "  Standard     28.3 s (Übertragung 5.7 s, Pausen 22.6 s)\n"
                "  XMega        22.7 s (Übertragung 6.5 s, Pausen 16.2 s)\n"
                "  Mega168      27.7 s (Übertragung 6.5 s, Pausen 21.2 s)\n"
                "\n"
                "Slot      Block  Samples Sekunden  Rate    Adresse  Offset  ni pi  Kette\n"
                "132           1    11025     1.00 11kHz 0x002400    4752  00 00  "
                "FS 1: hoch: Kettenende, runter: -\n"
                "133           1    11025     1.00 11kHz 0x002400    4752  00 00  "
                "FS 2: hoch: Kettenende, runter zu FS 1\n"
                "134           1     2205     0.10 22kHz 0x0076c9   15777  00 00  "
                "FS 3: hoch: Kettenende, runter zu FS 1\n"
                "\n"
                "Gemeinsame Sounddaten:\n"
                "  Offset 4752, 11025 Samples: Slots 132-133\n");
}

// Slot 0 has chain word 01, leading on to slot 1, and slot 1 has 80, ending the group. Each sound
// is 264 samples, one page, so b.wav starts one page later at 5016 = 19 × 512 = 0x2600. An empty
// CV file leaves every CV at 0xFF, printed as keine.
TEST(Info, GroupChainsInWordsAndCvOnlyImage) {
  ImageProject groups("**4.Generation\n**8MBit\n" + std::string(
                          "00: a.wav\n01: b.wav\n02: ---\n03: ---\n04: a.wav\n05: b.wav\n"
                          "06: ---\n07: ---\n08: a.wav\n09: b.wav\n"),
                      "", {{"a.wav", pattern_wav(11025, 8, 264, 1)},
                           {"b.wav", pattern_wav(11025, 8, 264, 2)}});
  ProcessResult r = run_inspector({"info", "image.bin"}, groups.dir);
  EXPECT_NE(r.out.find("\n0             0      264     0.02 11kHz 0x002400    4752  01 00  "
                       "weiter zu Slot 1\n"
                       "1             0      264     0.02 11kHz 0x002600    5016  80 00  "
                       "Gruppenende, zurück zu Slot 0\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("CVs ungleich 0xFF: keine\n"), std::string::npos);

  // With **nurCVs the image is the 2-page header alone: 528 bytes plus the checksum make 530, the
  // used part ends at 528, and no slot table is printed.
  ImageProject cv_only("**4.Generation\n**8MBit\n**nurCVs\n", "48=16\n", {});
  r = run_inspector({"info", "image.bin"}, cv_only.dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Image image.bin: 530 Bytes, 2 Seiten und 2 Bytes Prüfsumme\n" +
                       checksum_line(cv_only.image) +
                       "Belegt: 528 Bytes bis zum Ende des letzten Sounds, passt ab **8MBit\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("CVs ungleich 0xFF: 48=16\nNur CVs: kein Verzeichnis, keine Sounds\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Slot "), std::string::npos) << r.out;
}

// Both images come from the same WAV files, and slot 135 reuses a.wav's stored data, so A and B
// have the same length 18218 and diff must tell them apart by content.
TEST(Diff, ChangedCvsAndSlots) {
  ImageProject a = small_image();
  // Slot 134 gets other data of the same length; slot 135 is added.
  ImageProject b = small_image("**4.Generation\n**8MBit\n1000: a.wav\n1002: c.wav\n1003: a.wav\n",
                               "1=3\n29=7\n");
  a.dir.write("b.bin", b.image);
  // Every case runs in a.dir, which holds both image.bin and b.bin; status 1 means the images
  // differ, 0 that they are byte for byte the same. Swapping A and B turns the CV arrow round and
  // an added slot into a removed one.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"diff", "image.bin", "b.bin"}, 1,
       "A: image.bin\nB: b.bin\n"
       "CV 29: 6 -> 7\n"
       "Slot 134: Sound ersetzt (2205 -> 2205 Samples)\n"
       "Slot 135: Sound hinzu (11025 Samples)\n"
       "Verschieden: A hat 18218 Bytes, B 18218 Bytes\n"},
      {{"diff", "b.bin", "image.bin"}, 1,
       "A: b.bin\nB: image.bin\n"
       "CV 29: 7 -> 6\n"
       "Slot 134: Sound ersetzt (2205 -> 2205 Samples)\n"
       "Slot 135: Sound entfernt (11025 Samples)\n"
       "Verschieden: A hat 18218 Bytes, B 18218 Bytes\n"},
      {{"diff", "image.bin", "image.bin"}, 0,
       "A: image.bin\nB: image.bin\nByte für Byte gleich\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run_inspector(c.args, a.dir);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    EXPECT_EQ(r.out, c.out) << c.args[2];
  }
}

// Removing a.wav from every group leaves only b.wav stored, so it moves from 5016 to 4752 and the
// image loses one page: 4752 + 2 × 264 + 2 = 5282 bytes against 4752 + 264 + 2 = 5018.
TEST(Diff, MovedSoundAndChangedChain) {
  // Slot 0 is dropped: slot 1's sound moves to the front, and its chain
  // now ends its group at itself.
  std::string wavs_list = "00: a.wav\n01: b.wav\n02: ---\n03: ---\n04: a.wav\n05: b.wav\n"
                          "06: ---\n07: ---\n08: a.wav\n09: b.wav\n";
  ImageProject a("**4.Generation\n**8MBit\n" + wavs_list, "",
                 {{"a.wav", pattern_wav(11025, 8, 264, 1)}, {"b.wav", pattern_wav(11025, 8, 264, 2)}});
  std::string moved = "00: ---\n01: b.wav\n02: ---\n03: ---\n04: ---\n05: b.wav\n"
                      "06: ---\n07: ---\n08: ---\n09: b.wav\n";
  a.dir.write("moved.txt", "**4.Generation\n**8MBit\n" + moved);
  // The build of the changed list is expected to end with status 1; its output is shown when it
  // does not.
  ProcessResult built = build_image(a.dir, "moved.txt", "cv.txt", "moved.bin");
  ASSERT_EQ(built.status, 1) << built.out << built.err;
  ProcessResult r = run_inspector({"diff", "image.bin", "moved.bin"}, a.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "A: image.bin\nB: moved.bin\n"
            "Slot 0: Sound entfernt (264 Samples)\n"
            "Slot 1: Sound verschoben (Offset 5016 -> 4752), Kette geändert: "
            "Gruppenende, zurück zu Slot 0 -> Gruppenende, zurück zu Slot 1\n"
            "Slot 4: Sound entfernt (264 Samples)\n"
            "Slot 5: Sound verschoben (Offset 5016 -> 4752), Kette geändert: "
            "Gruppenende, zurück zu Slot 4 -> Gruppenende, zurück zu Slot 5\n"
            "Slot 8: Sound entfernt (264 Samples)\n"
            "Slot 9: Sound verschoben (Offset 5016 -> 4752), Kette geändert: "
            "Gruppenende, zurück zu Slot 8 -> Gruppenende, zurück zu Slot 9\n"
            "Verschieden: A hat 5282 Bytes, B 5018 Bytes\n");
}

}  // namespace
