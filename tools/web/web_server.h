// The local page: a project folder, its checks, image and programming runs,
// each done by the real klangbau as a child process.
#pragma once

#include <string>

struct WebSettings {
  std::string klangbau;          // paths of the programs run as children
  std::string klangbau_image;
  std::string virtual_receiver;
  std::string token;             // every request must carry it
  int port = 0;                  // 0: a free one
  std::string project;           // a folder the page opens at once; may be empty
  // A programming run whose page has not asked for its progress this long
  // is cancelled: the page is gone (closed without a word, browser killed).
  // A page asks at least every two seconds while it follows a run.
  int page_gone_seconds = 60;
};

// Serves until SIGINT or SIGTERM.  Prints the page's URL as the first line
// on stdout once it listens; `on_listening` gets that URL (to open a
// browser).  Returns the process exit status.
int serve_page(const WebSettings& settings, void (*on_listening)(const std::string& url));

// The page itself, German like the program.
extern const char* const PAGE_HTML;
