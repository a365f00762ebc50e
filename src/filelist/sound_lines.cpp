#include <cstring>

#include "base/error_exit.h"
#include "filelist/filelist.h"
#include "base/text_line.h"
#include "sound/sound.h"

namespace {

// Where the three numbered series put their sounds.
struct Series {
  int first_number;      // 1000, 2000, 3000
  int mixed_status;      // refused after AUTO blocks with this status
};
const Series SERIES[3] = {{1000, STATUS_1000_AFTER_AUTO},
                            {2000, STATUS_2000_AFTER_AUTO},
                            {3000, STATUS_3000_AFTER_AUTO}};
const int SERIES_LENGTH = SLOT_BLOCK;  // numbers x000 to x131
const int SERIES_SLOT_STEP = 868;      // 1000 -> 132, 2000 -> 264, 3000 -> 396
const int LAST_SLOT = SLOT_COUNT - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The colon among the line's 3rd to 7th characters; -1 if none.  Only the
// line's own characters count, never what an earlier, longer line left in
// the buffer behind its end.
int colon_position(const char* line) {
  size_t length = strlen(line);
  for (size_t i = 2; i <= 6 && i < length; ++i)
    if (line[i] == ':') return static_cast<int>(i);
  return -1;
}

// The value of the leading digits; a value beyond any slot stops growing,
// so a long run of digits cannot overflow.
int leading_number(const char* line) {
  int number = 0;
  for (const char* p = line; is_digit(*p); ++p)
    if (number < 100000000) number = number * 10 + (*p - '0');
  return number;
}

// The series of a sound number, 1 to 3, or 0 for a plain number.
int series_of(int number) {
  for (int s = 0; s < 3; ++s)
    if (number >= SERIES[s].first_number &&
        number < SERIES[s].first_number + SERIES_LENGTH)
      return s + 1;
  return 0;
}

// Copies the row of slot `count` - 1 into slot `count` until `count` reaches
// `bound`.
void fill_up_to(RunState& run, int bound) {
  SlotTable& slots = run.slots;
  while (slots.count < bound) {
    int to = slots.count;
    // A fill from slot 0 has no sound before it: the slots stay unused.
    if (to > 0) {
      int from = to - 1;
      memcpy(slots.path[to], slots.path[from], PATH_ROW);
      slots.length[to] = slots.length[from];
      slots.offset[to] = slots.offset[from];
      slots.is22kHz[to] = slots.is22kHz[from];
      slots.list_line[to] = slots.list_line[from];
      if (slots.path[to][0] != '\0')
        run.events->slot_filled({to, slots.list_line[to], slots.path[to], slots.path[to],
                                 nullptr, 0, slots.length[to], slots.offset[to],
                                 slots.is22kHz[to] != 0, slots.is16Bit[from] != 0, from});
    }
    ++slots.count;
  }
}

// Moves the count into the series' slot block when it is still below it.
// The 1000 series starts without a fill; the later ones first repeat the
// last sound up to the block's second-to-last slot, so the block's last slot
// before the series stays unused.
void enter_series_block(RunState& run, int series) {
  int first_slot = series * SLOT_BLOCK;
  if (run.slots.count >= first_slot) return;
  if (series > 1) fill_up_to(run, first_slot - 1);
  run.slots.count = first_slot;
}

// The slot of a sound number; for a series number the gap before it is
// filled.
int slot_for_number(RunState& run, int number) {
  int series = series_of(number);
  if (series == 0) return number;
  run.autos.series_seen = true;
  if (run.autos.pass_state == 1)
    refuse_mixed_numbering(run, SERIES[series - 1].mixed_status);
  int slot = number - series * SERIES_SLOT_STEP;
  enter_series_block(run, series);
  fill_up_to(run, slot);
  return slot;
}

void fold_to_upper_case(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

}  // namespace

void refuse_mixed_numbering(RunState& run, int status) {
  refuse(*run.events, status, Stream::err,
         {FileRole::file_list, run.list_path, run.list_lines.line},
         "entweder nur Sounds > 1000 oder nur Sounds mit '+'-Kennung!\n");
}

void check_path_fits_row(RunState& run, const char* path, const char* line,
                         int list_line) {
  if (strncmp(path, "---", 3) == 0 || strlen(path) < PATH_ROW) return;
  refuse(*run.events, STATUS_PATH_TOO_LONG, Stream::err,
         {FileRole::file_list, run.list_path, list_line},
         "Pfad zu lang (höchstens %d Zeichen): %s\n", PATH_ROW - 1, line);
}


void handle_sound_line(RunState& run, char* line, int list_line) {
  const Concerning at_line = {FileRole::file_list, run.list_path, list_line};
  int colon = colon_position(line);
  if (colon < 0)
    refuse(*run.events, STATUS_NO_COLON, Stream::err, at_line,
           "ungültige Zeile (kein Doppelpunkt) %s\n", line);
  // The character after the colon is skipped, whatever it is.
  size_t length = strlen(line);
  size_t path_start = static_cast<size_t>(colon) + 2;
  char* path = line + (path_start < length ? path_start : length);

  int slot = slot_for_number(run, leading_number(line));
  SlotTable& slots = run.slots;
  if (slot != slots.count)
    refuse(*run.events, STATUS_SOUND_NUMBER, Stream::out, at_line,
           "ungültige Soundnummer: %s\n", line);
  if (slots.count >= slots.capacity)
    refuse(*run.events, STATUS_TOO_MANY_SLOTS, Stream::out, at_line, "zu viele Zeilen!\n");

  if (strncmp(path, "---", 3) == 0) {
    ++slots.count;  // the slot stays unused
    return;
  }
  check_path_fits_row(run, path, line, list_line);
  // The file is opened under the path as written; everything else uses the
  // upper-cased path, as on a file system that ignores letter case.
  char path_as_written[LINE_BUFFER];
  memcpy(path_as_written, path, strlen(path) + 1);
  fold_to_upper_case(path);
  slots.list_line[slots.count] = list_line;
  stage_sound_file(run, slots.count, path, path_as_written);
}

void read_sound_lines(RunState& run) {
  run.slots.count = 0;
  run.slots.capacity = run.options.directory_pages * SLOTS_PER_PAGE;
  run.autos.pass_state = 0;
  run.autos.series_seen = false;
  run.autos.auto_position = 1.5;
  run.autos.generated = 0;
  begin_staging(run);

  run.list_lines = LineCount{};
  while (read_text_line(run.file_list, run.line, LINE_BUFFER, &run.list_lines)) {
    strip_line_feeds(run.line);
    // Comments, blank lines and the directives are passed over.
    if (strlen(run.line) < 3 || run.line[0] == ';' || run.line[0] == '*')
      continue;
    if (strncmp(run.line, "AUTO", 4) == 0) {
      read_auto_block(run);
      continue;
    }
    if (!is_digit(run.line[0]))
      refuse(*run.events, STATUS_NOT_A_SOUND_LINE, Stream::err,
             {FileRole::file_list, run.list_path, run.list_lines.line},
             "ungültige Zeile: %s!\n", run.line);
    handle_sound_line(run, run.line, run.list_lines.line);
  }

  finish_auto_blocks(run);
  // Past the start of the 3000 series the last sound repeats to the end;
  // the last slot stays unused unless a line named it.
  if (run.slots.count > 3 * SLOT_BLOCK) fill_up_to(run, LAST_SLOT);
}
