// A whole programming run in file mode, in-process over the fake platform:
// "klangbau r1 list.txt cv.txt out.bin" in a private folder.
//
// The input holds the files of the run, separated by the line "%%%%":
//
//   <file list> \n%%%%\n <CV file> \n%%%%\n <a.wav> \n%%%%\n <b.wav> ...
//
// up to four WAV files, named a.wav, b.wav, c.wav and d.wav; the list names
// them as it likes.  Missing parts are missing files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFolder folder;
  static const char* const NAMES[] = {"list.txt", "cv.txt", "a.wav", "b.wav", "c.wav", "d.wav"};
  const size_t name_count = sizeof NAMES / sizeof NAMES[0];
  std::vector<std::vector<uint8_t>> parts = split_input(data, size, name_count);
  for (size_t i = 0; i < parts.size(); ++i) folder.write(NAMES[i], parts[i]);
  {
    InProcessRun run;
    run_in_process(&run, folder.path(), {"r1", "list.txt", "cv.txt", "out.bin"});
    // FUZZ_SHOW_RUN=1 shows how each input's run ended, to check the seeds.
    if (getenv("FUZZ_SHOW_RUN"))
      fprintf(stderr, "status %d\n%s%s\n", run.status, run.out.c_str(), run.err.c_str());
  }
  folder.empty();
  return 0;
}
