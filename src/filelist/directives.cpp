/*
 * Reads the whole file list once, before any other pass, and turns its directive lines into
 * ListOptions. Each line is compared by prefix against the DIRECTIVES table, and the first match
 * is applied; every AUTO line adds one to auto_anzahl. Afterwards the 4th-generation directive and
 * a flash size are required, the file is rewound for the next pass, and the options are reported
 * through the events.
 */
#include <cstring>

#include "base/error_exit.h"
#include "filelist/filelist.h"
#include "base/text_line.h"

namespace {

enum class Directive {
  flash_16mbit, flash_32mbit, mega_168, xmega, flash_8mbit, pad_to_12,
  generation4, cv_only, auto_line,
};

struct DirectiveText {
  const char* text;
  // Only this many leading characters are compared, so "**XMega" with 5 matches any line starting
  // "**XMe".
  size_t compared;  // leading characters that must match
  Directive directive;
};

// Tried in this order; the first match decides.
const DirectiveText DIRECTIVES[] = {
    {"**16MBit", 8, Directive::flash_16mbit},
    {"**32MBit", 8, Directive::flash_32mbit},
    {"**Mega168", 9, Directive::mega_168},
    {"**XMega", 5, Directive::xmega},
    {"**8MBit", 7, Directive::flash_8mbit},
    {"**PAD-12", 8, Directive::pad_to_12},
    {"**4.Generation", 14, Directive::generation4},
    {"**nurCVs", 8, Directive::cv_only},
    {"AUTO", 4, Directive::auto_line},
};

void apply(RunState& run, Directive directive) {
  ListOptions& options = run.options;
  switch (directive) {
    case Directive::flash_16mbit: options.flash_size = 0x210000; break;
    case Directive::flash_32mbit: options.flash_size = 0x420000; break;
    case Directive::mega_168: options.mega_168 = 1; break;
    case Directive::xmega: options.xmega = 1; break;
    case Directive::flash_8mbit: options.flash_size = 0x108000; break;
    case Directive::pad_to_12: options.pad_to_12 = 1; break;
    case Directive::generation4:
      options.generation4 = 1;
      // The 4th-generation directive sets the directory page count as well as its flag.
      options.directory_pages = 16;
      break;
    case Directive::cv_only: options.cv_only = 1; break;
    case Directive::auto_line:
      // The check runs before the increment, so auto_anzahl never goes past AUTO_STEPS; the AUTO
      // line that would make it AUTO_STEPS+1 is refused.
      if (options.auto_anzahl == AUTO_STEPS)
        refuse(*run.events, STATUS_TOO_MANY_AUTO_LINES, Stream::err,
               {FileRole::file_list, run.list_path, run.list_lines.line},
               "zu viele AUTO-Bloecke!\n");
      ++options.auto_anzahl;
      break;
  }
}

}  // namespace

void read_directives(RunState& run) {
  run.options = ListOptions{};
  run.list_lines = LineCount{};
  while (read_text_line(run.file_list, run.line, LINE_BUFFER, &run.list_lines)) {
    for (const DirectiveText& d : DIRECTIVES) {
      // A line that matches no entry is skipped here.
      if (strncmp(run.line, d.text, d.compared) == 0) {
        apply(run, d.directive);
        break;
      }
    }
  }
  const Concerning list = {FileRole::file_list, run.list_path};
  if (!run.options.generation4)
    refuse(*run.events, STATUS_NOT_GENERATION_4, Stream::err, list,
           "nur Empfaenger der 4. Generation unterstuetzt!\n");
  if (run.options.flash_size == 0)
    refuse(*run.events, STATUS_NO_FLASH_SIZE, Stream::err, list,
           "keine FLASHSIZE angegeben!\n");
  // Rewinding lets the next pass read from the first line again.
  rewind(run.file_list);
  const ListOptions& o = run.options;
  run.events->directives({o.flash_size, o.mega_168, o.xmega, o.pad_to_12, o.generation4,
                          o.cv_only, o.auto_anzahl});
}
