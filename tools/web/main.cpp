// klangbau-web: the local page for a Klangbau project.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "web_server.h"

namespace fs = std::filesystem;

static const char USAGE[] =
    "Aufruf: klangbau-web [--port N] [--no-browser] [--projekt ORDNER] [--klangbau PFAD]\n"
    "                     [--klangbau-image PFAD] [--virtual-receiver PFAD]\n"
    "                     [--seite-weg SEKUNDEN]\n";

// 128 bits from the system's random source, as hex.
static std::string random_token() {
  std::ifstream source("/dev/urandom", std::ios::binary);
  unsigned char bytes[16] = {};
  source.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  if (!source) {
    fprintf(stderr, "keine Zufallszahlen\n");
    exit(1);
  }
  std::string token;
  char hex[3];
  for (unsigned char byte : bytes) {
    snprintf(hex, sizeof hex, "%02x", byte);
    token += hex;
  }
  return token;
}

// The programs sit beside this one when installed; in the build tree the
// tools are one or two folders away.
static std::string find_program(const char* name) {
  std::error_code error;
  fs::path here = fs::read_symlink("/proc/self/exe", error).parent_path();
  for (const fs::path& folder : {here, here.parent_path(), here.parent_path().parent_path(),
                                 here.parent_path() / "tools"}) {
    if (fs::exists(folder / name, error)) return (folder / name).string();
  }
  return name;
}

static void open_browser(const std::string& url) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

int main(int argc, char** argv) {
  WebSettings settings;
  settings.klangbau = find_program("klangbau");
  settings.klangbau_image = find_program("klangbau-image");
  settings.virtual_receiver = find_program("virtual_receiver");
  bool browser = true;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    bool has_value = i + 1 < argc;
    if (option == "--no-browser") {
      browser = false;
    } else if (option == "--port" && has_value) {
      settings.port = atoi(argv[++i]);
    } else if (option == "--projekt" && has_value) {
      settings.project = fs::absolute(argv[++i]).string();
    } else if (option == "--klangbau" && has_value) {
      settings.klangbau = argv[++i];
    } else if (option == "--klangbau-image" && has_value) {
      settings.klangbau_image = argv[++i];
    } else if (option == "--virtual-receiver" && has_value) {
      settings.virtual_receiver = argv[++i];
    } else if (option == "--seite-weg" && has_value) {
      settings.page_gone_seconds = atoi(argv[++i]);
    } else {
      fprintf(stderr, "%s", USAGE);
      return 2;
    }
  }
  settings.token = random_token();
  // Blocked before any thread starts, so that only the server's signal
  // waiter takes them; xdg-open's exit is not waited for.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGCHLD, SIG_DFL);
  return serve_page(settings, browser ? open_browser : nullptr);
}
