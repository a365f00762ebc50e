#include "run.h"

#include <chrono>
#include <filesystem>

#include "base/error_exit.h"
#include "driver/run.h"
#include "project_platform.h"
#include "report/json_renderer.h"
#include "run_state.h"

#ifdef KLANGBAU_VIRTUAL_RECEIVER
#include "virtual_line.h"
#endif

using nlohmann::json;

namespace {

// A check that is cancelled or runs out of time ends with the status of a
// child ended by SIGTERM, as a check in a child did.
constexpr int STOPPED_STATUS = 128 + 15;

// The --json lines of a check, with a stop point at its frequent events:
// every slot and every page.
class CheckEvents : public JsonRenderer {
 public:
  CheckEvents(const RunState* run, JsonLines::LineTaker take_line, std::function<void()> stop_point)
      : JsonRenderer(run, std::move(take_line)), stop_point_(std::move(stop_point)) {}
  void slot_filled(const SlotFilled& slot) override {
    stop_point_();
    JsonRenderer::slot_filled(slot);
  }
  void page_sent(const PageSent& page) override {
    stop_point_();
    JsonRenderer::page_sent(page);
  }

 private:
  std::function<void()> stop_point_;
};

const char* kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::check: return "check";
    case RunKind::write: return "write";
    case RunKind::program: return "program";
  }
  return "";
}

}  // namespace

Run::Run(int id, RunSpec spec, Report report)
    : id_(id), spec_(std::move(spec)), report_(std::move(report)) {}

Run::~Run() {
  cancel();
  if (supervisor_.joinable()) supervisor_.join();
}

void Run::start() { supervisor_ = std::thread(&Run::supervise, this); }

void Run::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  cancelled_ = true;
  stopping_ = true;
  wake_.notify_all();
}

void Run::stop_here_if_asked() {
  if (!stopping_ && spec_.time_limit_seconds > 0 && std::chrono::steady_clock::now() > deadline_) {
    std::lock_guard<std::mutex> lock(mutex_);
    timed_out_ = true;
    stopping_ = true;
  }
  if (stopping_) throw RunEnded{STOPPED_STATUS};
}

// The core's own run, as `klangbau --json --check` makes it, on this thread.
// Its state is a record of fixed tables, too large for a thread's stack.
int Run::check_in_process() {
  auto stop_point = [this] { stop_here_if_asked(); };
  ProjectPlatform platform(spec_.directory, spec_.edited, stop_point);
  auto state = std::make_unique<RunState>();
  state->platform = &platform;
  state->key_wait = false;
  CheckEvents events(state.get(), [this](const std::string& line) { take_own_line(line); },
                     stop_point);
  state->events = &events;
  std::vector<std::string> args = {"klangbau"};
  for (const std::string& arg : spec_.argv) args.push_back(native_name(arg));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  try {
    return run_klangbau(*state, static_cast<int>(args.size()), argv.data());
  } catch (const std::exception&) {
    // Out of memory, or a fault of the page's own: the check ends without
    // a status, and leaves nothing open.
    close_run_files(*state);
    return -1;
  }
}

bool Run::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !ended_;
}

json Run::started_message() const {
  json message = {{"type", "started"}, {"run", id_}, {"kind", kind_name(spec_.kind)},
                  {"port", spec_.port}, {"list", spec_.list}, {"cv", spec_.cv}};
  if (!spec_.output.empty()) message["output"] = spec_.output;
  return message;
}

json Run::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  json snapshot = started_message();
  snapshot["type"] = "run";
  json events = json::array();
  for (const std::string& text : events_) events.push_back(json::parse(text));
  snapshot["events"] = std::move(events);
  snapshot["end"] = end_;
  snapshot["line_bytes"] = line_bytes_;
  return snapshot;
}

// One line of klangbau's --json output: an object with "event".  Anything
// else (a crash's last words, a stray line) is no event and is left out.
void Run::take_line(const std::string& line) {
  json event = json::parse(line, nullptr, false);
  if (!event.is_object() || !event.contains("event") || !event["event"].is_string()) return;
  note_event(event);
  keep_event(event.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The renderer writes "event" first and no spaces; of its hundreds of lines
// only the two that the run reads are parsed.
void Run::take_own_line(const std::string& line) {
  for (const char* read : {R"({"event":"end",)", R"({"event":"directives",)"})
    if (line.rfind(read, 0) == 0) note_event(json::parse(line));
  keep_event(line);
}

void Run::note_event(const json& event) {
  const std::string& kind = event["event"].get_ref<const std::string&>();
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind == "end" && event.value("status", json()).is_number_integer())
    end_status_ = event["status"].get<int>();
  if (kind == "directives" && event.value("flash_size", json()).is_number_unsigned())
    flash_size_ = event["flash_size"].get<uint32_t>();
}

// {"event":{...},"run":N,"type":"event"}: the keys in the order a message
// made as JSON has them.
void Run::keep_event(std::string text) {
  std::string message = R"({"event":)" + text + R"(,"run":)" + std::to_string(id_) +
                        R"(,"type":"event"})";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(text));
  }
  report_({RunMessage::Type::event, std::move(message)});
}

