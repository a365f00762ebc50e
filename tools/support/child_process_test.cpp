// The child-process module as its callers use it: what a child reads, where
// its output goes, its environment and folder, how it ended, and that it
// leaves nothing behind.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "pseudo_terminal.h"
#include "testing/testing.h"

namespace {

using Output = ChildOptions::Output;

// What one run left behind: the status from wait(), the signal from signal(), the kept stdout and
// stderr texts, and every line handed to the listener in the order it came.
struct Ran {
  int status = -1;
  int signal = 0;
  std::string out, err;
  std::vector<std::string> lines;
};

// The listener can be called from the threads reading stdout and stderr at the same time, so the
// mutex guards the vector. wait() comes before out() and err(), so both streams have been read to
// their end.
Ran run_shell(const std::string& script, ChildOptions options = {}) {
  ChildProcess child;
  Ran ran;
  std::mutex mutex;
  bool started = child.start({"/bin/sh", "-c", script}, options, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    ran.lines.push_back(line);
  });
  EXPECT_TRUE(started) << script;
  ran.status = child.wait();
  ran.signal = child.signal();
  ran.out = child.out();
  ran.err = child.err();
  return ran;
}

// Whether `pid` still runs: an ended process may stay a zombie until init
// gets to it.
bool process_runs(pid_t pid) {
  // The state letter comes after the name's closing parenthesis and a space, and the name may
  // itself hold ')'. In "12 (sleep) Z 1", rfind finds the last ')' and the letter two places on is
  // Z. No file means the process has been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.substr(name_end + 2, 1) != "Z";
}

