// A test double of `klangbau --json` for the page's tests: it does what the
// file list (its third argument, as klangbau gets it from the page) says,
// one command a line, so that a test can make a run that is slow, hangs,
// ignores SIGTERM or ends in any way, and see what the server makes of it.
//
//   event {"event":...}   writes the object as one line on stdout
//   pages N MS            N page events, MS milliseconds apart
//   sleep MS
//   ignore-term           SIGTERM is ignored from here on
//   hang                  waits for ever
//   exit N
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 4) return 9;
  std::ifstream script(argv[3]);
  for (std::string line; std::getline(script, line);) {
    std::string command = line.substr(0, line.find(' '));
    std::string rest = line.size() > command.size() ? line.substr(command.size() + 1) : "";
    if (command == "event") {
      printf("%s\n", rest.c_str());
      fflush(stdout);
    } else if (command == "pages") {
      int count = std::stoi(rest);
      int pause = std::stoi(rest.substr(rest.find(' ') + 1));
      for (int page = 1; page <= count; ++page) {
        printf("{\"event\":\"pages\",\"page\":%d,\"sent\":%d,\"of\":%d,\"bytes\":%d}\n", page, page,
               count, 300 + page * 260);
        fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      }
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest)));
    } else if (command == "ignore-term") {
      signal(SIGTERM, SIG_IGN);
    } else if (command == "hang") {
      for (;;) pause();
    } else if (command == "exit") {
      return std::stoi(rest);
    }
  }
  return 0;
}
