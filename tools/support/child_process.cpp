// What a child process is on both platforms: its start on a thread of its
// own and what is known of it.  How it is started, read and ended is in
// child_process_posix.cpp and child_process_win32.cpp.
#include "child_process.h"

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& directory,
                         LineListener on_line, std::function<void()> on_end) {
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  thread_ = std::thread(&ChildProcess::run, this, argv, directory, std::move(on_line),
                        std::move(on_end), &started);
  return result.get();
}

void ChildProcess::wait() {
  if (thread_.joinable()) thread_.join();
}

bool ChildProcess::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ >= 0 && !ended_;
}

long ChildProcess::pid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_;
}

int ChildProcess::status() {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

std::string ChildProcess::err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}