void Run::report(RunMessage::Type type, const json& message) {
  report_({type, message.dump(-1, ' ', false, json::error_handler_t::replace)});
}

void Run::supervise() {
  if (spec_.kind == RunKind::check) {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(spec_.time_limit_seconds);
    int status = check_in_process();
    json end = end_message(status < 0 ? -1 : status & 0xFF, json());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      end_ = end;
      ended_ = true;
    }
    report(RunMessage::Type::ended, end);
    return;
  }
  std::vector<std::string> argv = spec_.argv;
#ifdef KLANGBAU_VIRTUAL_RECEIVER
  std::unique_ptr<VirtualLine> line;
  if (spec_.port == "virtuell") {
    line = std::make_unique<VirtualLine>();
    for (std::string& arg : argv)
      for (size_t at; (at = arg.find("{port}")) != std::string::npos;)
        arg.replace(at, 6, line->device());
  }
  bool line_ready = !line || line->ready();
#else
  bool line_ready = spec_.port != "virtuell";
#endif
  // The child's end wakes the supervisor at once: a check's result is shown
  // without waiting for the next look.
  bool started = line_ready &&
                 child_.start(argv, spec_.directory, [this](const std::string& l) { take_line(l); },
                              [this] {
                                std::lock_guard<std::mutex> lock(mutex_);
                                wake_.notify_all();
                              });
  if (started) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec_.time_limit_seconds);
    std::unique_lock<std::mutex> lock(mutex_);
#ifdef KLANGBAU_VIRTUAL_RECEIVER
    uint64_t carried = 0;
#endif
    while (!cancelled_ && child_.running()) {
      // Woken by the child's end and by a cancel; a tenth of a second at most
      // for the time limit and the virtual line's count.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
#ifdef KLANGBAU_VIRTUAL_RECEIVER
      if (line && line->carried() != carried) {
        // What the virtual line has carried, for an honest time left.
        carried = line_bytes_ = line->carried();
        lock.unlock();
        report(RunMessage::Type::line, {{"type", "line"}, {"run", id_}, {"bytes", carried}});
        lock.lock();
      }
#endif
      if (spec_.time_limit_seconds > 0 && std::chrono::steady_clock::now() > deadline) {
        timed_out_ = true;
        break;
      }
    }
    lock.unlock();
    child_.cancel();
    child_.wait();
  }
  json receiver;
#ifdef KLANGBAU_VIRTUAL_RECEIVER
  if (line && started) {
    uint32_t flash_size;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flash_size = flash_size_ ? flash_size_ : 0x420000;
    }
    bool cancelled;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled = cancelled_ || timed_out_;
    }
    ReceivedStream received = line->finish(flash_size, !cancelled);
    receiver = {{"accepted", received.accepted},
                {"complete", received.complete},
                {"frames", received.frames},
                {"checksum_received", received.checksum_received},
                {"checksum_computed", received.checksum_computed & 0xFFFF},
                {"refusal", received.refusal}};
  }
#endif
  json end = end_message(started ? child_.status() : -1, receiver);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = end;
    ended_ = true;
  }
  report(RunMessage::Type::ended, end);
}

json Run::end_message(int exit_status, const json& receiver) {
  std::lock_guard<std::mutex> lock(mutex_);
  json end = {{"type", "ended"}, {"run", id_}, {"cancelled", cancelled_},
              {"timed_out", timed_out_}};
  if (exit_status < 0 && spec_.kind == RunKind::check) {
    end["status"] = nullptr;
    end["words"] = "die Prüfung ist fehlgeschlagen";
    return end;
  }
  if (exit_status < 0) {
    end["status"] = nullptr;
    end["words"] = "klangbau ließ sich nicht starten";
    end["message"] = child_.err();
    return end;
  }
  // The whole status from the end event; the shell's byte where klangbau
  // ended without one (killed).
  int status = end_status_ >= 0 ? end_status_ : exit_status;
  end["status"] = status;
  end["shell"] = exit_status;
  end["words"] = timed_out_   ? "Zeitlimit überschritten, abgebrochen"
                 : cancelled_ ? "abgebrochen"
                              : status_in_words(status, spec_.kind);
  if (!receiver.is_null()) end["receiver"] = receiver;
  return end;
}
