// klangbau-web over real loopback sockets: the program runs as a child, the
// test is its browser.  Checks run inside the server, on real projects; an
// image written and a port programmed run klangbau as a child, for which a
// scripted stand-in (scripted_klangbau.cpp) makes runs that are slow, hang
// or end in a given way.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "run.h"
#include "web_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace web_test;

const std::string SCRIPTED = SCRIPTED_KLANGBAU_BINARY;

class WebPageOn : public OnBothBuilds {};
INSTANTIATE_TEST_SUITE_P(, WebPageOn, ::testing::Values(Where::linux_build, Where::under_wine),
                         where_name);

TEST_P(WebPageOn, ListensOnLoopbackWithATokenPerStart) {
  std::string first_token;
  {
    auto first = start();
    EXPECT_EQ(first->host().rfind("127.0.0.1:", 0), 0u) << first->url();
    EXPECT_EQ(first->token().size(), 32u);
    first_token = first->token();
  }
  EXPECT_NE(start()->token(), first_token);
}

TEST_P(WebPageOn, RefusesRequestsWithoutTokenOrWithAnotherHost) {
  auto server = start();
  WebServer& web = *server;
  std::string own = web.host();
  std::string other_port = "127.0.0.1:" + std::to_string(web.port() == 1 ? 2 : web.port() - 1);
  const std::string token = web.token();
  struct Case {
    std::string target;
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"/?token=" + token, own, 200},
      {"/", own, 403},
      {"/?token=", own, 403},
      {"/?token=" + token + "0", own, 403},
      {"/?token=" + token, "localhost:" + std::to_string(web.port()), 403},
      {"/?token=" + token, "attacker.example", 403},
      {"/?token=" + token, other_port, 403},
      {"/api/ports?token=" + token, own, 200},
      {"/api/ports", own, 403},
      {"/api/folders?token=" + token, "attacker.example", 403},
      // The page's own files are the same for everyone, but only on this host.
      {"/app.js", own, 200},
      {"/app.js", "attacker.example", 403},
      {"/nicht-da.js", own, 404},
  };
  for (const Case& c : cases) {
    Answer answer = request(web.port(), http::verb::get, c.target, c.host);
    EXPECT_EQ(answer.status, c.status) << c.target << " Host " << c.host;
  }
}

TEST_P(WebPageOn, ServesItsOwnFilesAsModules) {
  auto server = start();
  WebServer& web = *server;
  struct Case {
    std::string target;
    std::string type;
    std::string contains;
  };
  const Case cases[] = {
      {"/?token=" + web.token(), "text/html; charset=utf-8", "<script type=\"module\" src=\"/app.js\">"},
      {"/app.js", "text/javascript; charset=utf-8", "import {"},
      {"/api.js", "text/javascript; charset=utf-8", "export async function call"},
      {"/style.css", "text/css; charset=utf-8", "body {"},
  };
  for (const Case& c : cases) {
    Answer answer = request(web.port(), http::verb::get, c.target, web.host());
    EXPECT_EQ(answer.status, 200) << c.target;
    EXPECT_EQ(answer.content_type, c.type) << c.target;
    EXPECT_NE(answer.body.find(c.contains), std::string::npos) << c.target;
  }
}

TEST(WebPage, RefusesBadOptionValuesAtStart) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--seite-weg", "abc"}, {"--port", "0x50"}, {"--gibts-nicht"}}) {
    std::vector<std::string> args = {"--no-browser"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult result = run_process(KLANGBAU_WEB_BINARY, args);
    EXPECT_EQ(result.status, 2) << options[0];
    EXPECT_NE(result.err.find("Aufruf: klangbau-web"), std::string::npos) << result.err;
  }
}

TEST_P(WebPageOn, RefusesATooLargeBodyWith413) {
  auto server = start();
  WebServer& web = *server;
  std::string tab = web.new_tab();
  std::string big(200 * 1024, 'x');
  Answer answer = request(web.port(), http::verb::post, "/api/open?token=" + web.token(),
                          web.host(), "{\"tab\":\"" + tab + "\",\"dir\":\"" + big + "\"}");
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", "/tmp"}}).status, 200);
}

