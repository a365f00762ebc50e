// Every child process of the tests, the virtual receiver and the page is
// started here.  A child never outlives its starter, however that ends (a
// kill included): on Linux it gets SIGKILL when the starter's thread dies,
// and by default runs in a process group of its own, so that a cancel ends
// it with its children; on Windows it runs in a job object that ends it
// when the starter's handle to the job closes.  It is always waited for: no
// zombie is left.  On Linux it gets stdin, stdout and stderr and no other
// descriptor of the starter; on Windows only handles made inheritable.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a child reads, where its output goes, and where and with which
// environment it runs.  The defaults are those of a run of the page.
struct ChildOptions {
  std::string directory;                // empty: the starter's own
  std::vector<std::string> set_env;     // "NAME=value", over the starter's environment
  std::vector<std::string> unset_env;   // names taken out of it
  bool search_path = false;             // a program named without a folder is looked up on PATH

  enum class Input {
    null,      // /dev/null (NUL)
    terminal,  // the terminal device at `terminal`, which does not become the
               // child's controlling terminal (Linux only)
    inherit,   // the starter's stdin
  };
  Input input = Input::null;
  std::string terminal;

  enum class Output {
    lines,      // read, and each line (without its line end) given to on_line
    whole,      // read and kept whole: out() or err()
    last_4k,    // read and its last 4 KiB kept, for a message when a run fails
    inherit,    // the starter's own stream
    discard,    // /dev/null (NUL)
    to_stderr,  // the starter's stderr, for stdout that must keep off the starter's stdout
  };
  Output out = Output::lines;
  Output err = Output::last_4k;

  // Linux: a process group of its own.  Off for a child that must stay in the
  // foreground of the starter's terminal: it reads the terminal, and a key
  // that interrupts the starter interrupts it too.
  bool own_group = true;
#ifndef _WIN32
  // Called in the child just before the program is run, e.g. to set a
  // resource limit or to become another user.  Only async-signal-safe calls.
  void (*before_exec)() = nullptr;
#endif
};

class ChildProcess {
 public:
  // Called with each line of a stream read as lines, on the reading thread.
  using LineListener = std::function<void(const std::string& line)>;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // cancels and waits

  // False when the program could not be started at all.  On Linux a program
  // that cannot be run (missing, not executable, its folder gone) is
  // started: it ends at once with status 127 and a line naming it and the
  // reason on its stderr, as a shell's would.  `on_end` is called once the
  // child has ended and its output is read, on the reading thread.
  bool start(const std::vector<std::string>& argv, const ChildOptions& options,
             LineListener on_line = nullptr, std::function<void()> on_end = nullptr);
  bool start(const std::vector<std::string>& argv, const std::string& directory,
             LineListener on_line, std::function<void()> on_end = nullptr);
  void cancel();  // Linux: SIGTERM, then SIGKILL after a short grace; Windows: ends the job
  void kill();    // Linux: SIGKILL at once; Windows: ends the job
  int wait();     // until the child has ended and its output is read; its status()
  bool running();
  long pid();     // -1 before the start
  int status();   // the exit status, 128 + signal when killed, -1 while running
  int signal();   // the signal that killed it; 0 when it exited or still runs
  std::string out();  // stdout read so far, with Output::whole
  std::string err();  // stderr read so far, with Output::whole or last_4k

 private:
  void run(std::vector<std::string> argv, ChildOptions options, LineListener on_line,
           std::function<void()> on_end, std::promise<bool>* started);
  // Takes `size` bytes of a stream read in `mode` into `kept` or as lines;
  // `pending` holds a line begun.  Size 0: the stream has ended.
  void take_output(ChildOptions::Output mode, std::string* kept, std::string* pending,
                   const char* data, size_t size, const LineListener& on_line);

  std::mutex mutex_;
  long pid_ = -1;
  bool own_group_ = true;
  bool ended_ = false;
  int status_ = -1;
  int signal_ = 0;
  std::string out_, err_;
#ifdef _WIN32
  void* job_ = nullptr;  // the job object the child runs in
#endif
  // Starts, reads and waits: the child's parent is this thread, which lives
  // exactly as long as the child (the death signal follows the thread).
  std::thread thread_;
};

#ifndef _WIN32
// Starts a program that is nobody's child and may outlive the starter, as a
// browser does: started by a child that ends at once, so that nothing is
// left to wait for and no zombie stays.  False when that child could not be
// started; whether the program then runs is not known.
bool start_detached(const std::vector<std::string>& argv, const ChildOptions& options);
#endif
