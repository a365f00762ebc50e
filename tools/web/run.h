// One run of klangbau for a tab: a check, an image written, or one port
// programmed.  A check runs through the core inside the server, on the
// run's own thread, with its staging in memory; an image written and a port
// programmed run `klangbau --json` as a child.  Either way each event is the
// value of one --json line, passed on as it comes.  A run that picks the
// virtual receiver gets a pseudo-terminal of its own, read in the server at
// the line's rate, and its verdict at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "status_words.h"

struct RunSpec {
  RunKind kind = RunKind::check;
  // The child's, or for a check klangbau's own arguments after the program's
  // name; "{port}" stands for the virtual receiver's device.
  std::vector<std::string> argv;
  std::string directory;          // the project folder (UTF-8)
  std::string port;               // as picked: a device, or "virtuell"; empty for no port
  std::string output;             // the image a write run makes
  std::string list, cv;           // the two files as the page named them
  // A check's files as edited in the page: path (UTF-8) -> the bytes read
  // instead of the file's.
  std::map<std::string, std::string> edited;
  int time_limit_seconds = 0;     // 0: none
};

// One message of a run for its tab, already as the JSON text that goes out:
// a check's hundreds of events are passed on without being parsed or
// written again.
struct RunMessage {
  enum class Type { event, line, ended } type;
  std::string text;
};

class Run {
 public:
  // Gets each message of the run: {"type":"event","run":N,"event":{...}}
  // as klangbau writes them, {"type":"line","run":N,"bytes":B} as a virtual
  // receiver's line carries them, then {"type":"ended",...} once.  Called on the
  // run's own threads.
  using Report = std::function<void(RunMessage message)>;

  Run(int id, RunSpec spec, Report report);
  ~Run();  // cancels and waits: no child outlives its run
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  int id() const { return id_; }
  const RunSpec& spec() const { return spec_; }
  void start();
  void cancel();
  bool running();
  // Everything so far, for a tab that comes back: the start, the events,
  // the end once there.
  nlohmann::json snapshot();
  nlohmann::json started_message() const;

 private:
  void supervise();
  int check_in_process();  // the check's exit status
  // Called by a check's core at each event and file: ends the run (RunEnded)
  // once it is cancelled or past its time limit.
  void stop_here_if_asked();
  // A child's --json line, parsed: anything but an event object is left out.
  void take_line(const std::string& line);
  // A line of the core's own renderer: always an event object, kept and
  // passed on as its text.
  void take_own_line(const std::string& line);
  void note_event(const nlohmann::json& event);  // the values the run itself reads
  void keep_event(std::string text);
  void report(RunMessage::Type type, const nlohmann::json& message);
  nlohmann::json end_message(int exit_status, const nlohmann::json& receiver);

  const int id_;
  const RunSpec spec_;
  const Report report_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopping_{false};  // cancelled_, for a check to look at without the lock
  std::chrono::steady_clock::time_point deadline_;
  bool cancelled_ = false;
  bool timed_out_ = false;
  bool ended_ = false;
  std::vector<std::string> events_;  // each event's JSON text
  nlohmann::json end_;
  int end_status_ = -1;       // from klangbau's "end" event
  uint32_t flash_size_ = 0;   // from its "directives" event
  uint64_t line_bytes_ = 0;   // carried by the virtual receiver's line
  ChildProcess child_;
  std::thread supervisor_;
};
