// A run on files held in memory is the run on a disk: the same image, the
// same words, and the same care for the user's files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_files.h"
#include "testing/testing.h"

namespace {

std::string list_of(const std::string& sound) {
  // Three header lines, then twelve slots numbered 00 to 11, each naming the same sound, e.g. 00:
  // a.wav.
  std::string list = "**4.Generation\n**8MBit\n**XMega\n";
  for (int slot = 0; slot < 12; ++slot)
    list += (slot < 10 ? "0" : "") + std::to_string(slot) + ": " + sound + "\n";
  return list;
}

struct Project {
  std::string list;
  std::string cv = "29=6\n";
  std::vector<uint8_t> wav = make_wav(11025, 16, 1, std::vector<uint8_t>(3000, 0x40));
};

TEST(MemoryFiles, RunGivesWhatTheRunOnADiskGives) {
  // The second case names the sound in capitals, which only a lookup without letter case finds;
  // the third names a sound that is not there.
  struct Case {
    const char* what;
    std::string list;
  } cases[] = {
      {"an image", list_of("a.wav")},
      {"a sound named in other letter case", list_of("A.WAV")},
      {"a sound that is not there", list_of("b.wav")},
  };
  // Each case runs twice from the same inputs, once in a temporary folder and once in MemoryFiles,
  // and every result must match.
  for (const Case& c : cases) {
    Project p;
    TempDir dir;
    dir.write("list.txt", c.list);
    dir.write("cv.txt", p.cv);
    dir.write("a.wav", p.wav);
    InProcessRun on_disk;
    run_in_process(&on_disk, dir.path(), {"r1", "list.txt", "cv.txt", "out.bin"});

    MemoryFiles files;
    files.put("list.txt", c.list);
    files.put("cv.txt", p.cv);
    files.put("a.wav", p.wav);
    InProcessRun in_memory;
    run_in_memory(&in_memory, files, {"r1", "list.txt", "cv.txt", "out.bin"});

    EXPECT_EQ(in_memory.status, on_disk.status) << c.what;
    EXPECT_EQ(in_memory.out, on_disk.out) << c.what;
    EXPECT_EQ(in_memory.err, on_disk.err) << c.what;
    // names() walks a std::map, so the expected names are sorted; out.bin is expected only where
    // the disk run made it.
    std::vector<std::string> names = {"a.wav", "cv.txt", "list.txt"};
    if (dir.exists("out.bin")) {
      names.push_back("out.bin");
      ASSERT_NE(files.get("out.bin"), nullptr) << c.what;
      EXPECT_EQ(*files.get("out.bin"), dir.read("out.bin")) << c.what;
    }
    // Only inputs and output remain: no staging file or replacement is left under any name.
    EXPECT_EQ(files.names(), names) << c.what << ": nothing else is left";
    EXPECT_EQ(*files.get("list.txt"), c.list);
    EXPECT_EQ(*files.get("a.wav"), std::string(p.wav.begin(), p.wav.end()));
  }
}

// The old image stays until a whole new one replaces it; an input named as
// the output is refused as on a disk.
TEST(MemoryFiles, OldImageStaysWhenTheRunFails) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"the list missing", {"r1", "missing.txt", "cv.txt", "out.bin"}, STATUS_FILE_NOT_OPENED},
      {"the output is the list", {"r1", "list.txt", "cv.txt", "list.txt"}, STATUS_OUTPUT_IS_INPUT},
  };
  for (const Case& c : cases) {
    Project p;
    MemoryFiles files;
    files.put("list.txt", list_of("a.wav"));
    files.put("cv.txt", p.cv);
    files.put("a.wav", p.wav);
    // An existing output whose bytes must survive a failing run.
    files.put("out.bin", std::string("the image of an earlier run"));
    InProcessRun run;
    run_in_memory(&run, files, c.args);
    EXPECT_EQ(run.status, c.status) << c.what << run.err;
    // No output was replaced and no temporary name is left, and the earlier image keeps its exact
    // bytes.
    EXPECT_EQ(files.names(), (std::vector<std::string>{"a.wav", "cv.txt", "list.txt", "out.bin"}))
        << c.what;
    EXPECT_EQ(*files.get("out.bin"), "the image of an earlier run") << c.what;
    EXPECT_EQ(*files.get("list.txt"), list_of("a.wav")) << c.what;
  }
}

}  // namespace
