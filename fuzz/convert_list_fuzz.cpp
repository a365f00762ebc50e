// The conversion to the 2015 numbering on arbitrary bytes as the old list,
// run in-process as "klangbau list.txt" in a private folder.
#include <cstdio>
#include <cstdlib>

#include "fuzz_files.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFolder folder;
  folder.write("list.txt", std::vector<uint8_t>(data, data + size));
  {
    InProcessRun run;
    run_in_process(&run, folder.path(), {"list.txt"});
    if (getenv("FUZZ_SHOW_RUN"))
      fprintf(stderr, "status %d\n%s%s\n", run.status, run.out.c_str(), run.err.c_str());
  }
  folder.empty();
  return 0;
}
