/*
 * Tests of the command line and of the run as a whole, mostly as a child process with stdout,
 * stderr and exit status captured, some in process to inspect the RunState, the opened port name
 * and the count of key waits. Each case gets its own temporary folder. Folder snapshots before and
 * after show that a failed run leaves no output, staging file or replacement behind.
 */
#include "driver/run.h"

#include <gtest/gtest.h>

#include "testing/json_lines.h"
#include "testing/processes.h"

// No arguments and two arguments both fall through the --help, --version, --ports and conversion
// checks to the count check, which allows only three or four. The usage is refused on stdout after
// the banner, with status 9.
TEST(CommandLine, UsageForNoneOrTwoArguments) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"1", "list"}}) {
    TempDir dir;
    ProcessResult r = run_klangbau_binary(args, in_directory(dir));
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out,
              "Klangbau Version 7.3, 21.10.2015\n"
              "Usage: klangbau COMx filelist cv-defaults\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  ProcessResult version = run_klangbau_binary({"--version"}, in_directory(dir));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Klangbau Version 7.3, 21.10.2015\n");
  ProcessResult help = run_klangbau_binary({"--help"}, in_directory(dir));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: klangbau COMx filelist cv-defaults\n"), std::string::npos);
  EXPECT_NE(help.out.find("**4.Generation"), std::string::npos);
  // --help is matched before the rule that sends any other single argument to the conversion, so
  // the folder must stay untouched.
  EXPECT_FALSE(dir.exists("--help.neu"));
}

// The first argument is split into an optional lower-case reset letter and a port. For example,
// "xcom3" gives short_reset and "com3", whose letters match COM in any case and give port 3. "007"
// reads as 7. "/dev/ttyUSB0" reads as number 0 but passes as a device path.
TEST(CommandLine, ResetModeAndPortFromTheFirstArgument) {
  struct Case {
    const char* argument;
    ResetMode mode;
    const char* device;
  } cases[] = {
      {"5", ResetMode::long_reset, "COM5"},
      {"r5", ResetMode::none, "COM5"},
      {"x5", ResetMode::short_reset, "COM5"},
      {"COM5", ResetMode::long_reset, "COM5"},
      {"com5", ResetMode::long_reset, "COM5"},
      {"rCOM12", ResetMode::none, "COM12"},
      {"xcom3", ResetMode::short_reset, "COM3"},
      {"007", ResetMode::long_reset, "COM7"},
      {"r/dev/ttyUSB0", ResetMode::none, "/dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    InProcessRun r;
    run_in_process(&r, dir.path(), {c.argument, "list.txt", "cv.txt"});
    EXPECT_EQ(r.run->reset_mode, c.mode) << c.argument;
    EXPECT_EQ(r.platform.opened_name, c.device) << c.argument;
    // Each run gets past the port and ends at the first file it opens.
    EXPECT_EQ(r.status, 0) << c.argument;  // the CV file is missing
  }
}

// A port that is neither a number from 1 up nor a device's path is refused
// before anything is opened or created; only the reset letters r and x, in
// lower case, come before it.
TEST(CommandLine, PortThatIsNoNumberIsRefused) {
  // "R5" fails because only lower-case r and x are reset letters, and "COM" leaves no digits.
  // "99999999999" fails on its tenth digit, where 999999999 already exceeds (INT_MAX - 9) / 10 =
  // 214748363, so the number never overflows.
  for (const char* argument : {"0", "r", "r0", "x0", "COM", "COM0", "COM-1", "-1", "R5",
                               "X5", "rx3", "12abc", " 12", "COM 3", "99999999999", "dev/ttyS0"}) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**8MBit\n**nurCVs\n");
    dir.write("cv.txt", "");
    auto before = dir.snapshot();
    InProcessRun r;
    run_in_process(&r, dir.path(), {argument, "list.txt", "cv.txt", "out.bin"});
    EXPECT_EQ(r.status, 1) << argument;
    EXPECT_EQ(r.err, std::string("kein gültiger Port: ") + argument + "\n");
    EXPECT_EQ(r.platform.opened_name, "") << argument;
    EXPECT_EQ(r.platform.key_waits, 1) << argument;
    // The port is parsed before link_open and before any file is opened, so the snapshot cannot
    // change.
    EXPECT_EQ(dir.snapshot(), before) << argument;
  }
}

