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
#include "sound/sound.h"

static const char BANNER[] = "Klangbau Version 7.3, 21.10.2015\n";
static const char USAGE[] = "Usage: klangbau COMx filelist cv-defaults\n";

static void print_help(RunState& run) {
  say(run.out, "%s", USAGE);
  say(run.out,
      "\n"
      "  klangbau [r|x]PORT filelist cv-defaults          programmiert den Empfänger\n"
      "  klangbau [r|x]PORT filelist cv-defaults image    schreibt das Image in eine Datei\n"
      "  klangbau filelist                                konvertiert ins 2015er-Format\n"
      "  klangbau --ports                                 listet die seriellen Ports\n"
      "\n"
      "PORT: die Nummer des COM-Ports (3 = COM3"
#ifndef _WIN32
      " = /dev/ttyS2"
#endif
      ")"
#ifndef _WIN32
      " oder der Pfad des Geräts (/dev/ttyUSB0)"
#endif
      ".\n"
      "  r davor: ohne Reset, x davor: 2 Sekunden Reset, sonst 10 Sekunden Reset.\n"
      "\n"
      "Direktiven der Fileliste: **4.Generation (Pflicht), **8MBit, **16MBit oder\n"
      "**32MBit (Pflicht), **Mega168, **XMega, **PAD-12, **nurCVs.\n"
      "Sounds: \"NN: datei.wav\", Serien 1000/2000/3000, AUTO-Blöcke.\n"
      "\n"
      "Die Exit-Statuswerte stehen in der README.\n");
}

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
    fail(STATUS_NOT_A_PORT, run.err, "kein gültiger Port: %s\n", argument);
}

// One port a line: the name the command line takes, then a stable or
// friendlier name where the system has one.  No port is opened.
static void print_ports(RunState& run) {
  for (const SerialPortEntry& port : list_serial_ports("")) {
    if (port.description.empty())
      say(run.out, "%s\n", port.name.c_str());
    else
      say(run.out, "%s\t%s\n", port.name.c_str(), port.description.c_str());
  }
}

static int programming_run(RunState& run, int arguments, char** argv) {
  parse_port_argument(run, argv[1]);
  run.list_path = argv[2];
  run.cv_path = argv[3];

  link_open(run);

  run.cv_file = open_or_exit(run.err, run.cv_path, "rb");
  create_staging(run);
  if (arguments == 4) {
    run.file_mode = true;
    run.output_path = argv[4];
    open_output_file(run);
  }
  run.file_list = open_or_exit(run.err, run.list_path, "rb");
  refuse_if_output(run.output_guard, run.err, run.file_list, run.list_path);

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

int run_klangbau(RunState& run, int argc, char** argv) {
  try {
    run.diagnostic = run.platform->env_present("ZT_HOME");
    say(run.out, "%s", BANNER);
    int arguments = argc - 1;
    if (arguments == 1) {
      if (strcmp(argv[1], "--help") == 0) {
        print_help(run);
        return 0;
      }
      if (strcmp(argv[1], "--version") == 0) return 0;
      if (strcmp(argv[1], "--ports") == 0) {
        print_ports(run);
        return 0;
      }
      convert_to_2015(run, argv[1]);
      return STATUS_CONVERSION_DONE;
    }
    // Five or more arguments are refused too: a mistyped output file must
    // never turn a file-mode run into programming the receiver.
    if (arguments < 3 || arguments > 4) fail(STATUS_USAGE, run.out, "%s", USAGE);
    int status = programming_run(run, arguments, argv);
    release_port(run);
    return status;
  } catch (const RunEnded& ended) {
    // The error exit: the message is out; the user gets to read it before
    // a console window closes.  Nothing of the run stays behind.
    fflush(run.out);
    fflush(run.err);
    run.platform->wait_for_key();
    discard_output_file(run);
    release_port(run);
    return ended.status;
  }
}