// Connections that send half a header and then nothing hold nothing up:
// the page's own requests are answered meanwhile.
TEST_P(WebPageOn, SlowConnectionsHoldUpNoOtherRequest) {
  auto server = start();
  WebServer& web = *server;
  SlowConnections slow(web.port(), "GET /?token=", 20);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(web.get("/api/ports").status, 200);
    EXPECT_EQ(web.get("/api/folders", {{"dir", "/"}}).status, 200);
  }
}

TEST(WebPage, ListsTheFoldersToPickAProjectFrom) {
  TempDir home;
  for (const char* folder : {"zug", "lok", ".versteckt"}) fs::create_directory(home.file(folder));
  home.write("notizen.txt", "");
  WebServer web;
  std::string canonical = fs::canonical(home.path()).string();
  json listing = web.get("/api/folders", {{"dir", home.file("zug/..")}}).value();
  EXPECT_EQ(listing["dir"], canonical);
  EXPECT_EQ(listing["parent"], fs::path(canonical).parent_path().string());
  EXPECT_EQ(listing["folders"], json({"lok", "zug"}));
  EXPECT_EQ(web.get("/api/folders", {{"dir", home.file("fehlt")}}).status, 404);
  EXPECT_EQ(web.get("/api/folders", {{"dir", home.file("notizen.txt")}}).status, 404);
}

// The pickers offer text files, filelist.txt and cv.txt first; a folder
// without a file list says so.
TEST(WebPage, OffersTextFilesWithTheUsualNamesFirst) {
  TempDir project;
  for (const char* name : {"a.txt", "cv.txt", "filelist.txt", "horn.wav", "z.TXT"})
    project.write(name, "");
  TempDir bare;
  bare.write("horn.wav", "");
  bare.write("liste.txt", "");
  WebServer web;
  std::string tab = web.new_tab();
  json opened = web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).value();
  EXPECT_EQ(opened["lists"], json({"filelist.txt", "a.txt", "cv.txt", "z.TXT"}));
  EXPECT_EQ(opened["cvs"], json({"cv.txt", "a.txt", "filelist.txt", "z.TXT"}));
  EXPECT_EQ(opened["has_filelist"], true);
  json without = web.post("/api/open", {{"tab", tab}, {"dir", bare.path()}}).value();
  EXPECT_EQ(without["lists"], json({"liste.txt"}));
  EXPECT_EQ(without["has_filelist"], false);
}

TEST(WebPage, ReadsOnlyInsideTheTabsFolder) {
  TempDir project;
  TempDir outside;
  project.write("filelist.txt", "**4.Generation\n");
  outside.write("geheim.txt", "geheim\n");
  fs::create_symlink(outside.file("geheim.txt"), project.file("verweis.txt"));
  WebServer web;
  std::string tab = web.new_tab();
  EXPECT_EQ(web.get("/api/file", {{"tab", tab}, {"name", "filelist.txt"}}).status, 409);
  EXPECT_EQ(web.get("/api/file", {{"tab", "unbekannt"}, {"name", "filelist.txt"}}).status, 410);
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);
  Answer inside = web.get("/api/file", {{"tab", tab}, {"name", "filelist.txt"}});
  EXPECT_EQ(inside.status, 200);
  EXPECT_EQ(inside.body, "**4.Generation\n");
  for (const std::string& name :
       {"../" + fs::path(outside.path()).filename().string() + "/geheim.txt",
        outside.file("geheim.txt"), std::string("verweis.txt"), std::string("/etc/passwd"),
        std::string("."), std::string("")}) {
    Answer refused = web.get("/api/file", {{"tab", tab}, {"name", name}});
    EXPECT_EQ(refused.status, 403) << name;
    EXPECT_EQ(refused.body.find("geheim\n"), std::string::npos);
    EXPECT_EQ(web.post("/api/check", {{"tab", tab}, {"list", name}, {"cv", "filelist.txt"}}).status,
              403)
        << name;
  }
  EXPECT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.file("fehlt")}}).status, 404);
}

// Two tabs, two folders: each reads and runs in its own.
TEST_P(WebPageOn, EveryTabHasItsOwnFolder) {
  TempDir first, second;
  first.write("filelist.txt", "erste\n");
  second.write("filelist.txt", "zweite\n");
  auto server = start();
  WebServer& web = *server;
  std::string a = web.new_tab(), b = web.new_tab();
  ASSERT_NE(a, b);
  ASSERT_EQ(web.post("/api/open", {{"tab", a}, {"dir", first.path()}}).status, 200);
  ASSERT_EQ(web.post("/api/open", {{"tab", b}, {"dir", second.path()}}).status, 200);
  EXPECT_EQ(web.get("/api/file", {{"tab", a}, {"name", "filelist.txt"}}).body, "erste\n");
  EXPECT_EQ(web.get("/api/file", {{"tab", b}, {"name", "filelist.txt"}}).body, "zweite\n");
}

