#include "driver/run.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "convert/convert.h"
#include "driver/output_file.h"
#include "base/error_exit.h"
#include "image/image.h"
#include "link/link.h"
#include "platform/ports.h"
#include "report/json_renderer.h"
#include "sound/sound.h"

static const char USAGE[] = "Usage: klangbau COMx filelist cv-defaults\n";

// The number of a port written as 3 or COM3 (any letter case); 0 when the
// text is no such number.  A device's path gives 0 too.
static int port_number_of(const char* text) {
  if ((text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' && (text[2] | 0x20) == 'm')
    text += 3;
  if (*text == '\0') return 0;
  int number = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9' || number > (INT_MAX - 9) / 10) return 0;
    number = number * 10 + (*text - '0');
  }
  return number;
}

// Whether the port text names a device by its path, which only POSIX
// systems offer.
static bool is_device_path(const char* text) {
#ifdef _WIN32
  (void)text;
  return false;
#else
  return text[0] == '/';
#endif
}

// Reads the reset letter and the port from the first argument.  A port that
// is neither a number from 1 up nor a device's path is refused before
// anything is opened.
static void parse_port_argument(RunState& run, const char* argument) {
  run.reset_mode = ResetMode::long_reset;
  run.port_text = argument;
  if (argument[0] == 'r') {
    run.reset_mode = ResetMode::none;
    run.port_text = argument + 1;
  } else if (argument[0] == 'x') {
    run.reset_mode = ResetMode::short_reset;
    run.port_text = argument + 1;
  }
  run.port_number = port_number_of(run.port_text);
  if (run.port_number < 1 && !is_device_path(run.port_text))
    refuse(*run.events, STATUS_NOT_A_PORT, Stream::err, {FileRole::port, argument},
           "kein gültiger Port: %s\n", argument);
}

// One port a line: the name the command line takes, then a stable or
// friendlier name where the system has one.  No port is opened.
static void print_ports(RunState& run) {
  for (const SerialPortEntry& port : list_serial_ports(""))
    run.events->serial_port(port.name.c_str(), port.description.c_str());
}

// Opens the project's files in their fixed order; with `output_path` the
// image goes into that file.
static void open_project_files(RunState& run, const char* output_path) {
  run.cv_file = open_input_or_exit(*run.platform, *run.events, FileRole::cv_file, run.cv_path);
  create_staging(run);
  if (output_path) {
    run.file_mode = true;
    run.output_path = output_path;
    open_output_file(run);
  }
  run.file_list =
      open_input_or_exit(*run.platform, *run.events, FileRole::file_list, run.list_path);
  refuse_if_output(run.output_guard, *run.events, run.file_list, run.list_path);
}

static int programming_run(RunState& run, int arguments, char** argv) {
  parse_port_argument(run, argv[1]);
  run.list_path = argv[2];
  run.cv_path = argv[3];

  link_open(run);
  open_project_files(run, arguments == 4 ? argv[4] : nullptr);
  read_project(run);

  if (!run.file_mode) {
    if (run.reset_mode != ResetMode::none) reset_receiver(run, run.reset_mode);
    wake_receiver(run);
  }

  transmit_image(run);

  if (run.file_mode) {
    commit_output_file(run);
    return STATUS_FILE_MODE_DONE;
  }
  return link_finish(run);
}

// --check: the whole project read and its image made as a file-mode run
// makes it, without any port; the image file is written only when named.
static int check_run(RunState& run, int arguments, char** argv) {
  run.file_mode = true;
  run.list_path = argv[2];
  run.cv_path = argv[3];
  open_project_files(run, arguments == 4 ? argv[4] : nullptr);
  read_project(run);
  transmit_image(run);
  if (run.output_path) commit_output_file(run);
  return STATUS_CHECK_PASSED;
}

// The run of the arguments after --json: argv[1] is the first.
static int run_arguments(RunState& run, int arguments, char** argv) {
  try {
    run.diagnostic = run.platform->env_present("ZT_HOME");
    run.events->banner();
    if (arguments == 1) {
      if (strcmp(argv[1], "--help") == 0) {
        run.events->help(USAGE);
        return 0;
      }
      if (strcmp(argv[1], "--version") == 0) return 0;
      if (strcmp(argv[1], "--ports") == 0) {
        print_ports(run);
        return 0;
      }
    }
    bool check = arguments >= 1 && strcmp(argv[1], "--check") == 0;
    if (arguments == 1 && !check) {
      convert_to_2015(run, argv[1]);
      return STATUS_CONVERSION_DONE;
    }
    // Five or more arguments are refused too: a mistyped output file must
    // never turn a file-mode run into programming the receiver.
    if (arguments < 3 || arguments > 4)
      refuse(*run.events, STATUS_USAGE, Stream::out, {}, "%s", USAGE);
    int status = check ? check_run(run, arguments, argv) : programming_run(run, arguments, argv);
    release_port(run);
    return status;
  } catch (const RunEnded& ended) {
    // The error exit: the message is out; the user gets to read it before
    // a console window closes.  Nothing of the run stays behind.
    fflush(run.out);
    fflush(run.err);
    if (run.key_wait) run.platform->wait_for_key();
    discard_output_file(run);
    release_port(run);
    return ended.status;
  }
}

int run_klangbau(RunState& run, int argc, char** argv) {
  // --json: the events as JSON Lines on stdout, and nothing else there; no
  // person reads them, so no key is waited for.
  JsonRenderer json(&run);
  bool as_json = argc > 1 && strcmp(argv[1], "--json") == 0;
  if (as_json) {
    run.events = &json;
    run.key_wait = false;
  }
  int skipped = as_json ? 1 : 0;
  int status = run_arguments(run, argc - 1 - skipped, argv + skipped);
  close_run_files(run);
  run.events->ended(status);
  run.events = &run.console;
  return status;
}
