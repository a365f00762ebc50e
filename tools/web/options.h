// klangbau-web's command line.
#pragma once

#include <string>

struct WebOptions {
  std::string klangbau;         // the program that writes and programs (UTF-8)
  int port = 0;                 // 0: a free one
  bool browser = true;          // open the page in the user's browser
  std::string project;          // a folder the page opens at once; may be empty
  // A tab whose WebSocket has been closed this long is gone: its runs end.
  // A reload comes back well within it and finds its runs still going.
  int tab_gone_seconds = 10;
  int check_seconds = 120;      // a check that takes longer is ended
};

extern const char WEB_USAGE[];

// Reads argv into *options (whose defaults stay where an option is not
// given).  False with *error set for an unknown option, a missing value or
// a value out of range: a bad value is refused at start, never taken as 0.
bool parse_web_options(int argc, const char* const* argv, WebOptions* options,
                       std::string* error);
