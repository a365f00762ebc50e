// What a child process is on both platforms: its start on a thread of its
// own, its output as it is read, and what is known of it.  How it is
// started, read and ended is in child_process_posix.cpp and
// child_process_win32.cpp.
#include "child_process.h"

bool ChildProcess::start(const std::vector<std::string>& argv, const ChildOptions& options,
                         LineListener on_line, std::function<void()> on_end) {
  std::promise<bool> started;
  std::future<bool> result = started.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    own_group_ = options.own_group;
  }
  thread_ = std::thread(&ChildProcess::run, this, argv, options, std::move(on_line),
                        std::move(on_end), &started);
  return result.get();
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& directory,
                         LineListener on_line, std::function<void()> on_end) {
  ChildOptions options;
  options.directory = directory;
  return start(argv, options, std::move(on_line), std::move(on_end));
}

void ChildProcess::take_output(ChildOptions::Output mode, std::string* kept, std::string* pending,
                               const char* data, size_t size, const LineListener& on_line) {
  using Output = ChildOptions::Output;
  if (mode == Output::whole || mode == Output::last_4k) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept->append(data, size);
    if (mode == Output::last_4k && kept->size() > 4096) kept->erase(0, kept->size() - 4096);
    return;
  }
  if (mode != Output::lines) return;
  pending->append(data, size);
  for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
    std::string line = pending->substr(0, end);
    pending->erase(0, end + 1);
#ifdef _WIN32
    if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
    if (on_line) on_line(line);
  }
  // A last line without its line end comes when the stream ends.
  if (size == 0 && !pending->empty() && on_line) {
    on_line(*pending);
    pending->clear();
  }
}

int ChildProcess::wait() {
  if (thread_.joinable()) thread_.join();
  return status();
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

int ChildProcess::signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signal_;
}

std::string ChildProcess::out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ChildProcess::err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}
