// A child program whose stdout is read line by line while it runs.  It never
// outlives the server: on Linux it is killed when the server dies, however
// the server ends (SIGKILL included), and it runs in its own process group so
// that a cancel ends it with its children.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  // Called with each line of stdout (without its '\n'), on the reading
  // thread.
  using LineListener = std::function<void(const std::string& line)>;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // cancels and waits

  // False when the program could not be started.
  bool start(const std::vector<std::string>& argv, const std::string& directory,
             LineListener on_line);
  void cancel();  // SIGTERM to the group, SIGKILL after a short grace
  void wait();    // until the child has ended and its output is read
  bool running();
  long pid();     // -1 before the start
  int status();   // the exit status, 128 + signal when killed, -1 while running
  std::string err();  // the last of stderr, for a message when it fails to start

 private:
  void run(std::vector<std::string> argv, std::string directory, LineListener on_line,
           std::promise<bool>* started);

  std::mutex mutex_;
  long pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string err_;
  // Forks, reads and waits: the child's parent is this thread, which lives
  // exactly as long as the child (the death signal follows the thread).
  std::thread thread_;
};
