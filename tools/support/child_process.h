// A child program whose stdout is read line by line while it runs.  It never
// outlives the server, however the server ends (a kill included): on Linux
// the child gets SIGKILL when the server dies and runs in a process group of
// its own, so that a cancel ends it with its children; on Windows it runs in
// a job object that ends it when the server's handle to the job closes.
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

  // False when the program could not be started.  `on_end` is called once
  // the child has ended and its output is read, on the reading thread.
  bool start(const std::vector<std::string>& argv, const std::string& directory,
             LineListener on_line, std::function<void()> on_end = nullptr);
  void cancel();  // Linux: SIGTERM to the group, SIGKILL after a short grace
  void wait();    // until the child has ended and its output is read
  bool running();
  long pid();     // -1 before the start
  int status();   // the exit status, 128 + signal when killed, -1 while running
  std::string err();  // the last of stderr, for a message when it fails to start

 private:
  void run(std::vector<std::string> argv, std::string directory, LineListener on_line,
           std::function<void()> on_end, std::promise<bool>* started);

  std::mutex mutex_;
  long pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string err_;
#ifdef _WIN32
  void* job_ = nullptr;  // the job object the child runs in
#endif
  // Forks, reads and waits: the child's parent is this thread, which lives
  // exactly as long as the child (the death signal follows the thread).
  std::thread thread_;
};