// The files of a programming run open in a fixed order; an error stops
// the run before the later ones are touched.
TEST(RunSequence, FileOpeningOrder) {
  // The port opens first, then the CV file, the staging file, the output replacement and the file
  // list, in that order. With both files missing, cv.txt is therefore the one reported. In "list
  // missing" the replacement already exists when the list fails, and the error exit must discard
  // it to keep the snapshot equal.
  PseudoTerminal port;
  const std::string& tty = port.slave_path();
  struct Case {
    const char* name;
    std::vector<std::string> files;  // present before the run
    std::vector<std::string> args;
    int status;
    std::string err_prefix;
  } cases[] = {
      {"port does not open", {"list.txt", "cv.txt"},
       {"/dev/klangbau-no-such-port", "list.txt", "cv.txt", "out.bin"},
       1, "Open /dev/klangbau-no-such-port: Error 2\n"},
      {"both missing", {}, {tty, "list.txt", "cv.txt", "out.bin"},
       0, "cv.txt: No such file or directory\n"},
      {"list missing", {"cv.txt"}, {tty, "list.txt", "cv.txt", "out.bin"},
       0, "list.txt: No such file or directory\n"},
      {"output not creatable", {"cv.txt"}, {tty, "list.txt", "cv.txt", "no/such/dir"},
       0, "no/such/dir: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& file : c.files) dir.write(file, "**4.Generation\n**8MBit\n");
    auto before = dir.snapshot();
    ProcessOptions options = in_directory(dir);
    options.port = &port;
    ProcessResult r = run_klangbau_binary(c.args, options);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.name;
    // Neither a staging file nor an output is left in the folder.
    EXPECT_EQ(dir.snapshot(), before) << c.name;
  }
}

// A process exit status keeps only 8 bits, so a refusal's status of 375 reaches the shell as 119.
TEST(RunSequence, DirectiveRefusalsEndTheRun) {
  PseudoTerminal port;
  struct Case {
    const char* list;
    int shell_status;
    const char* message;
  } cases[] = {
      {"**8MBit\n", 375 % 256, "nur Empfaenger der 4. Generation unterstuetzt!\n"},
      {"**4.Generation\n", 381 % 256, "keine FLASHSIZE angegeben!\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", c.list);
    dir.write("cv.txt", "");
    ProcessOptions options = in_directory(dir);
    options.port = &port;
    ProcessResult r = run_klangbau_binary(
        {port.slave_path(), "list.txt", "cv.txt", "out.bin"}, options);
    EXPECT_EQ(r.status, c.shell_status);
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(dir.exists("out.bin"));  // a failed run leaves no output
  }
  std::string many_autos = "**4.Generation\n**8MBit\n";
  // The 127 AUTO blocks are more than the table accepts, so the run ends with status 366 % 256.
  for (int i = 0; i < 127; ++i) many_autos += "AUTO\n";
  TempDir dir;
  dir.write("list.txt", many_autos);
  dir.write("cv.txt", "");
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  ProcessResult r = run_klangbau_binary({port.slave_path(), "list.txt", "cv.txt", "o"}, options);
  EXPECT_EQ(r.status, 366 % 256);
  EXPECT_EQ(r.err, "zu viele AUTO-Bloecke!\n");
}

TEST(RunSequence, DiagnosticLineFollowsZtHomeInAnyCase) {
  PseudoTerminal port;
  TempDir dir;
  dir.write("list.txt", "**4.Generation\n**16MBit\n**Mega168\n**nurCVs\n");
  dir.write("cv.txt", "");
  const char line[] = "FLASHSIZE=0x210000 mega_168=1 xmega=0 pad_to_12=0 auto_anzahl=0\n";
  // ZT_HOME counts as present when it is set with an empty value and when its letters are in
  // another case.
  for (const char* variable : {"ZT_HOME=", "zt_Home=x"}) {
    ProcessOptions options = in_directory(dir);
    options.port = &port;
    options.unset_env = {"ZT_HOME"};
    options.set_env = {variable};
    ProcessResult r = run_klangbau_binary({port.slave_path(), "list.txt", "cv.txt", "o"}, options);
    EXPECT_NE(r.out.find(line), std::string::npos) << variable;
  }
  ProcessOptions options = in_directory(dir);
  options.port = &port;
  options.unset_env = {"ZT_HOME"};
  // With the variable unset, no diagnostic line is printed.
  ProcessResult r = run_klangbau_binary({port.slave_path(), "list.txt", "cv.txt", "o"}, options);
  EXPECT_EQ(r.out.find("FLASHSIZE="), std::string::npos);
}

// The driver waits for the key once, for every error exit and for nothing
// else.
TEST(ErrorExit, DriverWaitsForTheKeyOnceAtAnErrorExit) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status, key_waits;
  } cases[] = {
      {"usage", {"r1", "list.txt"}, 9, 1},
      {"file list missing", {"r1", "nolist.txt", "cv.txt", "image.bin"}, 0, 1},
      {"completed", {"r1", "list.txt", "cv.txt", "image.bin"}, 1, 0},
      {"check refused", {"--check", "nolist.txt", "cv.txt"}, 0, 1},
      {"check passed", {"--check", "list.txt", "cv.txt"}, 0, 0},
      {"conversion", {"list.txt"}, 0, 1},
      // --json is read by a program, not a person: it never waits.
      {"usage, --json", {"--json", "r1", "list.txt"}, 9, 0},
      {"file list missing, --json", {"--json", "r1", "nolist.txt", "cv.txt", "image.bin"}, 0, 0},
      {"conversion, --json", {"--json", "list.txt"}, 0, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("list.txt", "**4.Generation\n**8MBit\n**nurCVs\n");
    dir.write("cv.txt", "");
    InProcessRun r;
    run_in_process(&r, dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.platform.key_waits, c.key_waits) << c.name;
  }
}