// A check of the demo, by the platform's own klangbau (found beside the
// page's program in the build tree): its values arrive over the tab's
// WebSocket, the slots with their list lines, and the end with status 0.
TEST_P(WebPageOn, ChecksTheDemoWithTheProgramBesideIt) {
  TempDir project;
  copy_demo_project(project);
  auto server = start();  // under wine, the page finds klangbau.exe itself
  WebServer& web = *server;
  std::string tab = web.new_tab();
  TabSocket socket(web, tab);
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);
  int run = web.post("/api/check", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"}})
                .value()["run"];
  size_t seen = 0;
  json end = socket.next(of_type("ended", run), &seen, 120);
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 0);
  EXPECT_EQ(end["words"], "Projekt in Ordnung");
  std::map<int, int> slot_lines;
  for (const json& message : socket.messages())
    if (message.value("type", "") == "event" && message["event"]["event"] == "slot")
      slot_lines[message["event"]["slot"]] = message["event"]["line"];
  EXPECT_EQ(slot_lines[0], 5);   // 00: horn.wav
  EXPECT_EQ(slot_lines[12], 17); // 12: pfiff.wav
}

// A check runs inside the server: without any klangbau to start, it still
// checks, and a FIFO as a sound file ends at once as a refusal that names
// the file and its line in the file list.
TEST(WebPageRuns, ChecksInsideTheServer) {
  struct Case {
    const char* name;
    bool fifo_sound;
    int status;
    const char* words;
  };
  const Case cases[] = {{"demo", false, 0, "Projekt in Ordnung"},
                        {"FIFO as a sound", true, 551, "Sounddatei nicht gefunden"}};
  for (const Case& c : cases) {
    TempDir project;
    copy_demo_project(project);
    if (c.fifo_sound) {
      std::remove(project.file("pfiff.wav").c_str());
      ASSERT_EQ(mkfifo(project.file("pfiff.wav").c_str(), 0600), 0);
    }
    WebServer web({}, "/kein/klangbau");
    std::string tab = web.new_tab();
    TabSocket socket(web, tab);
    ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);
    int run = web.post("/api/check", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"}})
                  .value()["run"];
    size_t seen = 0;
    json end = socket.next(of_type("ended", run), &seen);
    ASSERT_FALSE(end.is_null()) << c.name;
    EXPECT_EQ(end["status"], c.status) << c.name;
    EXPECT_EQ(end["shell"], c.status & 0xFF) << c.name;
    EXPECT_EQ(end["words"], c.words) << c.name;
    std::vector<json> refusals;
    for (const json& message : socket.messages())
      if (message.value("type", "") == "event" && message["event"]["event"] == "refused")
        refusals.push_back(message["event"]);
    if (!c.fifo_sound) {
      EXPECT_TRUE(refusals.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(refusals.size(), 1u) << c.name;
    EXPECT_EQ(refusals[0]["file"], "sound");
    EXPECT_EQ(refusals[0]["path"], "pfiff.wav");
    EXPECT_EQ(refusals[0]["line"], 17);
    EXPECT_EQ(refusals[0]["message"], "PFIFF.WAV nicht gefunden!\n");
  }
}

// A check inside the server ends at its next event once it is cancelled or
// past its time limit: each case stops the demo's check at its first slot,
// the point where the page's request would land, without a race.  However
// it ends, a refusal with a sound file open included, it leaves no file open.
TEST(WebPageRuns, CancelAndTheTimeLimitEndACheck) {
  enum class Stop { cancel, time_limit, refusal };
  struct Case {
    const char* name;
    Stop stop;
    const char* words;
    std::vector<std::string> events;  // the kinds told, in order; empty: not compared
  };
  const Case cases[] = {
      {"cancel", Stop::cancel, "abgebrochen", {"banner", "directives", "slot", "end"}},
      {"time limit", Stop::time_limit, "Zeitlimit überschritten, abgebrochen",
       {"banner", "directives", "slot", "end"}},
      {"stereo sound, open at its refusal", Stop::refusal, "WAV-Format nicht unterstützt", {}},
  };
  auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  for (const Case& c : cases) {
    TempDir project;
    copy_demo_project(project);
    if (c.stop == Stop::refusal)
      project.write("pfiff.wav", make_wav(11025, 8, 2, std::vector<uint8_t>(100, 0x40)));
    RunSpec spec;
    spec.kind = RunKind::check;
    spec.directory = project.path();
    spec.argv = {"--check", project.file("filelist.txt"), project.file("cv.txt")};
    spec.time_limit_seconds = c.stop == Stop::time_limit ? 1 : 0;
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<json> messages;
    auto files_before = open_files();
    {
      ::Run* running = nullptr;
      ::Run run(1, spec, [&](RunMessage sent) {
        json message = json::parse(sent.text);
        bool first_slot = message.value("type", "") == "event" &&
                          message["event"]["event"] == "slot" && message["event"]["slot"] == 0;
        if (first_slot && c.stop == Stop::cancel) running->cancel();
        // The deadline was set before the check's first event: a second
        // after this event it has passed.
        if (first_slot && c.stop == Stop::time_limit)
          std::this_thread::sleep_for(std::chrono::milliseconds(1010));
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
        ended.notify_all();
      });
      running = &run;
      run.start();
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(60), [&] {
        return !messages.empty() && messages.back().value("type", "") == "ended";
      })) << c.name;
    }
    EXPECT_EQ(open_files(), files_before) << c.name;
    const json& end = messages.back();
    EXPECT_EQ(end["words"], c.words) << c.name;
    EXPECT_EQ(end["cancelled"], c.stop == Stop::cancel) << c.name;
    EXPECT_EQ(end["timed_out"], c.stop == Stop::time_limit) << c.name;
    std::vector<std::string> kinds;
    for (const json& message : messages)
      if (message.value("type", "") == "event") kinds.push_back(message["event"]["event"]);
    if (!c.events.empty()) {
      EXPECT_EQ(kinds, c.events) << c.name;
    }
  }
}

