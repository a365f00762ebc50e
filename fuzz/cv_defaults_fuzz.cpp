// The CV defaults reader on arbitrary bytes as the CV file.  A refused line
// ends the run (RunEnded); that is an ordinary outcome here.
#include <cstdio>
#include <vector>

#include "fuzz_target.h"
#include "image/image.h"
#include "testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen needs a buffer of at least one byte to read from.
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);
  // One run for all inputs: the reader sets every CV before it reads, and
  // its messages overwrite those of the last input.
  static TestRun test;
  RunState& run = test.run();
  rewind(run.out);
  run.cv_path = "cv.txt";
  run.cv_file = fmemopen(copy.data(), size == 0 ? 1 : size, "rb");
  if (!run.cv_file) return 0;
  if (size == 0) fgetc(run.cv_file);  // the one placeholder byte: now at the end
  test.attempt([&] { read_cv_defaults(run); });
  if (run.cv_file) fclose(run.cv_file);
  run.cv_file = nullptr;
  return 0;
}
