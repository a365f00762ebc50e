#include <cstdlib>
#include <cstring>

#include "base/error_exit.h"
#include "filelist/filelist.h"
#include "base/path_row.h"
#include "base/text_line.h"

namespace {

// A block cut short by the end of the file is refused (STATUS_AUTO_CUT_SHORT)
// rather than filled with whatever the line buffer still holds.

// The Fahrstufe of an AUTO line: its number, or for an AUTO line without one
// the next automatic position.  The automatic positions spread auto_anzahl
// blocks evenly over the 126 steps.
long fahrstufe_of(RunState& run, const char* auto_line) {
  long step = strtol(auto_line + 4, nullptr, 10);
  if (step != 0) return step;
  AutoTable& autos = run.autos;
  step = static_cast<long>(autos.auto_position);
  autos.auto_position += 126.0 / run.options.auto_anzahl;
  return step;
}

// Reads the next line of the block, a path, into the line buffer; returns
// its line number.  A block cut short is refused at its AUTO line.
int read_block_line(RunState& run, const char* auto_line, int auto_line_number) {
  if (!read_text_line(run.file_list, run.line, LINE_BUFFER, &run.list_lines))
    refuse(*run.events, STATUS_AUTO_CUT_SHORT, Stream::err,
           {FileRole::file_list, run.list_path, auto_line_number},
           "unvollständiger AUTO-Block: %s\n"
           "Die Fileliste endet vor den drei Zeilen des Blocks!\n",
           auto_line);
  strip_line_feeds(run.line);
  check_path_fits_row(run, run.line, run.line, run.list_lines.line);
  return run.list_lines.line;
}

void generate_series(RunState& run, int pass_state, int first_number,
                     const char* format, const char (*rows)[PATH_ROW],
                     const int* row_lines) {
  AutoTable& autos = run.autos;
  autos.pass_state = pass_state;
  for (autos.generated = 0; autos.generated < AUTO_ROWS; ++autos.generated) {
    int k = autos.generated;
    snprintf(run.line, LINE_BUFFER, format, first_number + k, rows[k]);
    handle_sound_line(run, run.line, row_lines[k]);
  }
}

}  // namespace

void read_auto_block(RunState& run) {
  AutoTable& autos = run.autos;
  autos.pass_state = 1;
  if (autos.series_seen) refuse_mixed_numbering(run, STATUS_AUTO_AFTER_SERIES);

  // The block lines overwrite the line buffer; messages quote the AUTO line.
  char auto_line[LINE_BUFFER];
  memcpy(auto_line, run.line, strlen(run.line) + 1);
  int auto_line_number = run.list_lines.line;

  long step = fahrstufe_of(run, auto_line);
  if (step < 1 || step > AUTO_STEPS)
    refuse(*run.events, STATUS_STEP_RANGE, Stream::err,
           {FileRole::file_list, run.list_path, auto_line_number},
           "ungültige Zeile%s\nFahrstufe nicht im Bereich 1 bis %d\n", auto_line,
           AUTO_STEPS);
  int row = static_cast<int>(step) - 1;

  // Block lines are taken as they are: no skipping, no test, no case folding.
  autos.first_line[row] = read_block_line(run, auto_line, auto_line_number);
  autos.step_given[row] = 1;
  store_path_row(autos.first_path[row], run.line);

  autos.second_line[row] = read_block_line(run, auto_line, auto_line_number);
  store_path_row(autos.second_path[row], run.line);

  // The third sounds are kept one step lower: Fahrstufe s in row s-2.
  // Fahrstufen 1 and 2 share row 0, and the later block wins.
  int third_line = read_block_line(run, auto_line, auto_line_number);
  int third_row = row == 0 ? 0 : row - 1;
  autos.third_line[third_row] = third_line;
  autos.third_given[third_row] = 1;
  store_path_row(autos.third_path[third_row], run.line);
}

void finish_auto_blocks(RunState& run) {
  AutoTable& autos = run.autos;
  if (autos.pass_state == 0) return;
  if (autos.second_path[0][0] == '\0')
    refuse(*run.events, STATUS_NO_STEP_ONE, Stream::err, {FileRole::file_list, run.list_path},
           "AUTO-Sounds müssen bei Fahrstufe 1 beginnen!\n");

  // A step without a sound of its own takes the second sound of its own
  // block or, without one, of the nearest block below it.
  for (int k = 1; k < AUTO_ROWS; ++k) {
    if (autos.second_path[k][0] == '\0') {
      memcpy(autos.second_path[k], autos.second_path[k - 1], PATH_ROW);
      autos.second_line[k] = autos.second_line[k - 1];
    }
    if (autos.first_path[k][0] == '\0') {
      memcpy(autos.first_path[k], autos.second_path[k], PATH_ROW);
      autos.first_line[k] = autos.second_line[k];
    }
    if (autos.third_path[k][0] == '\0') {
      memcpy(autos.third_path[k], autos.second_path[k], PATH_ROW);
      autos.third_line[k] = autos.second_line[k];
    }
  }

  generate_series(run, 2, 1000, "%4d: %s", autos.first_path, autos.first_line);
  generate_series(run, 3, 2000, "%4d: %s", autos.second_path, autos.second_line);
  generate_series(run, 4, 3000, "%4.4d: %s", autos.third_path, autos.third_line);
}
