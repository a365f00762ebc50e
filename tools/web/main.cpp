// klangbau-web: the local page for a Klangbau project.
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "open_browser.h"
#include "options.h"
#include "random_token.h"
#include "server.h"
#include "web_text.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char KLANGBAU_NAME[] = "klangbau.exe";

fs::path this_program(const char*) {
  wchar_t path[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
  return fs::path(std::wstring(path, length));
}

PageServer* running_server = nullptr;

// Ctrl+C, closing the console window, logging off: the server stops, and
// its runs' children end with it.
BOOL WINAPI on_console_event(DWORD) {
  if (running_server) running_server->stop();
  return TRUE;
}
#else
const char KLANGBAU_NAME[] = "klangbau";

fs::path this_program(const char* argv0) {
  std::error_code error;
  fs::path path = fs::canonical("/proc/self/exe", error);
  return error ? fs::absolute(argv0) : path;
}
#endif

// klangbau sits beside this program when installed, and two folders up in
// the build tree (tools/web/).
std::string find_klangbau(const char* argv0) {
  std::error_code error;
  fs::path here = this_program(argv0).parent_path();
  for (const fs::path& folder : {here, here.parent_path().parent_path()})
    if (fs::exists(folder / KLANGBAU_NAME, error)) {
      std::u8string path = (folder / KLANGBAU_NAME).u8string();
      return std::string(path.begin(), path.end());
    }
  return KLANGBAU_NAME;
}

}  // namespace

int main(int argc, char** argv) {
  WebOptions options;
  options.klangbau = find_klangbau(argv[0]);
  std::string error;
  if (!parse_web_options(argc, argv, &options, &error)) {
    fprintf(stderr, "klangbau-web: %s\n%s", error.c_str(), WEB_USAGE);
    return 2;
  }
#ifndef _WIN32
  // Blocked before any thread starts, so that only the waiter below takes
  // them; the children unblock them again.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
#endif

  PageServer server(options, random_token());
  if (!server.listen(&error)) {
    fprintf(stderr, "klangbau-web: %s\n", error.c_str());
    return 1;
  }
  std::string url = server.url();
  if (!options.project.empty()) url += "&ordner=" + url_encoded(options.project);
  printf("%s\n", url.c_str());
  fflush(stdout);
  BrowserOpener browser;
  if (options.browser && !browser.open(url))
    fprintf(stderr, "klangbau-web: kein Browser geöffnet; die Adresse steht oben\n");

#ifdef _WIN32
  running_server = &server;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  server.run();
#else
  std::thread signal_waiter([&server, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  server.run();
  pthread_kill(signal_waiter.native_handle(), SIGUSR1);  // ends the waiter if still waiting
  signal_waiter.join();
#endif
  return 0;
}
