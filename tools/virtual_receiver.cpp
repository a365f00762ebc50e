// A receiver on a pseudo-terminal, for programming without hardware.
//
//   virtual_receiver [--flash 8|16|32] [--save FILE] [--timeout S]
//                    [--baud N] [--json] [-- PROGRAM ARG... ]
//
// Opens a pseudo-terminal and prints the path of its device side.  With a
// command, every "{port}" in its arguments becomes that path; the command
// runs, and when it has ended the receiver reports what it got.  Without a
// command it waits for a programmer to send a whole image.  Exit status: 0
// for a whole and correct image, 1 for a refused one, 2 for a usage error.
// With --baud it takes the bytes no faster than a line of N baud carries
// them, with the start, data, parity and stop bits that the port is set to,
// and reports the line's time and the programming time.  With --json it
// gives the same values as JSON Lines (inspect/image_json.h) on stdout, and
// the programmer's stdout goes to stderr so that nothing else is on it.
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pseudo_terminal.h"
#include "receiver_decode.h"

namespace {

struct Options {
  uint32_t flash_size = 0x420000;
  const char* save_path = nullptr;
  int timeout_seconds = 600;
  int baud = 0;  // 0: bytes are taken as fast as they come
  bool json = false;
  std::vector<std::string> command;
};

int usage() {
  fprintf(stderr,
          "usage: virtual_receiver [--flash 8|16|32] [--save FILE] [--timeout S]"
          " [--baud N] [--json] [-- PROGRAM ARG...]\n"
          "  \"{port}\" in the arguments of PROGRAM stands for the receiver's port.\n");
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      for (++i; i < argc; ++i) o->command.push_back(argv[i]);
      return !o->command.empty();
    }
    if (a == "--json") {
      o->json = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    if (a == "--flash") {
      std::string mbit = argv[++i];
      if (mbit == "8") o->flash_size = 0x108000;
      else if (mbit == "16") o->flash_size = 0x210000;
      else if (mbit == "32") o->flash_size = 0x420000;
      else return false;
    } else if (a == "--save") {
      o->save_path = argv[++i];
    } else if (a == "--timeout") {
      o->timeout_seconds = atoi(argv[++i]);
    } else if (a == "--baud") {
      o->baud = atoi(argv[++i]);
      if (o->baud <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

void read_available(int master, std::vector<uint8_t>* stream,
                    std::chrono::steady_clock::time_point* last_byte) {
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return;
    stream->insert(stream->end(), buffer, buffer + n);
    *last_byte = std::chrono::steady_clock::now();
  }
}

using Clock = std::chrono::steady_clock;

// The simulated line: when it has carried the bytes taken so far.
struct Line {
  Clock::time_point free_at;
  bool idle = true;  // nothing was waiting when the line last became free
  size_t bytes = 0;
  double seconds = 0;  // the line's time for all bytes taken
};

// One step of a receiver at `baud`: waits while the line still carries the
// bytes taken so far, then takes the next few.  False when none was waiting
// or came.
bool read_at_line_rate(const PseudoTerminal& terminal, int baud, Line* line,
                       std::vector<uint8_t>* stream, Clock::time_point* last_byte) {
  auto now = Clock::now();
  if (now < line->free_at) {
    std::this_thread::sleep_until(std::min(line->free_at, now + std::chrono::milliseconds(50)));
    return true;
  }
  uint8_t buffer[32];  // under 10 ms of the line at 38400 baud
  ssize_t n = read(terminal.master(), buffer, sizeof buffer);
  if (n <= 0) {
    struct pollfd fd = {terminal.master(), POLLIN, 0};
    line->idle = true;
    // Bytes that arrive during the wait are taken in the next step, on the
    // line: a programmer that ends meanwhile must not leave them uncounted.
    return poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN);
  }
  double seconds = static_cast<double>(n) * terminal.bits_per_byte() / baud;
  // A busy line goes on from where it was; an idle one starts now.
  auto start = line->idle ? now : line->free_at;
  line->free_at = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
  line->idle = false;
  line->bytes += static_cast<size_t>(n);
  line->seconds += seconds;
  stream->insert(stream->end(), buffer, buffer + n);
  *last_byte = now;
  return true;
}

// Whether --json is among the receiver's own arguments, for a reader of the
// JSON to learn of a wrong call too.
bool json_asked(int argc, char** argv) {
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (strcmp(argv[i], "--json") == 0) return true;
  return false;
}

Json error_event(const std::string& message) {
  Json error = json_event("error");
  error["message"] = utf8_text(message);
  return error;
}

// Starts the programmer in the foreground of the receiver's terminal, as a
// shell would: it reads the receiver's stdin, and a key that interrupts the
// receiver interrupts it too.
bool start(const std::vector<std::string>& command, const std::string& port,
           bool stdout_to_stderr, ChildProcess* child) {
  std::vector<std::string> args;
  for (std::string arg : command) {
    for (size_t at; (at = arg.find("{port}")) != std::string::npos;)
      arg.replace(at, 6, port);
    args.push_back(arg);
  }
  ChildOptions options;
  options.search_path = true;
  options.own_group = false;
  options.input = ChildOptions::Input::inherit;
  options.out = stdout_to_stderr ? ChildOptions::Output::to_stderr : ChildOptions::Output::inherit;
  options.err = ChildOptions::Output::inherit;
  return child->start(args, options);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  JsonLines json(stdout);
  if (!parse(argc, argv, &options)) {
    int status = usage();
    if (!json_asked(argc, argv)) return status;
    json.emit(error_event("falscher Aufruf"));
    return json.end(status);
  }

  std::unique_ptr<PseudoTerminal> terminal;
  try {
    terminal = std::make_unique<PseudoTerminal>();
  } catch (const std::runtime_error& error) {
    fprintf(stderr, "virtual_receiver: pseudo-terminal: %s\n", error.what());
    if (!options.json) return 2;
    json.emit(error_event(std::string("Pseudo-Terminal: ") + error.what()));
    return json.end(2);
  }
  int master = terminal->master();
  const std::string& port = terminal->slave_path();

  if (options.json) {
    Json event = json_event("port");
    event["path"] = utf8_text(port);
    json.emit(event);
  } else {
    printf("Virtueller Empfänger an %s\n", port.c_str());
    fflush(stdout);
  }

  std::vector<uint8_t> stream;
  auto started = std::chrono::steady_clock::now();
  auto last_byte = started;
  auto ended = started;
  Line line;
  ChildProcess child;
  bool has_child = !options.command.empty();
  if (has_child && !start(options.command, port, options.json, &child)) {
    fprintf(stderr, "virtual_receiver: %s: nicht gestartet\n", options.command[0].c_str());
    has_child = false;
  }
  bool child_ended = false;
  for (;;) {
    bool taking = false;
    if (options.baud) {
      taking = read_at_line_rate(*terminal, options.baud, &line, &stream, &last_byte);
    } else {
      struct pollfd fd = {master, POLLIN, 0};
      poll(&fd, 1, 50);
      read_available(master, &stream, &last_byte);
    }
    auto now = std::chrono::steady_clock::now();
    if (has_child) {
      if (!child_ended && !child.running()) {
        child_ended = true;
        ended = now;
      }
      // At a line rate the programmer may end before its last bytes are in.
      if (child_ended && !taking) break;
    } else if (!stream.empty() && now - last_byte > std::chrono::milliseconds(1500) &&
               decode_stream(stream, options.flash_size).complete) {
      break;
    }
    if (now - started > std::chrono::seconds(options.timeout_seconds)) {
      fprintf(stderr, "virtual_receiver: Zeit abgelaufen\n");
      if (options.json) {
        Json event = json_event("timeout");
        event["seconds"] = options.timeout_seconds;
        json.emit(event);
      }
      child.kill();
      break;
    }
  }
  read_available(master, &stream, &last_byte);

  // A programmer killed at the timeout has not been waited for yet.
  int child_status = has_child ? child.wait() : 0;
  int child_signal = has_child ? child.signal() : 0;
  if (has_child && options.json) {
    Json event = json_event("programmer");
    event["status"] = child_signal ? Json() : Json(child_status);
    event["signal"] = child_signal ? Json(child_signal) : Json();
    json.emit(event);
  } else if (has_child) {
    if (!child_signal)
      printf("\nProgrammierer beendet mit Status %d\n", child_status);
    else
      printf("\nProgrammierer abgebrochen (Signal %d)\n", child_signal);
  }
  ReceivedStream received = decode_stream(stream, options.flash_size);
  if (options.json)
    json.emit(received_json(received));
  else
    printf("%s", format_report(received).c_str());
  if (options.baud) {
    // From the programmer's start until it has ended and the line is quiet.
    auto quiet = std::max(ended, line.free_at);
    double programming_seconds = std::chrono::duration<double>(quiet - started).count();
    if (options.json) {
      Json event = json_event("line");
      event["baud"] = options.baud;
      event["bytes"] = line.bytes;
      event["seconds"] = line.seconds;
      event["programming_seconds"] = programming_seconds;
      json.emit(event);
    } else {
      printf("Leitung: %zu Bytes, %.3f s bei %d Baud; Programmierzeit %.3f s\n", line.bytes,
             line.seconds, options.baud, programming_seconds);
    }
  }

  int status = received.accepted ? 0 : 1;
  if (received.accepted && options.save_path) {
    // The layout of an image file written by the programmer: the image,
    // then its checksum's two bytes.
    FILE* out = fopen(options.save_path, "wb");
    bool ok = out && fwrite(received.image.data(), 1, received.image.size(), out) ==
                         received.image.size();
    ok = ok && fputc(received.checksum_received & 0xFF, out) != EOF &&
         fputc(received.checksum_received >> 8, out) != EOF;
    if (out && fclose(out) != 0) ok = false;
    int error = errno;
    if (!ok) {
      perror(options.save_path);
      status = 2;
    }
    if (options.json) {
      Json event = json_event(ok ? "saved" : "error");
      event["path"] = utf8_text(options.save_path);
      if (!ok) event["message"] = utf8_text(strerror(error));
      json.emit(event);
    }
  }
  return options.json ? json.end(status) : status;
}
