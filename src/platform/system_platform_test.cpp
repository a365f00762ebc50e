// The system's own platform code, on Linux and, built with mingw-w64 and run
// under wine, on Windows: the file services that keep the user's files safe,
// the lookup of a sound file's name, and the console's text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;

// A name in UTF-8, as the file list spells it.
std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// gtest's fatal assertions work only in functions returning void. A short write ends this helper
// and records the failure, but the calling test goes on.
void write_whole(FILE* file, const std::string& content) {
  ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
}

}  // namespace

TEST(SystemFiles, CommittedReplacementBecomesTheOutputAndNothingElseStays) {
  // Each pass runs create, write, close_replacement and commit in that order, once over an
  // existing output and once where none exists.
  for (bool output_existed : {true, false}) {
    TempDir dir;
    if (output_existed) dir.write("image.bin", "old image");
    std::string output = dir.file("image.bin");
    char temporary[512];
    // The temporary's name comes back in `temporary`, and commit_replacement needs it later to
    // find the file.
    FILE* file = create_replacement(output.c_str(), temporary, sizeof temporary);
    ASSERT_NE(file, nullptr) << strerror(errno);
    // Beside the output, so that the rename stays within one folder.
    EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(output).parent_path()) << temporary;
    write_whole(file, "new image");
    ASSERT_TRUE(close_replacement(file)) << strerror(errno);
    // Until the commit, the output is untouched: it is present only if it was there before.
    EXPECT_EQ(dir.exists("image.bin"), output_existed) << "the output before the commit";
    ASSERT_TRUE(commit_replacement(temporary, output.c_str())) << strerror(errno);
    EXPECT_EQ(dir.read("image.bin"), "new image");
    // A single entry left means no file remains under the temporary's name after the commit.
    EXPECT_EQ(dir.snapshot().size(), 1u) << "output existed: " << output_existed;
  }
}

TEST(SystemFiles, DiscardedReplacementLeavesTheOutputAsItWas) {
  TempDir dir;
  dir.write("image.bin", "old image");
  std::string output = dir.file("image.bin");
  char temporary[512];
  FILE* file = create_replacement(output.c_str(), temporary, sizeof temporary);
  ASSERT_NE(file, nullptr) << strerror(errno);
  write_whole(file, "half an image");
  ASSERT_TRUE(close_replacement(file));
  // Discarding after a completed close must remove the half-written temporary and leave the old
  // bytes, as the single remaining entry shows.
  discard_replacement(temporary);
  EXPECT_EQ(dir.read("image.bin"), "old image");
  EXPECT_EQ(dir.snapshot().size(), 1u);
}

TEST(SystemFiles, ReplacementInAMissingFolderIsRefusedWithItsReason) {
  TempDir dir;
  std::string output = dir.file("missing/image.bin");
  char temporary[512];
  // errno is cleared first, so an ENOENT can come only from create_replacement itself.
  errno = 0;
  EXPECT_EQ(create_replacement(output.c_str(), temporary, sizeof temporary), nullptr);
  EXPECT_EQ(errno, ENOENT) << strerror(errno);
  EXPECT_TRUE(dir.snapshot().empty());
}

TEST(SystemFiles, StagingFilesHoldTheirBytesAndAreGoneOnceClosed) {
  char first_name[512], second_name[512];
  FILE* first = create_staging_file(first_name, sizeof first_name);
  FILE* second = create_staging_file(second_name, sizeof second_name);
  ASSERT_NE(first, nullptr) << strerror(errno);
  ASSERT_NE(second, nullptr) << strerror(errno);
  // Two staging files open at the same time must get different names.
  EXPECT_NE(std::string(first_name), std::string(second_name));
  write_whole(first, "samples");
  EXPECT_EQ(contents_of(first), "samples");
  fclose(first);
  fclose(second);
  // The test asks only that neither name exists once both files are closed.
  for (const char* name : {first_name, second_name}) EXPECT_FALSE(fs::exists(name)) << name;
}

TEST(SystemFiles, OneFileUnderTwoNamesIsOneFile) {
  TempDir dir;
  dir.write("list.txt", "**4.Generation\n");
  // This file has the same bytes as list.txt, so identity cannot rest on the contents.
  dir.write("other.txt", "**4.Generation\n");
  fs::create_directory(dir.file("sounds"));
  FileIdentity by_path, by_other_spelling, other, folder, open_file;
  ASSERT_TRUE(identify_path(dir.file("list.txt").c_str(), &by_path));
  // The same file, reached through a detour into sounds and back, must still compare equal.
  ASSERT_TRUE(identify_path(dir.file("sounds/../list.txt").c_str(), &by_other_spelling));
  ASSERT_TRUE(identify_path(dir.file("other.txt").c_str(), &other));
  ASSERT_TRUE(identify_path(dir.file("sounds").c_str(), &folder));
  FILE* file = fopen(dir.file("list.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // An identity taken from an open stream must match the one taken by its path.
  ASSERT_TRUE(identify_file(file, &open_file));
  fclose(file);

  EXPECT_TRUE(same_file(by_path, by_other_spelling));
  EXPECT_TRUE(same_file(by_path, open_file));
  EXPECT_FALSE(same_file(by_path, other));
  EXPECT_TRUE(by_path.regular);
  EXPECT_FALSE(by_path.directory);
  EXPECT_TRUE(folder.directory);
  EXPECT_FALSE(folder.regular);
  FileIdentity missing;
  EXPECT_FALSE(identify_path(dir.file("missing.txt").c_str(), &missing));
}

// A sound file is found as Windows finds it: letters without regard to case,
// also beyond ASCII in a UTF-8 list, and without trailing dots and spaces.
TEST(SystemFiles, SoundFilesAreFoundAsWindowsFindsThem) {
  TempDir dir;
  // Made through std::filesystem with a UTF-8 name, so the name on disk spells ö as the file list
  // does.
  std::ofstream(fs::path(dir.path()) / fs::path(u8"Hörn.wav"), std::ios::binary) << "RIFF";
  struct Case {
    std::string written;
    bool found;
  };
  // The cases are the exact name, upper case including the umlaut, a trailing dot and space, and o
  // in place of ö. Only the last must fail, because ö is not matched to o.
  for (const Case& c : {
           Case{utf8(u8"Hörn.wav"), true},
           Case{utf8(u8"HÖRN.WAV"), true},
           Case{utf8(u8"hörn.wav. "), true},
           Case{utf8(u8"Horn.wav"), false},
       }) {
    std::string path = dir.path() + "/" + c.written;
    FILE* file = system_platform()->open_sound_file(path.c_str());
    EXPECT_EQ(file != nullptr, c.found) << c.written;
    if (file) {
      EXPECT_EQ(contents_of(file), "RIFF") << c.written;
      fclose(file);
    }
  }
}

// The program's messages are UTF-8; the Windows console shows code page 437.
TEST(SystemConsole, MessagesAreInTheConsolesCharacters) {
  char buffer[64];
  // 64 bytes hold the converted message. %ld comes back unchanged, so console_format converts
  // characters and does no printf formatting.
  std::string shown = console_format(utf8(u8"Länge zu groß: %ld\n").c_str(), buffer, sizeof buffer);
#ifdef _WIN32
  EXPECT_EQ(shown, "L\x84nge zu gro\xE1: %ld\n");
#else
  // Outside Windows the message comes back byte for byte as it was given.
  EXPECT_EQ(shown, utf8(u8"Länge zu groß: %ld\n"));
#endif
}
