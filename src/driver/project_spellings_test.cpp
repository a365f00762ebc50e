// A project made on Windows or saved by another editor gives the image of
// its plain form: Ctrl-Z and byte-order marks in its text files, names in
// Windows-1252 or in other letter case, trailing spaces and dots, WAV files
// with padded chunks or an extensible format.
#include <gtest/gtest.h>

#include <string>

#include "testing/project_variants.h"
#include "testing/processes.h"

namespace {

struct Result {
  ProcessResult process;
  std::string image;
};

Result run_in_file_mode(const ProjectVariant& variant) {
  TempDir dir;
  write_project(dir, variant);
  PseudoTerminal port;
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  options.unset_env = {"ZT_HOME"};
  Result r;
  r.process = run_klangbau_binary({port.slave_path(), "list.txt", "cv.txt", "image.bin"}, options);
  r.image = dir.exists("image.bin") ? dir.read("image.bin") : "";
  return r;
}

TEST(ProjectSpellings, GiveTheImageOfThePlainProject) {
  std::vector<ProjectVariant> variants = same_image_variants();
  Result plain = run_in_file_mode(variants.front());
  ASSERT_EQ(plain.process.status, 1) << plain.process.err;
  // Header, directory and the two staged sounds: 30 bytes of horn.wav,
  // 40 samples of pfiff.wav.
  ASSERT_EQ(plain.image.size(), 4752u + 264 + 2);
  for (const ProjectVariant& variant : variants) {
    Result r = run_in_file_mode(variant);
    EXPECT_EQ(r.process.status, 1) << variant.name;
    EXPECT_EQ(r.process.err, "") << variant.name;
    EXPECT_EQ(r.process.out, plain.process.out) << variant.name;
    EXPECT_TRUE(r.image == plain.image) << variant.name;
  }
}

}  // namespace
