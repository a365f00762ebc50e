// A whole programming run in file mode, in-process over the fake platform
// with its files in memory: "klangbau r1 list.txt cv.txt out.bin", no disk.
//
// The input holds the files of the run, separated by the line "%%%%":
//
//   <file list> \n%%%%\n <CV file> \n%%%%\n <a.wav> \n%%%%\n <b.wav> ...
//
// up to four WAV files, named a.wav, b.wav, c.wav and d.wav; the list names
// them as it likes.  Missing parts are missing files.
//
// Each input runs twice: on the console, then with --json, whose every line
// must be a JSON object with "event", the first with "format": 1 and the
// last "end" with the status of the console's run.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_files.h"
#include "fuzz_target.h"

namespace {

[[noreturn]] void bad_json(const std::string& why, const std::string& out) {
  fprintf(stderr, "--json: %s\n%s\n", why.c_str(), out.c_str());
  abort();
}

void check_json_lines(const std::string& out, int status) {
  size_t start = 0;
  nlohmann::json object;
  for (bool first = true; start < out.size(); first = false) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) bad_json("a line without its end", out);
    object = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    if (object.is_discarded() || !object.is_object() || !object.contains("event"))
      bad_json("not an event: " + out.substr(start, end - start), out);
    if (first && object.value("format", 0) != 1) bad_json("no format on the first line", out);
    start = end + 1;
  }
  if (object.value("event", "") != "end" || object.value("status", -1) != status)
    bad_json("the last line is not the end with status " + std::to_string(status), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const NAMES[] = {"list.txt", "cv.txt", "a.wav", "b.wav", "c.wav", "d.wav"};
  const size_t name_count = sizeof NAMES / sizeof NAMES[0];
  std::vector<std::vector<uint8_t>> parts = split_input(data, size, name_count);
  {
    MemoryFiles files;
    for (size_t i = 0; i < parts.size(); ++i) files.put(NAMES[i], parts[i]);
    InProcessRun run;
    run_in_memory(&run, files, {"r1", "list.txt", "cv.txt", "out.bin"});
    // FUZZ_SHOW_RUN=1 shows how each input's run ended, to check the seeds.
    if (getenv("FUZZ_SHOW_RUN"))
      fprintf(stderr, "status %d\n%s%s\n", run.status, run.out.c_str(), run.err.c_str());
    // The second run meets the first one's image: out.bin exists now, as a
    // second run in the same folder would find it.
    InProcessRun json;
    run_in_memory(&json, files, {"--json", "r1", "list.txt", "cv.txt", "out.bin"});
    check_json_lines(json.out, run.status);
    if (!json.err.empty()) bad_json("text on stderr: " + json.err, json.out);
  }
  return 0;
}
