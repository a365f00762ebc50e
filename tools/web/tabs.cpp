/*
 * Keeps the server's state for each browser tab, keyed by a random token: its project folder, its
 * runs, the pusher that carries messages to the page, and the held events of checks. handle routes
 * each API request; most routes look the tab up and work on it under mutex_, while the import and
 * the slot sound lookup copy what they need and do their slow part after releasing it. start_run
 * wires each run's messages back through push, which holds a check's events until its end and then
 * sends them together. attach and detach track the page's connection, sweep drops tabs whose page
 * has been gone too long and trims their old runs, and end_all_runs cancels everything when the
 * Tabs object goes.
 */
#include "tabs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/ports.h"
#include "project_edit.h"
#include "random_token.h"
#include "sound_import.h"
#include "web_text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A port name that a request may pick instead of a serial port; its run gets a fixed first
// argument in place of reset plus port.
const char VIRTUAL_PORT[] = "virtuell";
#ifdef KLANGBAU_VIRTUAL_RECEIVER
// Decides both whether the ports list offers VIRTUAL_PORT and whether start_programming accepts
// it.
const bool has_virtual_receiver = true;
#else
const bool has_virtual_receiver = false;  // it needs a pseudo-terminal
#endif

// The folder a picker starts in.
std::string home_folder() {
#ifdef _WIN32
  const char* home = getenv("USERPROFILE");
#else
  const char* home = getenv("HOME");
#endif
  // An unset or empty variable falls back to "/", on Windows as well.
  return home && *home ? home : "/";
}

ApiAnswer refusal(int status, const std::string& why) { return {status, {{"error", why}}, ""}; }

// The unsigned char cast keeps tolower defined for bytes above 127, such as those of UTF-8 names.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// A string field of a request, "" when missing or not a string.
std::string field(const json& request, const char* name) {
  auto found = request.find(name);
  // A number or a missing key both give "", so callers treat them like an empty field.
  return found != request.end() && found->is_string() ? found->get<std::string>() : "";
}

// The names in `files` that a picker of text files offers, `first` first.
json text_files_first(const std::vector<std::string>& files, const std::string& first) {
  // The extension is compared lowercased, so "A.TXT" is offered too; names keep the sorted order
  // they came in.
  std::vector<std::string> picked;
  for (const std::string& name : files)
    if (lower(fs::path(name).extension().string()) == ".txt") picked.push_back(name);
  // Moves names equal to `first` in any letter case to the front and keeps the rest in order:
  // {"a.txt", "CV.TXT", "z.txt"} with first "cv.txt" gives {"CV.TXT", "a.txt", "z.txt"}. `first`
  // must be lowercase, as it is compared with lower(name).
  std::stable_partition(picked.begin(), picked.end(),
                        [&](const std::string& name) { return lower(name) == first; });
  return picked;
}

}  // namespace

