#include "web_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "page_counter.h"
#include "web_text.h"

namespace fs = std::filesystem;

namespace {

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::string array = "[";
  // A comma goes before every element but the first, since array.size() exceeds 1 only once
  // something follows "["; {"a","b"} gives ["a","b"] and an empty vector gives [].
  for (const std::string& text : texts) array += (array.size() > 1 ? "," : "") + json_string(text);
  return array + "]";
}

// A file that cannot be opened yields an empty string rather than an error, which callers treat as
// empty content.
std::string read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::string upper(std::string text) {
  // Casting to unsigned char first keeps bytes above 127 from reaching toupper as negative values.
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // An empty or all-whitespace text gives ""; otherwise "  ab \n" has first 2 and last 3, giving
  // "ab".
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The last line of a console text, after the page counter's returns.
std::string last_line(const std::string& text) {
  // Trimming first drops trailing newlines, so the line found is the last one with text, and
  // progress rewritten with \r is cut at the last \r: "Seite 2\rFehler X\n" gives "Fehler X".
  std::string rest = trimmed(text);
  size_t end = rest.find_last_of("\r\n");
  return end == std::string::npos ? rest : trimmed(rest.substr(end + 1));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // getline splits at \n only, so a \r from CRLF stays on the line; callers trim it away.
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The number of the list line that a refusal quotes (1 up), 0 when none:
// messages quote the whole line or only its sound file, in any letter case.
int refused_line(const std::string& message, const std::string& list_text) {
  // Both sides are upper-cased, so letter case never matters. The first pass looks for a whole
  // trimmed line inside the message. Lines shorter than two characters are skipped, because an
  // empty line would match any message.
  std::string wanted = upper(message);
  std::vector<std::string> lines = lines_of(list_text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = upper(trimmed(lines[i]));
    if (line.size() >= 2 && wanted.find(line) != std::string::npos) return static_cast<int>(i + 1);
  }
  // Reached only when no whole line matched: the text after a line's first colon is taken as its
  // sound file. For "12: horn.wav" and the message "HORN.WAV nicht gefunden", that line's number
  // is returned.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = upper(trimmed(lines[i]));
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string sound = trimmed(line.substr(colon + 1));
    if (sound.size() >= 2 && wanted.find(sound) != std::string::npos) return static_cast<int>(i + 1);
  }
  return 0;
}

// The exit status as the shell sees it (the low byte), in words.
std::string status_in_words(int status, bool file_mode) {
  struct Meaning {
    int status;
    const char* words;
  };
  // Statuses above 255 are written in full and compared modulo 256, since only the low byte
  // reaches the shell: 366 % 256 = 110, so status 110 reads "zu viele AUTO-Zeilen". The first
  // match in table order wins.
  static const Meaning meanings[] = {
      {9, "falscher Aufruf"},
      {34, "Soundnummer nicht aufsteigend"},
      {77, "Sound zu lang"},
      {78, "Image-Datei nicht schreibbar"},
      {79, "Port-Fehler während der Übertragung"},
      {80, "Ausgabe wäre eine Eingabedatei"},
      {366, "zu viele AUTO-Zeilen"},
      {375, "**4.Generation fehlt"},
      {381, "Flash-Größe (**8MBit, **16MBit, **32MBit) fehlt"},
      {410, "AUTO nach einer Serie"},
      {422, "Fahrstufe außerhalb 1 bis 126"},
      {430, "AUTO-Block zu kurz"},
      {452, "Zeile beginnt nicht mit einer Ziffer"},
      {469, "Doppelpunkt fehlt"},
      {477, "1000er-Serie nach AUTO"},
      {488, "2000er-Serie nach AUTO"},
      {502, "3000er-Serie nach AUTO"},
      {522, "zu viele Slots"},
      {551, "Sounddatei nicht gefunden"},
      {555, "Pfad zu lang"},
      {559, "WAV-Kopf ungültig"},
      {596, "WAV-Format nicht unterstützt"},
      {616, "WAV-Datei nicht lesbar"},
      {627, "Zwischendatei nicht schreibbar"},
      {639, "WAV-Datei nicht lesbar"},
      {646, "Zwischendatei nicht schreibbar"},
      {675, "AUTO-Blöcke beginnen nicht bei Fahrstufe 1"},
      {740, "Flash voll"},
      {754, "Slots 0 bis 11 nicht paarweise belegt"},
      {760, "Slots 0 bis 11 nicht paarweise belegt"},
      {766, "Slots 0 bis 11 nicht paarweise belegt"},
      {772, "Slots 0 bis 11 nicht paarweise belegt"},
      {906, "ungültige CV-Nummer"},
      {913, "ungültiger CV-Wert"},
  };
  // Statuses 129 to 192 are read as 128 plus a signal number, the shell's form for a child ended
  // by a signal, and are checked before the table.
  if (status >= 128 + 1 && status <= 128 + 64) return "abgebrochen";
  // Statuses 0 and 1 swap meaning between the modes: in file mode 1 is success and 0 an unopened
  // file, while in port mode 0 is success.
  if (status == 0) return file_mode ? "Datei nicht geöffnet" : "Programmierung beendet";
  if (status == 1) return file_mode ? "Image geschrieben" : "Port nicht geöffnet oder ungültig";
  for (const Meaning& meaning : meanings)
    if (meaning.status % 256 == status) return meaning.words;
  return "unbekannter Status";
}

// A pseudo-terminal as the port of a file-mode run, which still sends its
// opening packet to a port.
struct PseudoPort {
  int master = -1;
  std::string slave;
  PseudoPort() {
    // O_CLOEXEC keeps the master out of any child that is started. When a step fails, slave stays
    // empty and the port argument becomes just "r".
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~PseudoPort() {
    if (master >= 0) close(master);
  }
};

struct RunResult {
  // A status of -1 is left when the child could not be started.
  int status = -1;
  std::string out, err;
};

RunResult run_to_end(const std::vector<std::string>& argv, const std::string& directory) {
  ChildProcess child;
  RunResult result;
  // Output is read only after wait(), so out and err hold everything the child wrote.
  if (!child.start(argv, directory)) return result;
  child.wait();
  result.status = child.status();
  result.out = child.out();
  result.err = child.err();
  return result;
}

// One programming run at a time, with the pages seen so far in order.
struct Programming {
  std::mutex mutex;
  std::vector<int> pages;
  size_t parsed = 0;  // how much of the child's stderr take_pages has seen
  std::chrono::steady_clock::time_point last_asked;  // by the page, for progress
  // Shared, so that a cancel outside the lock keeps its child alive.
  std::shared_ptr<ChildProcess> child;
};

// One Page serves every browser, so all of them share one opened folder and at most one
// programming run.
class Page {
 public:
  explicit Page(const WebSettings& settings)
      : settings_(settings), watcher_([this] { watch_for_a_gone_page(); }) {}

  ~Page() {
    {
      // stopping_ is set under the mutex the watcher waits with, so the wake-up cannot fall
      // between its predicate check and its wait.
      std::lock_guard<std::mutex> lock(programming_.mutex);
      stopping_ = true;
    }
    stop_watching_.notify_one();
    watcher_.join();
    // Runs after the watcher has been joined, so no watcher call to end_programming can overlap
    // this one.
    end_programming();
  }

  void end_programming() {
    std::shared_ptr<ChildProcess> child;
    {
      std::lock_guard<std::mutex> lock(programming_.mutex);
      child = programming_.child;
    }
    // Not under the lock: the child's output still arrives, and is taken
    // under it, until the child has ended.
    if (child) child->cancel();
  }

  void routes(httplib::Server& server) {
    // Every route below runs only after the pre-routing check. File, check, write and program
    // answer 409 until /api/open has succeeded, while /api/folders needs no opened folder.
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(PAGE_HTML, "text/html; charset=utf-8");
    });
    server.Get("/api/folders", [](const httplib::Request& req, httplib::Response& res) {
      list_folders(req.get_param_value("dir"), res);
    });
    server.Post("/api/open", [this](const httplib::Request& req, httplib::Response& res) {
      open_folder(req.get_param_value("dir"), res);
    });
    server.Get("/api/file", [this](const httplib::Request& req, httplib::Response& res) {
      fs::path path;
      if (!inside_folder(req.get_param_value("name"), &path, res)) return;
      res.set_content(read_whole(path), "text/plain; charset=utf-8");
    });
    server.Post("/api/check", [this](const httplib::Request& req, httplib::Response& res) {
      check(req, res);
    });
    server.Post("/api/write", [this](const httplib::Request& req, httplib::Response& res) {
      write_image(req, res);
    });
    server.Get("/api/ports", [this](const httplib::Request&, httplib::Response& res) {
      list_ports(res);
    });
    server.Post("/api/program", [this](const httplib::Request& req, httplib::Response& res) {
      start_programming(req, res);
    });
    server.Get("/api/progress", [this](const httplib::Request& req, httplib::Response& res) {
      progress(req, res);
    });
    server.Post("/api/cancel", [this](const httplib::Request&, httplib::Response& res) {
      end_programming();
      res.set_content("{\"ok\":true}", "application/json");
    });
  }

 private:
  static void refuse(httplib::Response& res, int code, const std::string& why) {
    res.status = code;
    // Every refusal is a JSON object with one "error" field, next to the HTTP code.
    res.set_content("{\"error\":" + json_string(why) + "}", "application/json");
  }

  // The folders inside `dir` (the home folder when empty), to pick a
  // project from: names only, hidden ones left out, in order.
  static void list_folders(const std::string& dir, httplib::Response& res) {
    const char* home = getenv("HOME");
    std::error_code error;
    // canonical resolves symbolic links and "..", and it fails for a path that does not exist.
    // When HOME is unset the listing starts at "/", whose parent is "/" itself.
    fs::path folder = fs::canonical(!dir.empty() ? dir : home ? home : "/", error);
    if (error || !fs::is_directory(folder)) return refuse(res, 404, "kein Ordner: " + dir);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
      std::string name = entry.path().filename().string();
      std::error_code kind_error;
      // is_directory follows links, so a link to a folder is listed. Its error_code form turns a
      // broken entry into "not a folder" instead of an exception.
      if (name[0] != '.' && entry.is_directory(kind_error)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    res.set_content("{\"dir\":" + json_string(folder.string()) + ",\"parent\":" +
                        json_string(folder.parent_path().string()) +
                        ",\"folders\":" + json_strings(names) + "}",
                    "application/json");
  }

  void open_folder(const std::string& dir, httplib::Response& res) {
    std::error_code error;
    fs::path folder = fs::canonical(dir, error);
    if (error || !fs::is_directory(folder)) return refuse(res, 404, "kein Ordner: " + dir);
    std::lock_guard<std::mutex> lock(folder_mutex_);
    // The stored path is canonical, which is what the plain string prefix test in inside_folder
    // relies on. The folder is replaced before the listing, so it changes even if listing fails
    // midway.
    folder_ = folder;
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
      if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
    res.set_content("{\"dir\":" + json_string(folder.string()) + ",\"files\":" +
                        json_strings(files) + "}",
                    "application/json");
  }

  fs::path folder() {
    std::lock_guard<std::mutex> lock(folder_mutex_);
    return folder_;
  }

  // Whether `name` is an existing file inside the opened folder, after
  // resolving "..", symbolic links and absolute paths.
  bool inside_folder(const std::string& name, fs::path* path, httplib::Response& res) {
    fs::path base = folder();
    if (base.empty()) {
      refuse(res, 409, "kein Projektordner geöffnet");
      return false;
    }
    std::error_code error;
    fs::path resolved = fs::canonical(base / name, error);
    // The trailing slash stops /a/proj2/x from passing for the base /a/proj. An empty name or "."
    // resolves to the base itself, which also fails the test. A name that does not exist makes
    // canonical fail and is refused with 403.
    std::string inside = base.string() + "/";
    if (error || resolved.string().rfind(inside, 0) != 0) {
      refuse(res, 403, "nicht im Projektordner: " + name);
      return false;
    }
    *path = resolved;
    return true;
  }

  // klangbau in file mode into `output`; the answer carries its status,
  // message and the refused list line.
  std::string file_mode_run(const fs::path& list, const fs::path& cv, const std::string& output,
                            RunResult* result) {
    PseudoPort port;
    *result = run_to_end({settings_.klangbau, "r" + port.slave, list.string(), cv.string(), output},
                         folder().string());
    // On success (status 1) no message or line is looked for. The fragment carries no braces, so
    // callers can add their own fields around it.
    std::string message = result->status == 1 ? "" : last_line(result->err);
    int line = result->status == 1 ? 0 : refused_line(message, read_whole(list));
    return "\"status\":" + std::to_string(result->status) +
           ",\"explained\":" + json_string(status_in_words(result->status, true)) +
           ",\"out\":" + json_string(result->out) + ",\"message\":" + json_string(message) +
           ",\"line\":" + std::to_string(line);
  }

  bool list_and_cv(const httplib::Request& req, fs::path* list, fs::path* cv,
                   httplib::Response& res) {
    // && stops at the first refusal, so a refused list leaves cv unchecked and res holds the
    // list's refusal.
    return inside_folder(req.get_param_value("list"), list, res) &&
           inside_folder(req.get_param_value("cv"), cv, res);
  }

  void check(const httplib::Request& req, httplib::Response& res) {
    fs::path list, cv;
    if (!list_and_cv(req, &list, &cv, res)) return;
    // mkdtemp replaces the XXXXXX in place, so scratch then names a folder of its own; it is
    // removed at the end whatever the runs did.
    char scratch[] = "/tmp/klangbau-web-XXXXXX";
    if (!mkdtemp(scratch)) return refuse(res, 500, "kein temporärer Ordner");
    fs::path image = fs::path(scratch) / "image.bin";
    RunResult run;
    std::string answer = "{" + file_mode_run(list, cv, image.string(), &run) +
                         ",\"list\":" + json_string(read_whole(list));
    // Info and map are added only when klangbau reported 1 and the image exists. The map run's
    // status is ignored, and a missing SVG reads as "".
    if (run.status == 1 && fs::exists(image)) {
      RunResult info = run_to_end({settings_.klangbau_image, "info", image.string()}, scratch);
      fs::path svg = fs::path(scratch) / "map.svg";
      run_to_end({settings_.klangbau_image, "map", image.string(), svg.string()}, scratch);
      answer += ",\"info\":" + json_string(info.out) + ",\"map\":" + json_string(read_whole(svg));
    }
    std::error_code error;
    fs::remove_all(scratch, error);
    res.set_content(answer + "}", "application/json");
  }

  void write_image(const httplib::Request& req, httplib::Response& res) {
    fs::path list, cv;
    if (!list_and_cv(req, &list, &cv, res)) return;
    std::string output = req.get_param_value("out");
    if (output.empty()) return refuse(res, 400, "kein Dateiname für das Image");
    RunResult run;
    res.set_content("{" + file_mode_run(list, cv, output, &run) + "}", "application/json");
  }

  void list_ports(httplib::Response& res) {
    // Only lines starting with '/' are kept, cut at the first tab: "/dev/ttyUSB0\tUSB" gives
    // "/dev/ttyUSB0". "virtuell" always comes first.
    RunResult run = run_to_end({settings_.klangbau, "--ports"}, "/");
    std::vector<std::string> ports = {"virtuell"};
    for (const std::string& line : lines_of(run.out))
      if (!line.empty() && line[0] == '/') ports.push_back(line.substr(0, line.find('\t')));
    res.set_content("{\"ports\":" + json_strings(ports) + "}", "application/json");
  }

  void start_programming(const httplib::Request& req, httplib::Response& res) {
    fs::path list, cv;
    if (!list_and_cv(req, &list, &cv, res)) return;
    std::string port = req.get_param_value("port");
    std::string reset = req.get_param_value("reset");
    // The reset letter is put in front of the port for klangbau: "r" and "/dev/ttyUSB0" give
    // "r/dev/ttyUSB0".
    if (reset != "" && reset != "r" && reset != "x") return refuse(res, 400, "ungültiger Reset");
    // The lock is held from the running test through start(), so two requests cannot both start a
    // child.
    std::lock_guard<std::mutex> lock(programming_.mutex);
    if (programming_.child && programming_.child->running())
      return refuse(res, 409, "es läuft schon eine Programmierung");
    std::vector<std::string> argv;
    if (port == "virtuell") {
      std::string list_text = read_whole(list);
      // The largest marker found decides: a list containing "**32MBit" gives "32", and one with no
      // marker gives "8".
      std::string flash = list_text.find("**32MBit") != std::string::npos   ? "32"
                          : list_text.find("**16MBit") != std::string::npos ? "16"
                                                                            : "8";
      // A virtual receiver has no reset lines to watch.  It takes the bytes
      // at the line's real rate, so that a trial run shows the progress and
      // the time a receiver would take.
      argv = {settings_.virtual_receiver, "--flash", flash, "--baud", "38400", "--",
              settings_.klangbau, "r{port}", list.string(), cv.string()};
    } else {
      if (port.rfind("/dev/", 0) != 0) return refuse(res, 400, "ungültiger Port");
      argv = {settings_.klangbau, reset + port, list.string(), cv.string()};
    }
    programming_.pages.clear();
    programming_.parsed = 0;
    // Setting last_asked to now keeps the watcher from judging the new run by the time of an
    // earlier one and ending it at once.
    programming_.last_asked = std::chrono::steady_clock::now();
    programming_.child = std::make_shared<ChildProcess>();
    ChildProcess* child = programming_.child.get();
    // On each output the whole stderr is fetched again, and take_pages goes on from parsed, so
    // pages are appended in order without rescanning.
    bool started = child->start(argv, folder().string(), [this, child](const std::string&) {
      std::string err = child->err();
      std::lock_guard<std::mutex> lock(programming_.mutex);
      take_pages(err, &programming_.parsed, &programming_.pages);
    });
    if (!started) return refuse(res, 500, "klangbau ließ sich nicht starten");
    res.set_content("{\"ok\":true}", "application/json");
  }

  // With "warte", the answer waits up to two seconds for a new page or the
  // run's end, so that a page polls once a page rather than once a timer.
  void progress(const httplib::Request& req, httplib::Response& res) {
    // A missing or non-numeric "since" becomes 0, which asks for every page.
    size_t since = static_cast<size_t>(std::atol(req.get_param_value("since").c_str()));
    // 40 rounds of 50 ms make the two seconds; without "warte" the loop does not run at all.
    for (int i = 0; i < 40 && req.has_param("warte"); ++i) {
      {
        std::lock_guard<std::mutex> lock(programming_.mutex);
        if (!programming_.child || !programming_.child->running() ||
            programming_.pages.size() > since)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::lock_guard<std::mutex> lock(programming_.mutex);
    if (!programming_.child) return refuse(res, 409, "keine Programmierung");
    // Each progress call renews last_asked, which is the time the watcher measures.
    programming_.last_asked = std::chrono::steady_clock::now();
    ChildProcess& child = *programming_.child;
    bool running = child.running();
    std::string pages = "[";
    // Only pages from index since on are sent, and next tells the page where to go on: since 3
    // with five pages sends two and next 5.
    for (size_t i = since; i < programming_.pages.size(); ++i)
      pages += (i > since ? "," : "") + std::to_string(programming_.pages[i]);
    std::string answer = "{\"running\":" + std::string(running ? "true" : "false") +
                         ",\"pages\":" + pages + "],\"next\":" +
                         std::to_string(programming_.pages.size()) +
                         ",\"out\":" + json_string(child.out());
    // Status, words and message appear only once the child has ended.
    if (!running) {
      answer += ",\"status\":" + std::to_string(child.status()) +
                ",\"explained\":" + json_string(status_in_words(child.status(), false)) +
                ",\"message\":" + json_string(last_line(child.err()));
    }
    res.set_content(answer + "}", "application/json");
  }

  // A page that goes away says so with a last request, but a killed or
  // crashed browser says nothing: a run nobody follows any more is ended.
  void watch_for_a_gone_page() {
    const auto patience = std::chrono::seconds(settings_.page_gone_seconds);
    std::unique_lock<std::mutex> lock(programming_.mutex);
    // wait_for returns true as soon as stopping_ is set, which ends the loop; otherwise the run is
    // checked every 250 ms.
    while (!stop_watching_.wait_for(lock, std::chrono::milliseconds(250),
                                    [this] { return stopping_; })) {
      if (programming_.child && programming_.child->running() &&
          std::chrono::steady_clock::now() - programming_.last_asked > patience) {
        // The lock is released first because end_programming takes the same non-recursive mutex.
        lock.unlock();
        end_programming();
        lock.lock();
      }
    }
  }

  const WebSettings& settings_;
  std::mutex folder_mutex_;
  fs::path folder_;
  Programming programming_;
  bool stopping_ = false;  // guarded by programming_.mutex
  std::condition_variable stop_watching_;
  std::thread watcher_;  // last, so that it starts when the rest is in place
};

}  // namespace

// Returns 1 when the address cannot be bound and 0 once the server has stopped.
int serve_page(const WebSettings& settings, void (*on_listening)(const std::string& url)) {
  httplib::Server server;
  Page page(settings);
  page.routes(server);
  int port = settings.port;
  std::string host;
  // Every request carries the token, and its Host header names this very
  // address: another site's page in the same browser can do neither.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    // host is still empty here; the handler captures it by reference and sees the value set after
    // binding, before listen starts.
    bool token_ok = req.get_param_value("token") == settings.token;
    bool host_ok = req.get_header_value("Host") == host;
    if (token_ok && host_ok) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("verboten\n", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  if (port == 0) {
    // Port 0 lets the system pick a free port, and the chosen number is returned.
    port = server.bind_to_any_port("127.0.0.1");
    if (port < 0) return 1;
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    fprintf(stderr, "Port %d auf 127.0.0.1 ist nicht frei\n", port);
    return 1;
  }
  host = "127.0.0.1:" + std::to_string(port);
  std::string url = "http://" + host + "/?token=" + settings.token;
  if (!settings.project.empty()) url += "&ordner=" + url_encoded(settings.project);
  // The URL goes to stdout and is flushed, so a process reading the pipe gets it at once.
  printf("%s\n", url.c_str());
  fflush(stdout);
  // SIGINT and SIGTERM are blocked in every thread (see main); this one
  // takes them and stops the server, which then ends the children.
  std::thread signal_waiter([&server] {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // SIGUSR1 is part of the set so the pthread_kill after listen can wake the waiter when the
    // server stopped without a signal.
    sigaddset(&stop_signals, SIGUSR1);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    server.stop();
  });
  if (on_listening) on_listening(url);
  // Blocks until server.stop() is called from the signal waiter.
  server.listen_after_bind();
  pthread_kill(signal_waiter.native_handle(), SIGUSR1);  // ends the waiter if still waiting
  signal_waiter.join();
  page.end_programming();  // no child outlives the server
  return 0;
}