// A tab's WebSocket says where the tab is; a reload's new socket takes the
// tab over, and the old one is closed with its own code.  An unknown tab
// is told so (the server was restarted): the page asks for a new one.
TEST_P(WebPageOn, EveryTabHasOneWebSocket) {
  TempDir project;
  auto server = start();
  WebServer& web = *server;
  std::string tab = web.new_tab();
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);
  std::string folder = web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).value()["dir"];
  TabSocket first(web, tab);
  ASSERT_TRUE(first.open()) << first.failure();
  size_t seen = 0;
  json hello = first.next(of_type("hello"), &seen);
  EXPECT_EQ(hello["folder"], folder);
  EXPECT_EQ(hello["runs"], json::array());
  TabSocket second(web, tab);
  size_t second_seen = 0;
  EXPECT_FALSE(second.next(of_type("hello"), &second_seen).is_null());
  EXPECT_TRUE(eventually([&] { return !first.open(); }));
  EXPECT_EQ(first.close_code(), 4001);
  TabSocket unknown(web, "unbekannt");
  EXPECT_TRUE(eventually([&] { return !unknown.open(); }));
  EXPECT_EQ(unknown.close_code(), 1008);
}

// The page's requests may come over its tab's WebSocket: each is handled as
// over HTTP, for the socket's own tab whatever tab its fields name, and
// answered with its number; a check's values follow on the same socket.
TEST_P(WebPageOn, AnswersRequestsOverTheTabsWebSocket) {
  TempDir project;
  copy_demo_project(project);
  auto server = start();
  WebServer& web = *server;
  std::string tab = web.new_tab(), other = web.new_tab();
  SocketRequests socket(web, tab);
  json opened = socket.ask({{"request", 1}, {"method", "POST"}, {"path", "/api/open"},
                            {"fields", {{"tab", other}, {"dir", project.path()}}}});
  ASSERT_EQ(opened["status"], 200) << opened.dump();
  EXPECT_EQ(web.get("/api/file", {{"tab", tab}, {"name", "cv.txt"}}).status, 200);
  EXPECT_NE(web.get("/api/file", {{"tab", other}, {"name", "cv.txt"}}).status, 200);

  json file = socket.ask({{"request", 2}, {"method", "GET"}, {"path", "/api/file"},
                          {"fields", {{"name", "cv.txt"}}}});
  EXPECT_EQ(file["body"]["text"], web.get("/api/file", {{"tab", tab}, {"name", "cv.txt"}}).body);

  json check = socket.ask({{"request", "drei"}, {"method", "POST"}, {"path", "/api/check"},
                           {"fields", {{"list", "filelist.txt"}, {"cv", "cv.txt"}}}});
  ASSERT_EQ(check["status"], 200) << check.dump();
  json end = socket.next(of_type("ended", check["body"]["run"]));
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 0);
}