ApiAnswer list_folders(const std::string& dir) {
  std::error_code error;
  // Canonical resolves links, "." and "..", so "dir" and "parent" in the answer are absolute and
  // the page can walk up by sending "parent" back.
  fs::path folder = fs::canonical(!dir.empty() ? path_of(dir) : fs::path(home_folder()), error);
  if (error || !fs::is_directory(folder, error)) return refusal(404, "kein Ordner: " + dir);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
    std::string name = utf8_of(entry.path().filename());
    std::error_code kind_error;
    // Hidden names are skipped, and an entry whose type cannot be read counts as no folder.
    if (name[0] != '.' && entry.is_directory(kind_error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // The parent of the root is the root itself, so walking up stops there.
  return {200,
          {{"dir", utf8_of(folder)}, {"parent", utf8_of(folder.parent_path())}, {"folders", names}},
          ""};
}

Tabs::Tabs(const WebOptions& options) : options_(options) {}

// Runs are cancelled and waited for before the members they use are destroyed.
Tabs::~Tabs() { end_all_runs(); }

ApiAnswer Tabs::handle(const std::string& method, const std::string& path,
                       const std::map<std::string, std::string>& query, const std::string& body) {
  auto param = [&](const char* name) {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  };
  // Folders and ports need no tab.
  if (method == "GET" && path == "/api/folders") return list_folders(param("dir"));
  if (method == "GET" && path == "/api/ports") {
    json ports = json::array();
    for (const SerialPortEntry& entry : list_serial_ports(""))
      ports.push_back({{"name", entry.name}, {"description", entry.description}});
    // "virtual" is null where this build has no virtual receiver.
    return {200, {{"ports", ports}, {"virtual", has_virtual_receiver ? json(VIRTUAL_PORT) : json()}}, ""};
  }
  if (method == "POST" && path == "/api/tab") return new_tab();
  // The body is raw WAV bytes, not JSON, so this route is handled before the body is parsed.
  if (method == "POST" && path == IMPORT_PATH) {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = tabs_.find(param("tab"));
      if (found == tabs_.end()) return refusal(410, "diese Sitzung ist vorbei; bitte die Seite neu laden");
      // Copied by value, so a later open_folder in the same tab does not change where this write
      // goes.
      folder = found->second.folder;
    }
    // Written outside the lock: a large sound holds up no other tab.
    return import_sound(folder, param("name"), param("replace") == "1", body);
  }

  json request = json::object();
  if (method == "POST") {
    // Parsing without exceptions makes a malformed body a discarded value, which is no object and
    // gets 400; an empty body counts as an empty object.
    request = json::parse(body.empty() ? "{}" : body, nullptr, false);
    if (!request.is_object()) return refusal(400, "kein JSON-Objekt");
  }
  // A POST names its tab in the JSON body, a GET in the query.
  std::string id = method == "POST" ? field(request, "tab") : param("tab");
  // A unique_lock, because the slot sound route releases it early.
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = tabs_.find(id);
  if (found == tabs_.end()) return refusal(410, "diese Sitzung ist vorbei; bitte die Seite neu laden");
  Tab& tab = found->second;
  if (method == "GET" && path == "/api/file") return read_file(tab, param("name"));
  if (method == "GET" && path == "/api/edit") return load_file(tab, param("name"));
  if (method == "GET" && path == "/api/slot_sound") {
    ProjectFiles files;
    ApiAnswer answer;
    if (!project_files(tab, {{"list", param("list")}, {"cv", param("cv")}}, &files, &answer))
      return answer;
    // Built outside the lock, so that building an image holds up no other tab.
    std::shared_ptr<SlotSounds> sounds = tab.slot_sounds;
    SlotProject project = slot_project(tab.folder, files.list_path, files.cv_path, tab.checked_edits);
    lock.unlock();
    return sounds->answer(project, param("slot"), param("chain") == "1");
  }
  // The routes below take only POST, so a GET to any of them gets 404.
  if (method != "POST") return refusal(404, "unbekannt: " + method + " " + path);
  if (path == "/api/open") return open_folder(tab, request);
  if (path == "/api/check") return start_check(id, tab, request);
  if (path == "/api/write") return start_write(id, tab, request);
  if (path == "/api/save") return save_file(tab, request);
  if (path == "/api/program") return start_programming(id, tab, request);
  if (path == "/api/cancel") {
    // The runs end on their own threads; only the request to end is made here.
    return cancel(tab, request);
  }
  return refusal(404, "unbekannt: " + path);
}

// The token is made before taking the lock. left_at is set at once, so a tab whose page never
// attaches is swept like one that left at its creation.
ApiAnswer Tabs::new_tab() {
  std::string id = random_token();
  std::lock_guard<std::mutex> lock(mutex_);
  Tab& tab = tabs_[id];
  tab.left_at = std::chrono::steady_clock::now();
  if (!options_.project.empty()) {
    std::error_code error;
    // A project folder that cannot be resolved is not reported; its error is dropped.
    tab.folder = utf8_of(fs::canonical(path_of(options_.project), error));
  }
  return {200, {{"tab", id}}, ""};
}

ApiAnswer Tabs::open_folder(Tab& tab, const json& request) {
  std::string dir = field(request, "dir");
  std::error_code error;
  // Resolving before storing keeps tab.folder canonical, which inside_folder's lexical comparison
  // relies on.
  fs::path folder = fs::canonical(path_of(dir), error);
  if (dir.empty() || error || !fs::is_directory(folder, error))
    return refusal(404, "kein Ordner: " + dir);
  std::vector<std::string> files;
  // Only regular files are listed, and is_regular_file follows links, so a link to a file counts.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::error_code kind_error;
    if (entry.is_regular_file(kind_error)) files.push_back(utf8_of(entry.path().filename()));
  }
  std::sort(files.begin(), files.end());
  tab.folder = utf8_of(folder);
  // A new folder drops the slot image built for the old one.
  tab.slot_sounds = std::make_shared<SlotSounds>();
  json lists = text_files_first(files, "filelist.txt");
  json cvs = text_files_first(files, "cv.txt");
  bool has_list = std::any_of(files.begin(), files.end(),
                              [](const std::string& name) { return lower(name) == "filelist.txt"; });
  return {200,
          {{"dir", tab.folder}, {"files", files}, {"lists", lists}, {"cvs", cvs},
           {"has_filelist", has_list}},
          ""};
}

