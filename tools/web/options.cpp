/*
 * Reads klangbau-web's arguments into a WebOptions one at a time. The numeric options come from a
 * table of name, target field and inclusive range, and whole_number checks each of them.
 * --no-browser takes no value, while --projekt and --klangbau take theirs as text. The first bad
 * argument stops the parse and sets a German message in *error, and any fields that earlier
 * options set stay changed.
 */
#include "options.h"

#include <charconv>
#include <filesystem>

const char WEB_USAGE[] =
    "Aufruf: klangbau-web [--port N] [--no-browser] [--projekt ORDNER] [--klangbau PFAD]\n"
    "                     [--seite-weg SEKUNDEN] [--pruefzeit SEKUNDEN]\n";

namespace {

// A whole decimal number in [low, high], nothing else.
bool whole_number(const std::string& text, int low, int high, int* value) {
  int number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be consumed, so "5s", "1e3" and " 4" are refused. A leading minus does
  // parse, which leaves the range check to refuse "-1".
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

}  // namespace

bool parse_web_options(int argc, const char* const* argv, WebOptions* options,
                       std::string* error) {
  struct Number {
    const char* name;
    int* value;
    int low, high;
  };
  const Number numbers[] = {
      {"--port", &options->port, 1, 65535},
      {"--seite-weg", &options->tab_gone_seconds, 1, 3600},
      {"--pruefzeit", &options->check_seconds, 1, 3600},
  };
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--no-browser") {
      options->browser = false;
      continue;
    }
    // Every option except --no-browser takes a value, so a final argument with nothing after it is
    // refused here, before its name is looked up.
    if (i + 1 >= argc) {
      *error = "unbekannte Option oder Wert fehlt: " + option;
      return false;
    }
    std::string value = argv[++i];
    bool known = false;
    for (const Number& number : numbers) {
      if (option != number.name) continue;
      known = true;
      // For example, "--port 70000" parses as a number but is above 65535, so it is refused.
      if (!whole_number(value, number.low, number.high, number.value)) {
        *error = option + " braucht eine ganze Zahl von " + std::to_string(number.low) +
                 " bis " + std::to_string(number.high) + ", nicht \"" + value + "\"";
        return false;
      }
    }
    if (known) continue;
    if (option == "--projekt") {
      // A relative folder is made absolute against the current working directory at parse time.
      options->project = std::filesystem::absolute(value).string();
    } else if (option == "--klangbau") {
      options->klangbau = value;
    } else {
      *error = "unbekannte Option: " + option;
      return false;
    }
  }
  return true;
}