// What is no request, or none the socket takes (an imported sound's bytes
// are no JSON), is refused with its number; the socket goes on.
TEST_P(WebPageOn, RefusesWhatIsNoRequestOverTheTabsWebSocket) {
  struct Case {
    const char* name;
    std::string text;
    json number;
    int status;
  };
  const Case cases[] = {
      {"no JSON", "Prüfen!", nullptr, 400},
      {"no method", R"({"request":1,"path":"/api/file"})", 1, 400},
      {"a page file", R"({"request":2,"method":"GET","path":"/index.html"})", 2, 400},
      {"an import", R"({"request":3,"method":"POST","path":"/api/import","fields":{}})", 3, 400},
      {"fields no object", R"({"request":4,"method":"POST","path":"/api/check","fields":[1]})", 4, 400},
      {"an unknown path", R"({"request":5,"method":"POST","path":"/api/gibtsnicht"})", 5, 404},
  };
  auto server = start();
  WebServer& web = *server;
  SocketRequests socket(web, web.new_tab());
  for (const Case& c : cases) {
    json answer = socket.ask(c.text, c.number);
    ASSERT_FALSE(answer.is_null()) << c.name;
    EXPECT_EQ(answer["status"], c.status) << c.name;
    EXPECT_TRUE(answer["body"]["error"].is_string()) << c.name;
  }
  EXPECT_EQ(socket.ask({{"request", 6}, {"method", "GET"}, {"path", "/api/folders"}})["status"], 200);
}

// A project whose file list is the scripted klangbau's script.
struct ScriptedProject {
  explicit ScriptedProject(const std::string& script) {
    project.write("filelist.txt", script);
    project.write("cv.txt", "");
  }
  TempDir project;
};

// A run's values arrive over the tab's WebSocket in order: started, every
// event as klangbau wrote it, then the end with the whole status in words.
TEST(WebPageRuns, PushesEveryValueOfARunInOrder) {
  ScriptedProject scripted(
      "event {\"event\":\"banner\",\"format\":1}\n"
      "pages 5 10\n"
      "event {\"event\":\"refused\",\"status\":906,\"message\":\"CV 1025 gibt es nicht\","
      "\"file\":\"cv_file\",\"line\":3}\n"
      "event {\"event\":\"end\",\"status\":906}\n"
      "exit 138\n");
  WebServer web({}, SCRIPTED);
  std::string tab = web.new_tab();
  TabSocket socket(web, tab);
  ASSERT_TRUE(socket.open()) << socket.failure();
  size_t seen = 0;
  ASSERT_FALSE(socket.next(of_type("hello"), &seen).is_null());
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
  json started = web.post("/api/write", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"},
                                         {"out", "image.bin"}}).value();
  int run = started["run"];
  json end = socket.next(of_type("ended", run), &seen);
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 906);
  EXPECT_EQ(end["shell"], 138);
  EXPECT_EQ(end["words"], "ungültige CV-Nummer");
  std::vector<std::string> kinds;
  std::vector<int> pages;
  for (const json& message : socket.messages()) {
    if (message.value("run", 0) != run) continue;
    if (message["type"] == "event") {
      kinds.push_back(message["event"]["event"]);
      if (message["event"]["event"] == "pages") pages.push_back(message["event"]["sent"]);
    } else {
      kinds.push_back(message["type"]);
    }
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "banner", "pages", "pages", "pages", "pages",
                                             "pages", "refused", "end", "ended"}));
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3, 4, 5}));
}