bool Tabs::inside_folder(const Tab& tab, const std::string& name, std::string* path,
                         ApiAnswer* answer) {
  if (tab.folder.empty()) {
    *answer = refusal(409, "kein Projektordner geöffnet");
    return false;
  }
  std::error_code error;
  // Canonical follows "..", links and absolute names, and fails for a file that does not exist.
  // Example: folder /p with name "../etc/x" gives /etc/x and relative "../etc/x", which is refused
  // with 403.
  fs::path resolved = fs::canonical(path_of(tab.folder) / path_of(name), error);
  fs::path relative = resolved.lexically_relative(path_of(tab.folder));
  // An empty relative path means different roots, and "." is the folder itself; both are refused
  // like a path leading out.
  if (name.empty() || error || relative.empty() || relative == "." || *relative.begin() == "..") {
    *answer = refusal(403, "nicht im Projektordner: " + name);
    return false;
  }
  *path = utf8_of(resolved);
  return true;
}

bool Tabs::project_files(const Tab& tab, const json& request, ProjectFiles* files,
                         ApiAnswer* answer) {
  files->list = field(request, "list");
  files->cv = field(request, "cv");
  // Both files must lie inside the folder; the && stops at the first failure, whose answer is
  // kept.
  return inside_folder(tab, files->list, &files->list_path, answer) &&
         inside_folder(tab, files->cv, &files->cv_path, answer);
}

ApiAnswer Tabs::read_file(Tab& tab, const std::string& name) {
  std::string path;
  ApiAnswer answer;
  if (!inside_folder(tab, name, &path, &answer)) return answer;
  std::error_code error;
  if (!fs::is_regular_file(path_of(path), error)) return refusal(403, "keine Datei: " + name);
  std::ifstream file(path_of(path), std::ios::binary);
  std::ostringstream content;
  // The whole file is read as bytes and returned as text, not as JSON.
  content << file.rdbuf();
  answer.status = 200;
  answer.text = content.str();
  return answer;
}

ApiAnswer Tabs::load_file(Tab& tab, const std::string& name) {
  std::string path;
  ApiAnswer answer;
  if (!inside_folder(tab, name, &path, &answer)) return answer;
  return load_for_editing(path, name);
}

ApiAnswer Tabs::save_file(Tab& tab, const json& request) {
  std::string name = field(request, "name");
  std::string path;
  ApiAnswer answer;
  if (!inside_folder(tab, name, &path, &answer)) return answer;
  return save_edited(path, name, request);
}

int Tabs::start_run(const std::string& id, Tab& tab, RunSpec spec) {
  // Run ids come from one counter across all tabs, so an id never repeats within this Tabs object.
  int run_id = next_run_++;
  spec.directory = tab.folder;
  // The callback holds the tab's id and the run id, not the Tab itself, so push looks the tab up
  // again and drops messages once the tab is gone.
  auto run = std::make_unique<Run>(run_id, std::move(spec), [this, id, run_id](RunMessage message) {
    push(id, run_id, std::move(message));
  });
  Run& started = *run;
  // Stored before start, so push finds the run and its kind as soon as its first message comes.
  tab.runs[run_id] = std::move(run);
  // The started message goes out first, so the page knows the run before any of its events arrive.
  if (tab.pusher) tab.pusher->push(started.started_message().dump());
  started.start();
  return run_id;
}

ApiAnswer Tabs::start_check(const std::string& id, Tab& tab, const json& request) {
  ProjectFiles files;
  ApiAnswer answer;
  if (!project_files(tab, request, &files, &answer)) return answer;
  // A new check replaces the tab's last one, and the image of its slots.
  tab.slot_sounds = std::make_shared<SlotSounds>();
  // Earlier checks of this tab are only asked to end; their entries stay in tab.runs.
  for (auto& [run_id, run] : tab.runs)
    if (run->spec().kind == RunKind::check) run->cancel();
  RunSpec spec;
  spec.kind = RunKind::check;
  spec.list = files.list;
  spec.cv = files.cv;
  // The page's editor may send either file as edited, to be checked as saved.
  for (auto [text, path, role] : {std::tuple{"list_text", &files.list_path, "file_list"},
                                  std::tuple{"cv_text", &files.cv_path, "cv_file"}}) {
    if (!request.contains(text)) continue;
    // The map entry for the path is created before edited_for_check fills it.
    if (!edited_for_check(*path, field(request, text), role, &spec.edited[*path], &answer))
      return answer;
  }
  // Kept, so that slot sound answers use the same edited texts this check saw.
  tab.checked_edits = spec.edited;
  spec.argv = {"--check", files.list_path, files.cv_path};  // in the server, through the core
  spec.time_limit_seconds = options_.check_seconds;
  return {200, {{"run", start_run(id, tab, std::move(spec))}}, ""};
}

