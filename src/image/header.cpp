#include <cstring>
#include <vector>

#include "base/error_exit.h"
#include "base/text_line.h"
#include "image/cv_number.h"
#include "image/image.h"

namespace {

// A CV named again keeps its place and takes the later value, as the header
// does.
void remember_cv(std::vector<CvValue>& set, int cv, int value) {
  for (CvValue& known : set)
    if (known.cv == cv) {
      known.value = value;
      return;
    }
  set.push_back({cv, value});
}

}  // namespace

void read_cv_defaults(RunState& run) {
  memset(run.image.header, 0xFF, sizeof run.image.header);
  run.cv_lines = LineCount{};
  std::vector<CvValue> set;  // for the report, in the file's order
  while (read_text_line(run.cv_file, run.line, LINE_BUFFER, &run.cv_lines)) {
    strip_line_feeds(run.line);
    char* equals = strchr(run.line, '=');
    if (!equals) continue;

    // The CV number's text ends at the equals sign.
    *equals = '\0';
    uint32_t cv = 0;
    bool cv_read = read_i_conversion(run.line, &cv);
    *equals = '=';
    uint32_t value = 0;
    bool value_read = read_i_conversion(equals + 1, &value);

    // A side without a number is refused like a number out of range: it
    // must never set some CV nor vanish unnoticed.
    const Concerning at_line = {FileRole::cv_file, run.cv_path, run.cv_lines.line};
    if (!cv_read || cv < 1 || cv > 256)
      refuse(*run.events, STATUS_CV_NUMBER, Stream::out, at_line,
             "ungültige Zeile %s in %s: CV > 256 oder CV < 1\n", run.line, run.cv_path);
    if (!value_read || value > 255)
      refuse(*run.events, STATUS_CV_VALUE, Stream::out, at_line,
             "ungültige Zeile %s in %s: WERT > 255\n", run.line, run.cv_path);
    run.image.header[cv - 1] = static_cast<uint8_t>(value);
    remember_cv(set, static_cast<int>(cv), static_cast<int>(value));
  }
  fclose(run.cv_file);
  run.cv_file = nullptr;
  run.events->cv_defaults(set);
}

uint32_t flash_address(uint32_t image_offset) {
  return image_offset / PAGE_SIZE * 512 + image_offset % PAGE_SIZE;
}