// A run of a child that is cancelled, or runs past its time limit, ends with
// its child, even a child that ignores SIGTERM.
TEST(WebPageRuns, CancelAndTheTimeLimitEndTheChild) {
  struct Case {
    const char* name;
    bool cancel;
    const char* words;
  };
  const Case cases[] = {{"cancel", true, "abgebrochen"},
                        {"time limit", false, "Zeitlimit überschritten, abgebrochen"}};
  for (const Case& c : cases) {
    ScriptedProject scripted("ignore-term\nevent {\"event\":\"banner\"}\nhang\n");
    WebServer web({"--pruefzeit", "2"}, SCRIPTED);
    std::string tab = web.new_tab();
    TabSocket socket(web, tab);
    size_t seen = 0;
    ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
    int run = web.post("/api/write", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"},
                                      {"out", "image.bin"}})
                  .value()["run"];
    ASSERT_FALSE(socket.next(of_type("event", run), &seen).is_null()) << c.name;
    EXPECT_EQ(processes_naming(scripted.project.path()), 1) << c.name;
    if (c.cancel) {
      EXPECT_EQ(web.post("/api/cancel", {{"tab", tab}, {"run", run}}).status, 200);
    }
    json end = socket.next(of_type("ended", run), &seen);
    EXPECT_EQ(end["words"], c.words) << c.name;
    EXPECT_EQ(processes_naming(scripted.project.path()), 0) << c.name;
  }
}

// A tab that goes away ends its runs after the grace time; one that comes
// back within it (a reload) finds them still going, with their values.
TEST(WebPageRuns, OnlyAGoneTabEndsItsRuns) {
  ScriptedProject scripted("event {\"event\":\"banner\"}\nhang\n");
  WebServer web({"--seite-weg", "2"}, SCRIPTED);
  std::string staying = web.new_tab(), leaving = web.new_tab();
  auto start = [&](const std::string& tab) {
    EXPECT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
    return web.post("/api/write", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"},
                                   {"out", "image.bin"}})
        .value()["run"]
        .get<int>();
  };
  auto staying_socket = std::make_unique<TabSocket>(web, staying);
  TabSocket leaving_socket(web, leaving);
  int staying_run = start(staying);
  start(leaving);
  ASSERT_TRUE(eventually([&] { return processes_naming(scripted.project.path()) == 2; }));
  // The server has the run's first value before the reload, so the new
  // socket must be given it.
  size_t seen = 0;
  ASSERT_FALSE(staying_socket->next(of_type("event", staying_run), &seen).is_null());
  // A reload: the socket closes and a new one comes.
  staying_socket->close();
  staying_socket = std::make_unique<TabSocket>(web, staying);
  seen = 0;
  json hello = staying_socket->next(of_type("hello"), &seen);
  ASSERT_EQ(hello["runs"].size(), 1u);
  EXPECT_EQ(hello["runs"][0]["run"], staying_run);
  EXPECT_EQ(hello["runs"][0]["events"][0]["event"], "banner");
  EXPECT_TRUE(hello["runs"][0]["end"].is_null());
  EXPECT_EQ(hello["folder"], fs::canonical(scripted.project.path()).string());
  // The other tab goes for good.
  leaving_socket.close();
  EXPECT_TRUE(eventually([&] { return processes_naming(scripted.project.path()) == 1; }));
  EXPECT_EQ(web.get("/api/file", {{"tab", leaving}, {"name", "cv.txt"}}).status, 410);
  EXPECT_EQ(web.get("/api/file", {{"tab", staying}, {"name", "cv.txt"}}).status, 200);
}

// However the server ends, SIGKILL included, no child outlives it.
TEST(WebPageRuns, NoChildOutlivesTheServer) {
  for (int signal_number : {SIGTERM, SIGKILL}) {
    ScriptedProject scripted("ignore-term\nhang\n");
    WebServer web({}, SCRIPTED);
    std::string tab = web.new_tab();
    TabSocket socket(web, tab);
    ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
    ASSERT_EQ(web.post("/api/write", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"},
                                      {"out", "image.bin"}})
                  .status,
              200);
    ASSERT_TRUE(eventually([&] { return processes_naming(scripted.project.path()) == 1; }));
    kill(static_cast<pid_t>(web.process().pid()), signal_number);
    web.process().wait();
    EXPECT_TRUE(eventually([&] { return processes_naming(scripted.project.path()) == 0; }, 10))
        << "signal " << signal_number;
  }
}

