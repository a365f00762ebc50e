#include "run.h"

#include <chrono>
#include <filesystem>

#include "base/error_exit.h"
#include "driver/run.h"
#include "platform/memory_files.h"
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

// UTF-8 from a request as the system's narrow file names spell it: the
// same bytes on POSIX, the ANSI code page on Windows.
std::string native_name(const std::string& utf8) {
#ifdef _WIN32
  try {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).string();
  } catch (const std::exception&) {
    return utf8;
  }
#else
  return utf8;
#endif
}

bool is_relative(const char* path) {
  if (path[0] == '/' || path[0] == '\\') return false;  // also a list's Windows root
#ifdef _WIN32
  if (path[0] != '\0' && path[1] == ':') return false;
#endif
  return true;
}

// The platform of a check inside the server.  The project's files are read
// from the disk as the program reads them (never a FIFO or a device), a
// relative sound name from the project's folder, which is not the server's
// working folder; the staging file is in memory; there is no port and no
// console.  Each file opened is a point where a stop ends the run.  A file
// edited in the page is read from memory instead.
class CheckPlatform : public Platform {
 public:
  CheckPlatform(const std::string& folder, const std::map<std::string, std::string>& edited,
                std::function<void()> stop_point)
      : folder_(native_name(folder) + "/"), stop_point_(std::move(stop_point)) {
    for (const auto& [path, bytes] : edited) memory_.put(native_name(path), bytes);
  }

  void device_name(const char*, int, char* name, size_t size) override {
    if (size > 0) name[0] = '\0';
  }
  SerialPort* open_serial(const char*, OpenFailure*) override { return nullptr; }
  void sleep_ms(uint32_t) override {}
  void wait_for_key() override {}
  bool env_present(const char* name) override { return system_->env_present(name); }

  bool file_length(FILE* file, uint64_t* length) override {
    return memory_.file_length(file, length) || system_->file_length(file, length);
  }
  FILE* open_input(const char* path) override {
    stop_point_();
    if (memory_.get(path)) return memory_.open_input(path);
    return system_->open_input(path);
  }
  FILE* open_sound_file(const char* path) override {
    std::string found;
    return find_sound_file(path, &found);
  }
  FILE* find_sound_file(const char* path, std::string* found) override {
    stop_point_();
    if (!is_relative(path)) return system_->find_sound_file(path, found);
    FILE* file = system_->find_sound_file((folder_ + path).c_str(), found);
    // Named as a child in the project's folder would name it.
    if (found->compare(0, folder_.size(), folder_) == 0) found->erase(0, folder_.size());
    return file;
  }
  bool identify_file(FILE* file, FileIdentity* identity) override {
    return memory_.identify_file(file, identity) || system_->identify_file(file, identity);
  }
  bool identify_path(const char* path, FileIdentity* identity) override {
    return system_->identify_path(path, identity);
  }
  FILE* create_staging_file(char* name, size_t name_size) override {
    return memory_.create_staging_file(name, name_size);
  }
  // A check writes no image; these only keep it in memory if one ever did.
  FILE* create_replacement(const char* path, char* temporary, size_t temporary_size) override {
    return memory_.create_replacement(path, temporary, temporary_size);
  }
  bool close_replacement(FILE* file) override { return memory_.close_replacement(file); }
  bool commit_replacement(const char* temporary, const char* path) override {
    return memory_.commit_replacement(temporary, path);
  }
  void discard_replacement(const char* temporary) override {
    memory_.discard_replacement(temporary);
  }

 private:
  Platform* system_ = system_platform();
  MemoryFiles memory_;
  std::string folder_;
  std::function<void()> stop_point_;
};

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
  CheckPlatform platform(spec_.directory, spec_.edited, stop_point);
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