ApiAnswer Tabs::start_write(const std::string& id, Tab& tab, const json& request) {
  ProjectFiles files;
  ApiAnswer answer;
  if (!project_files(tab, request, &files, &answer)) return answer;
  std::string out = field(request, "out");
  if (out.empty()) return refusal(400, "kein Dateiname für das Image");
  fs::path output = path_of(tab.folder) / path_of(out);  // an absolute name stays as it is
  output = output.lexically_normal();
  std::error_code error;
  // An existing file is kept unless "overwrite" is true; if the existence test fails, it counts as
  // no file.
  bool overwrite = request.value("overwrite", false);
  if (fs::exists(output, error) && !overwrite)
    return {409, {{"error", "die Datei gibt es schon"}, {"exists", true}, {"path", utf8_of(output)}}, ""};
  RunSpec spec;
  spec.kind = RunKind::write;
  spec.list = files.list;
  spec.cv = files.cv;
  spec.argv = {options_.klangbau, "--json", "--check", files.list_path, files.cv_path,
               utf8_of(output)};
  spec.output = utf8_of(output);
  spec.time_limit_seconds = options_.check_seconds;
  // Copied before spec is moved into start_run within the same answer.
  std::string shown = spec.output;
  return {200, {{"run", start_run(id, tab, std::move(spec))}, {"path", shown}}, ""};
}

// Looks across all tabs and only at runs still running; the caller holds mutex_.
bool Tabs::port_in_use(const std::string& port) {
  for (auto& [id, tab] : tabs_)
    for (auto& [run_id, run] : tab.runs)
      if (run->spec().port == port && run->running()) return true;
  return false;
}

ApiAnswer Tabs::start_programming(const std::string& id, Tab& tab, const json& request) {
  ProjectFiles files;
  ApiAnswer answer;
  if (!project_files(tab, request, &files, &answer)) return answer;
  std::string reset = field(request, "reset");
  // Reset must be "", "r" or "x".
  if (reset != "" && reset != "r" && reset != "x") return refusal(400, "ungültiger Reset");
  auto ports = request.find("ports");
  if (ports == request.end() || !ports->is_array() || ports->empty())
    return refusal(400, "kein Port gewählt");
  std::vector<std::string> known;
  for (const SerialPortEntry& entry : list_serial_ports("")) known.push_back(entry.name);
  std::vector<std::string> picked;
  // Every port is checked before any run starts, so one bad port starts none.
  for (const json& port : *ports) {
    if (!port.is_string()) return refusal(400, "ungültiger Port");
    std::string name = port.get<std::string>();
    if (name == VIRTUAL_PORT && !has_virtual_receiver)
      return refusal(400, "kein virtueller Empfänger auf diesem System");
    if (name != VIRTUAL_PORT) {
      if (std::find(known.begin(), known.end(), name) == known.end())
        return refusal(400, "unbekannter Port: " + name);
      // A port named twice in the request, or running in any tab, gets 409. The virtual port is
      // not checked, so it may be picked more than once.
      if (std::count(picked.begin(), picked.end(), name) || port_in_use(name))
        return refusal(409, "der Port wird schon programmiert: " + name);
    }
    picked.push_back(name);
  }
  json runs = json::array();
  for (const std::string& port : picked) {
    RunSpec spec;
    spec.kind = RunKind::program;
    spec.port = port;
    spec.list = files.list;
    spec.cv = files.cv;
    // A virtual receiver has no reset lines to watch.
    std::string first = port == VIRTUAL_PORT ? "r{port}" : reset + port;
    spec.argv = {options_.klangbau, "--json", first, files.list_path, files.cv_path};
    runs.push_back(start_run(id, tab, std::move(spec)));
  }
  return {200, {{"runs", runs}}, ""};
}