// Writing over an existing image asks first: the server refuses it unless
// the page says so, and names the whole path.
TEST(WebPageRuns, WritesOverAnExistingImageOnlyWhenAsked) {
  ScriptedProject scripted("event {\"event\":\"end\",\"status\":1}\nexit 1\n");
  scripted.project.write("image.bin", "alt");
  WebServer web({}, SCRIPTED);
  std::string tab = web.new_tab();
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
  json fields = {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"}, {"out", "image.bin"}};
  Answer asked = web.post("/api/write", fields);
  EXPECT_EQ(asked.status, 409);
  EXPECT_EQ(asked.value()["path"], scripted.project.file("image.bin"));
  fields["overwrite"] = true;
  Answer allowed = web.post("/api/write", fields);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.value()["path"], scripted.project.file("image.bin"));
  fields["out"] = "neu.bin";
  fields.erase("overwrite");
  EXPECT_EQ(web.post("/api/write", fields).status, 200);
}

// Several ports at once, each its own run; the virtual receiver can be
// picked more than once; an unknown port is refused.
TEST(WebPageRuns, ProgramsSeveralPortsAtOnce) {
  ScriptedProject scripted("pages 3 10\nevent {\"event\":\"end\",\"status\":0}\n");
  WebServer web({}, SCRIPTED);
  std::string tab = web.new_tab();
  TabSocket socket(web, tab);
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", scripted.project.path()}}).status, 200);
  json fields = {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"}};
  fields["ports"] = {"/dev/ttyNICHTDA"};
  EXPECT_EQ(web.post("/api/program", fields).status, 400);  // no port the machine lists
  fields["ports"] = {"virtuell", "virtuell"};
  json started = web.post("/api/program", fields).value();
  ASSERT_EQ(started["runs"].size(), 2u);
  size_t seen = 0;
  for (const json& run : started["runs"]) {
    size_t from = 0;
    json end = socket.next(of_type("ended", run.get<int>()), &from);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end["status"], 0);
    EXPECT_TRUE(end.contains("receiver"));
    seen = std::max(seen, from);
  }
}

}  // namespace

namespace {

// Under load: 20 slow connections that never finish their header and 50
// checks of the demo at once, while the demo is programmed into a virtual
// receiver.  Every request of the page's own is answered, every check ends
// well, and the run is not disturbed.  How long the answers took is printed
// (the README's figures), never asserted: the machine may be busy.
TEST(WebPageUnderLoad, SlowConnectionsAndFiftyChecksHoldUpNothing) {
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  SlowConnections slow(web.port(), "POST /api/check?token=", 20);
  std::string programming_tab = web.new_tab();
  TabSocket programming(web, programming_tab);
  ASSERT_EQ(web.post("/api/open", {{"tab", programming_tab}, {"dir", project.path()}}).status, 200);
  json run = web.post("/api/program", {{"tab", programming_tab}, {"list", "filelist.txt"},
                                       {"cv", "cv.txt"}, {"ports", {"virtuell"}}})
                 .value();
  ASSERT_EQ(run["runs"].size(), 1u);

  // The page's own requests, one after another, timed.
  std::atomic<bool> loading{true};
  std::vector<double> answer_seconds;
  int unanswered = 0;
  std::thread page([&] {
    while (loading) {
      for (const char* path : {"/api/ports", "/api/folders"}) {
        auto started = std::chrono::steady_clock::now();
        int status = web.get(path, {{"dir", project.path()}}).status;
        answer_seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        unanswered += status == 200 ? 0 : 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a page's pace, not a flood
    }
  });

  std::vector<std::unique_ptr<TabSocket>> sockets;
  std::vector<int> check_runs;
  for (int i = 0; i < 50; ++i) {
    std::string tab = web.new_tab();
    sockets.push_back(std::make_unique<TabSocket>(web, tab));
    ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);
    check_runs.push_back(
        web.post("/api/check", {{"tab", tab}, {"list", "filelist.txt"}, {"cv", "cv.txt"}})
            .value()["run"]);
  }
  int good_checks = 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    size_t seen = 0;
    json end = sockets[i]->next(of_type("ended", check_runs[i]), &seen, 120);
    good_checks += !end.is_null() && end["status"] == 0 ? 1 : 0;
  }
  size_t seen = 0;
  json end = programming.next(of_type("ended", run["runs"][0]), &seen, 120);
  loading = false;
  page.join();