// With a terminal as stdin the error exit says that it waits for one key,
// and echoes it; without one (every other test) it neither says nor waits.
TEST(ErrorExit, WaitsForOneKeyOnATerminal) {
  TempDir dir;
  PseudoTerminal terminal;
  ProcessOptions options = in_directory(dir);
  options.terminal = &terminal;
  options.typed = 'k';
  ProcessResult r = run_klangbau_binary({}, options);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.out,
            "Klangbau Version 7.3, 21.10.2015\n"
            "Usage: klangbau COMx filelist cv-defaults\n"
            "k");
  EXPECT_EQ(r.err, "Weiter mit einer beliebigen Taste ... ");
}

// --json at an error exit on a terminal: no prompt, no echo, nothing but
// its JSON Lines.
TEST(ErrorExit, NoKeyWaitWithJson) {
  TempDir dir;
  PseudoTerminal terminal;
  ProcessOptions options = in_directory(dir);
  options.terminal = &terminal;
  options.typed = 'k';
  ProcessResult r = run_klangbau_binary({"--json"}, options);
  EXPECT_EQ(r.status, 9);
  EXPECT_EQ(r.err, "");
  std::vector<nlohmann::json> objects = expect_json_run(r.out, 9);
  ASSERT_EQ(objects.size(), 3u) << r.out;
  EXPECT_EQ(objects[1]["event"], "refused");
  EXPECT_EQ(objects[1]["message"], "Usage: klangbau COMx filelist cv-defaults\n");
  // The usage refusal concerns no file, so its file field is null.
  EXPECT_EQ(objects[1]["file"], nullptr);
}
