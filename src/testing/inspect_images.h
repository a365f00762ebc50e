// Test support for klangbau-image: projects built into image files by the
// real klangbau in file mode, and klangbau-image run as a process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/processes.h"

// An 8-bit or 16-bit mono WAV file whose samples follow a pattern of `seed`.
inline std::vector<uint8_t> pattern_wav(uint32_t rate, uint16_t bits, size_t samples,
                                        unsigned seed) {
  std::vector<uint8_t> data(samples * bits / 8);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * (seed * 2 + 1) + seed);
  return make_wav(rate, bits, 1, data);
}

// Runs klangbau in file mode in `dir` on `list` and `cv`, writing `image`.
inline ProcessResult build_image(const TempDir& dir, const std::string& list,
                                 const std::string& cv, const std::string& image) {
  PseudoTerminal port;
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  options.unset_env = {"ZT_HOME"};
  return run_klangbau_binary({"r" + port.slave_path(), list, cv, image}, options);
}

inline ProcessResult run_inspector(const std::vector<std::string>& args,
                                   const TempDir& dir) {
  return run_process(KLANGBAU_IMAGE_BINARY, args, in_directory(dir));
}

// The image file that klangbau writes for `list` and `cv` with `wavs`
// (name, bytes) beside them.
struct ImageProject {
  TempDir dir;
  std::string image;  // the image file's bytes

  ImageProject(const std::string& list, const std::string& cv,
               const std::vector<std::pair<std::string, std::vector<uint8_t>>>& wavs) {
    dir.write("list.txt", list);
    dir.write("cv.txt", cv);
    for (const auto& [name, bytes] : wavs) dir.write(name, bytes);
    ProcessResult r = build_image(dir, "list.txt", "cv.txt", "image.bin");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    image = dir.read("image.bin");
  }
};