  EXPECT_EQ(good_checks, 50);
  EXPECT_EQ(unanswered, 0);
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["status"], 0);
  EXPECT_EQ(end["receiver"]["accepted"], true);
  EXPECT_EQ(end["receiver"]["complete"], true);
  std::vector<int> pages;
  for (const json& message : programming.messages())
    if (message.value("type", "") == "event" && message["event"]["event"] == "pages")
      pages.push_back(message["event"]["sent"]);
  ASSERT_FALSE(pages.empty());
  for (size_t i = 1; i < pages.size(); ++i) EXPECT_LT(pages[i - 1], pages[i]);
  std::sort(answer_seconds.begin(), answer_seconds.end());
  printf("[ load     ] %zu page requests: median %.3f s, slowest %.3f s\n", answer_seconds.size(),
         answer_seconds[answer_seconds.size() / 2], answer_seconds.back());
}

}  // namespace

namespace {

// A connection that sends half a header, or a header and half its body, is
// closed by the server once its time limit has passed (10 s for headers,
// 30 s for bodies); meanwhile it holds up nothing.
TEST(WebPage, ClosesConnectionsThatSendTooSlowly) {
  WebServer web;
  const std::string token = web.token();
  const std::vector<std::string> starts = {
      "GET /?token=" + token,
      "POST /api/open?token=" + token + " HTTP/1.1\r\nHost: " + web.host() +
          "\r\nContent-Length: 100\r\n\r\n{\"tab\":",
  };
  std::vector<std::thread> readers;
  std::vector<int> closed(starts.size(), 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    readers.emplace_back([&, i] {
      net::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(web.port())));
      net::write(socket, net::buffer(starts[i]));
      // Bounded by the test's own timeout; the server's limits end it sooner.
      char byte;
      beast::error_code error;
      while (!error) socket.read_some(net::buffer(&byte, 1), error);
      closed[i] = error == net::error::eof || error == net::error::connection_reset ? 1 : 0;
    });
  }
  EXPECT_EQ(web.get("/api/ports").status, 200);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(closed, std::vector<int>(starts.size(), 1));
}

// The browser is opened on a file of the user's own that leads to the
// tokened address: the token stands in no command line, the file is the
// user's alone, and the opener leaves no zombie behind.
TEST(WebPage, OpensTheBrowserWithoutTheTokenInACommandLine) {
  TempDir fake;
  fake.write("xdg-open",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$0 $*\" > \"" + fake.file("args") + ".tmp\"\n"
             "stat -c %a \"$1\" >> \"" + fake.file("args") + ".tmp\"\n"
             "cat \"$1\" >> \"" + fake.file("args") + ".tmp\"\n"
             "mv \"" + fake.file("args") + ".tmp\" \"" + fake.file("args") + "\"\n");
  chmod(fake.file("xdg-open").c_str(), 0755);
  ChildProcess server;
  std::string url;
  std::mutex mutex;
  server.start({"/bin/sh", "-c",
                "PATH='" + fake.path() + "':\"$PATH\" XDG_RUNTIME_DIR='" + fake.path() +
                    "' exec '" + KLANGBAU_WEB_BINARY + "' --klangbau '" + KLANGBAU_BINARY + "'"},
               "/", [&](const std::string& line) {
                 std::lock_guard<std::mutex> lock(mutex);
                 if (url.empty()) url = line;
               });
  ASSERT_TRUE(eventually([&] { return fake.exists("args"); }));
  std::string token;
  {
    std::lock_guard<std::mutex> lock(mutex);
    token = url.substr(url.find("token=") + 6);
  }
  ASSERT_EQ(token.size(), 32u);
  std::string opened = fake.read("args");
  std::string command_line = opened.substr(0, opened.find('\n'));
  EXPECT_EQ(command_line.find(token), std::string::npos) << command_line;
  EXPECT_NE(command_line.find(fake.path() + "/klangbau-web-"), std::string::npos) << command_line;
  EXPECT_EQ(opened.substr(command_line.size() + 1, 4), "600\n");
  EXPECT_NE(opened.find(url), std::string::npos) << "the file leads to the page";
  // No child of the server is left, as a zombie or otherwise.
  std::string children;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(server.pid()) + "/task")) {
    std::ifstream file(task.path() / "children");
    std::string more;
    std::getline(file, more);
    children += more;
  }
  EXPECT_EQ(children, "");
  ::kill(static_cast<pid_t>(server.pid()), SIGTERM);
  server.wait();
  EXPECT_EQ(server.status(), 0);
  // The file and its folder are gone with the server.
  for (const fs::directory_entry& entry : fs::directory_iterator(fake.path()))
    EXPECT_EQ(entry.path().filename().string().rfind("klangbau-web-", 0), std::string::npos)
        << entry.path();
}

}  // namespace