ApiAnswer Tabs::cancel(Tab& tab, const json& request) {
  auto run = request.find("run");
  // Without "run" every run of the tab is cancelled; a "run" that is no integer or no id here
  // cancels none, and the answer is ok either way.
  for (auto& [run_id, each] : tab.runs)
    if (run == request.end() || (run->is_number_integer() && run->get<int>() == run_id))
      each->cancel();
  return {200, {{"ok", true}}, ""};
}

bool Tabs::attach(const std::string& id, const std::shared_ptr<Pusher>& pusher) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = tabs_.find(id);
  if (found == tabs_.end()) return false;
  Tab& tab = found->second;
  // The earlier pusher is told it was taken over before being replaced.
  if (tab.pusher) tab.pusher->taken_over();
  tab.pusher = pusher;
  // A tab that comes back (a reload) learns where it was: its folder and its
  // runs, with all their values so far.
  json runs = json::array();
  for (auto& [run_id, run] : tab.runs) runs.push_back(run->snapshot());
  tab.held.clear();  // the runs' values so far are in the snapshots
  pusher->push(json({{"type", "hello"}, {"folder", tab.folder}, {"runs", runs}}).dump());
  return true;
}

void Tabs::detach(const std::string& id, const Pusher* pusher) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = tabs_.find(id);
  // Only the current pusher may detach, so a late detach of a taken-over connection does not cut
  // off its successor.
  if (found == tabs_.end() || found->second.pusher.get() != pusher) return;
  found->second.pusher.reset();
  // Starts the time after which sweep drops the tab.
  found->second.left_at = std::chrono::steady_clock::now();
}

// Called from the runs' threads. A check's events are held until its end, then sent in one
// push_all with the end message last. Other messages go out at once; the pusher is copied under
// the lock and used after it.
void Tabs::push(const std::string& id, int run_id, RunMessage message) {
  std::shared_ptr<Pusher> pusher;
  std::vector<std::string> together;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = tabs_.find(id);
    if (found == tabs_.end()) return;
    Tab& tab = found->second;
    auto run = tab.runs.find(run_id);
    bool of_check = run != tab.runs.end() && run->second->spec().kind == RunKind::check;
    if (of_check && message.type == RunMessage::Type::event) {
      tab.held[run_id].push_back(std::move(message.text));
      return;
    }
    if (of_check && message.type == RunMessage::Type::ended) {
      together = std::move(tab.held[run_id]);
      tab.held.erase(run_id);
    }
    pusher = tab.pusher;
  }
  // Without a pusher the message, and any events held for it, are dropped; a later attach sends
  // the runs' snapshots instead.
  if (!pusher) return;
  together.push_back(std::move(message.text));
  if (together.size() == 1)
    pusher->push(std::move(together.front()));
  else
    pusher->push_all(std::move(together));
}

void Tabs::sweep() {
  // Destroying runs waits for their children, and push takes mutex_ for every message, so the runs
  // are destroyed only after the lock is released.
  std::vector<std::unique_ptr<Run>> ended;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    for (auto it = tabs_.begin(); it != tabs_.end();) {
      Tab& tab = it->second;
      // Ended runs of a tab that is there are kept: a reload shows them.
      if (!tab.pusher && now - tab.left_at > std::chrono::seconds(options_.tab_gone_seconds)) {
        for (auto& [run_id, run] : tab.runs) {
          run->cancel();
          ended.push_back(std::move(run));
        }
        it = tabs_.erase(it);
      } else {
        for (auto run = tab.runs.begin(); run != tab.runs.end();) {
          // At most the last few ended runs are kept for a reload.
          if (!run->second->running() && tab.runs.size() > 16) {
            ended.push_back(std::move(run->second));
            run = tab.runs.erase(run);
          } else {
            ++run;
          }
        }
        ++it;
      }
    }
  }
}

void Tabs::end_all_runs() {
  std::vector<std::unique_ptr<Run>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, tab] : tabs_)
      for (auto& [run_id, run] : tab.runs) {
        run->cancel();
        ended.push_back(std::move(run));
      }
    // The tabs are cleared under the lock; the moved-out runs are destroyed when ended leaves
    // scope, after the lock is released.
    tabs_.clear();
  }
  // Each run's destructor waits for its child's end.
}

size_t Tabs::run_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (auto& [id, tab] : tabs_)
    for (auto& [run_id, run] : tab.runs) count += run->running() ? 1 : 0;
  return count;
}