// Polls `done` every 20 ms, at most 30 s long (a bound, not a timing).
bool eventually(const std::function<bool()>& done) {
  // 1500 steps of 20 ms make the 30 s, and done() is asked once more after the last sleep.
  for (int i = 0; i < 1500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

}  // namespace

TEST(ChildProcess, OutputGoesWhereTheOptionsSay) {
  // stdout ends without a line end and stderr with one, so the expected texts show that a missing
  // final line end is kept as it came.
  const std::string script = "printf 'one\\ntwo'; printf 'e1\\ne2\\n' >&2";
  struct Case {
    const char* name;
    Output out, err;
    std::string expected_out, expected_err;
    std::vector<std::string> expected_lines;
  } cases[] = {
      {"both kept whole", Output::whole, Output::whole, "one\ntwo", "e1\ne2\n", {}},
      // The last line comes without its line end when the stream ends.
      {"stdout as lines", Output::lines, Output::discard, "", "", {"one", "two"}},
      {"stderr as lines", Output::discard, Output::lines, "", "", {"e1", "e2"}},
      {"nothing kept", Output::discard, Output::discard, "", "", {}},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.out = c.out;
    options.err = c.err;
    Ran ran = run_shell(script, options);
    EXPECT_EQ(ran.status, 0) << c.name;
    EXPECT_EQ(ran.out, c.expected_out) << c.name;
    EXPECT_EQ(ran.err, c.expected_err) << c.name;
    EXPECT_EQ(ran.lines, c.expected_lines) << c.name;
  }
}

TEST(ChildProcess, KeepsTheLastFourKilobytesOfStderr) {
  ChildOptions options;
  options.err = Output::last_4k;
  // The lines line0 to line999 make 10 × 6 + 90 × 7 + 900 × 8 = 7890 bytes, so only the last 4096
  // can be kept.
  Ran ran = run_shell("i=0; while [ $i -lt 1000 ]; do echo line$i >&2; i=$((i+1)); done",
                      options);
  EXPECT_EQ(ran.err.size(), 4096u);
  EXPECT_TRUE(ran.err.ends_with("line998\nline999\n")) << ran.err.substr(ran.err.size() - 40);
}

TEST(ChildProcess, StdoutCanJoinTheStartersStderr) {
  // The test's own stderr goes to a file for the while.
  TempDir dir;
  // The file is close-on-exec, so the child reaches it only through descriptor 2 once it takes the
  // place of the test's stderr.
  int file = open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Text the test has buffered for stderr goes out before the switch, not into the file.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  ChildOptions options;
  options.out = Output::to_stderr;
  options.err = Output::inherit;
  Ran ran = run_shell("echo to-stdout; echo to-stderr >&2", options);
  // Restored before the checks, so their messages reach the real stderr.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(dir.read("stderr"), "to-stdout\nto-stderr\n");
}

TEST(ChildProcess, ReadsNothingOrATerminal) {
  ChildOptions options;
  options.out = Output::whole;
  // By default stdin has nothing to read. test -t 0 fails and cat sees the end at once, so the
  // status is cat's 0.
  Ran from_null = run_shell("test -t 0 && echo terminal; cat", options);
  EXPECT_EQ(from_null.out, "");
  EXPECT_EQ(from_null.status, 0);

  PseudoTerminal terminal;
  ASSERT_EQ(write(terminal.master(), "typed\n", 6), 6);
  options.input = ChildOptions::Input::terminal;
  options.terminal = terminal.slave_path();
  // Only stdin is the terminal, and stdout is still the captured pipe. The raw line passes
  // "typed\n" on as it was written.
  Ran from_terminal = run_shell("test -t 0 && echo terminal; head -n 1", options);
  EXPECT_EQ(from_terminal.out, "terminal\ntyped\n");
}

TEST(ChildProcess, RunsInItsFolderWithTheChangedEnvironment) {
  TempDir dir;
  setenv("KLANGBAU_CHILD_TEST_KEPT", "kept", 1);
  setenv("KLANGBAU_CHILD_TEST_GONE", "gone", 1);
  setenv("KLANGBAU_CHILD_TEST_SET", "old", 1);
  ChildOptions options;
  options.out = Output::whole;
  options.directory = dir.path();
  // A value may hold '='. grep -c then shows that the variable was replaced, not added a second
  // time.
  options.set_env = {"KLANGBAU_CHILD_TEST_SET=new=value"};
  options.unset_env = {"KLANGBAU_CHILD_TEST_GONE"};
  // ${NAME-unset} gives "unset" only when the variable is not in the environment at all.
  Ran ran = run_shell(
      "pwd; echo \"$KLANGBAU_CHILD_TEST_KEPT,${KLANGBAU_CHILD_TEST_GONE-unset},"
      "$KLANGBAU_CHILD_TEST_SET\"; env | grep -c KLANGBAU_CHILD_TEST_SET=",
      options);
  // The canonical path is expected, since the child's working folder is reported with symbolic
  // links resolved.
  EXPECT_EQ(ran.out, std::filesystem::canonical(dir.path()).string() + "\nkept,unset,new=value\n1\n");
  unsetenv("KLANGBAU_CHILD_TEST_KEPT");
  unsetenv("KLANGBAU_CHILD_TEST_GONE");
  unsetenv("KLANGBAU_CHILD_TEST_SET");
}

TEST(ChildProcess, TellsAnExitFromASignal) {
  struct Case {
    const char* script;
    int status, signal;
  } cases[] = {
      {"exit 3", 3, 0},
      {"exit 143", 143, 0},  // the status of a kill, but an exit
      {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
  };
  for (const Case& c : cases) {
    Ran ran = run_shell(c.script);
    EXPECT_EQ(ran.status, c.status) << c.script;
    EXPECT_EQ(ran.signal, c.signal) << c.script;
  }
}

TEST(ChildProcess, AProgramThatCannotRunEndsWith127AndSaysWhy) {
  TempDir dir;
  dir.write("not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    bool search_path;
    std::string reason;
  } cases[] = {
      {dir.file("missing"), false, "No such file or directory"},
      {dir.file("not-executable"), false, "Permission denied"},
      // Without the search a bare name is a file in the folder.
      {"sh", false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.search_path = c.search_path;
    options.err = Output::whole;
    ChildProcess child;
    // start() succeeds even here. The failed exec shows only as status 127 and "program: reason"
    // on the child's stderr.
    ASSERT_TRUE(child.start({c.program, "-c", "exit 0"}, options)) << c.program;
    EXPECT_EQ(child.wait(), 127) << c.program;
    EXPECT_EQ(child.err(), c.program + ": " + c.reason + "\n");
  }
  ChildOptions searching;
  searching.search_path = true;
  ChildProcess child;
  ASSERT_TRUE(child.start({"sh", "-c", "exit 4"}, searching));
  EXPECT_EQ(child.wait(), 4);

  ChildOptions elsewhere;
  elsewhere.directory = dir.file("no-such-folder");
  elsewhere.err = Output::whole;
  ChildProcess lost;
  ASSERT_TRUE(lost.start({"/bin/sh", "-c", "exit 0"}, elsewhere));
  EXPECT_EQ(lost.wait(), 127);
  EXPECT_EQ(lost.err(), elsewhere.directory + ": No such file or directory\n");
}

TEST(ChildProcess, GetsNoDescriptorOfTheStarterBeyondItsStreams) {
  int inheritable = open("/dev/null", O_RDONLY);  // without close-on-exec
  // Descriptors 0 to 2 are taken, so the new one is at least 3 and would show in the child's list
  // if it were passed on.
  ASSERT_GE(inheritable, 3);
  ChildOptions options;
  options.out = Output::whole;
  Ran ran = run_shell("ls /proc/$$/fd", options);
  close(inheritable);
  EXPECT_EQ(ran.out, "0\n1\n2\n");
}

TEST(ChildProcess, CancelEndsTheChildWithWhatItStarted) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"ends at SIGTERM", "sleep 600 & echo $! > sleeper.tmp; mv sleeper.tmp sleeper; wait"},
      {"ignores SIGTERM",
       "trap '' TERM; sleep 600 & echo $! > sleeper.tmp; mv sleeper.tmp sleeper; wait; wait"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ChildOptions options;
    options.directory = dir.path();
    // Output that is not read: a sleeper left running cannot hold up wait().
    options.out = options.err = Output::discard;
    ChildProcess child;
    ASSERT_TRUE(child.start({"/bin/sh", "-c", c.script}, options)) << c.name;
    ASSERT_TRUE(eventually([&] { return dir.exists("sleeper"); })) << c.name;
    pid_t sleeper = static_cast<pid_t>(std::stol(dir.read("sleeper")));
    child.cancel();
    EXPECT_NE(child.wait(), 0) << c.name;
    EXPECT_FALSE(child.running()) << c.name;
    // The sleeper is not the test's child. Once ended it may stay a zombie until it is reaped, and
    // process_runs counts that as ended.
    EXPECT_TRUE(eventually([&] { return !process_runs(sleeper); })) << c.name;
    if (process_runs(sleeper)) kill(sleeper, SIGKILL);
  }
}

// A child of the starter's process group stays in the foreground of its
// terminal; one of its own group is out of reach of the terminal's keys.
TEST(ChildProcess, RunsInAGroupOfItsOwnUnlessAsked) {
  for (bool own_group : {true, false}) {
    ChildOptions options;
    options.own_group = own_group;
    options.out = Output::whole;
    // Field 5 of the stat line is the process group. The name "(sh)" holds no space, so cut counts
    // the fields right.
    Ran ran = run_shell("cut -d ' ' -f 5 /proc/$$/stat", options);
    pid_t group = static_cast<pid_t>(std::stol(ran.out));
    EXPECT_EQ(group == getpgrp(), !own_group) << own_group;
  }
}

TEST(ChildProcess, ADetachedProgramIsNobodysChild) {
  TempDir dir;
  ChildOptions options;
  options.search_path = true;
  ASSERT_TRUE(start_detached({"sh", "-c", "echo $PPID > '" + dir.file("parent.tmp") + "'; mv '" +
                                              dir.file("parent.tmp") + "' '" +
                                              dir.file("parent") + "'"},
                             options));
  ASSERT_TRUE(eventually([&] { return dir.exists("parent"); }));
  EXPECT_NE(std::stol(dir.read("parent")), static_cast<long>(getpid()));
  // Neither the program nor the child that started it is the test's to wait for.
  std::string children;
  // Each thread of the test has its own list of children under /proc/self/task. Joined, they must
  // be empty, so no started process is left for the test to reap.
  for (const std::filesystem::directory_entry& task :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream file(task.path() / "children");
    std::string more;
    std::getline(file, more);
    children += more;
  }
  EXPECT_EQ(children, "");
}
