// klangbau-web over a real loopback socket: the program runs as a child,
// the test is its browser.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "child_process.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;

void copy_demo_project(const TempDir& dir) {
  for (const char* name : {"filelist.txt", "cv.txt"}) {
    std::string content = read_file(std::string(KLANGBAU_SOURCE_DIR) + "/examples/demo/" + name);
    ASSERT_FALSE(content.empty()) << name;
    dir.write(name, content);
  }
  ProcessResult sounds = run_process(MAKE_DEMO_SOUNDS_BINARY, {dir.path()});
  ASSERT_EQ(sounds.status, 0) << sounds.err;
}

// The text of a JSON string field, with the escapes the server writes.
std::string json_text(const std::string& body, const std::string& key) {
  size_t at = body.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  std::string text;
  for (size_t i = at + key.size() + 4; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] != '\\') {
      text += body[i];
    } else if (body[++i] == 'u') {
      text += static_cast<char>(std::stoi(body.substr(i + 1, 4), nullptr, 16));
      i += 4;
    } else {
      text += body[i];
    }
  }
  return text;
}

long json_number(const std::string& body, const std::string& key) {
  size_t at = body.find("\"" + key + "\":");
  if (at == std::string::npos) return -999;
  return std::stol(body.substr(at + key.size() + 3));
}

// The numbers of a JSON array of numbers.
std::vector<int> json_numbers(const std::string& body, const std::string& key) {
  std::vector<int> numbers;
  size_t at = body.find("\"" + key + "\":[");
  if (at == std::string::npos) return numbers;
  std::string list = body.substr(at + key.size() + 4, body.find(']', at) - at - key.size() - 4);
  std::stringstream stream(list);
  for (std::string item; std::getline(stream, item, ',');)
    if (!item.empty()) numbers.push_back(std::stoi(item));
  return numbers;
}

std::string url_encoded(const std::string& text) {
  std::string encoded;
  for (unsigned char c : text) {
    char escape[4];
    snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += isalnum(c) ? std::string(1, static_cast<char>(c)) : escape;
  }
  return encoded;
}

// Processes whose command line names `text` (the test's own folder).
int processes_naming(const std::string& text) {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

// klangbau-web as a child; the first line of its stdout is the page's URL.
class WebServer {
 public:
  WebServer() {
    server_.start({KLANGBAU_WEB_BINARY, "--no-browser", "--klangbau", KLANGBAU_BINARY,
                   "--klangbau-image", KLANGBAU_IMAGE_BINARY, "--virtual-receiver",
                   VIRTUAL_RECEIVER_BINARY},
                  "/");
    for (int i = 0; i < 500 && server_.out().find('\n') == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string url = server_.out().substr(0, server_.out().find('\n'));
    size_t token_at = url.find("/?token=");
    host_ = url.substr(7, token_at - 7);  // after "http://"
    token_ = url.substr(token_at + 8);
    port_ = std::stoi(host_.substr(host_.find(':') + 1));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);
  }

  const std::string& host() const { return host_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  ChildProcess& process() { return server_; }

  // A request with the token; `params` is a query string without it.
  httplib::Result get(const std::string& path, const std::string& params = "") {
    return client_->Get(path + "?token=" + token_ + (params.empty() ? "" : "&" + params));
  }
  httplib::Result post(const std::string& path, const std::string& params = "") {
    return client_->Post(path + "?token=" + token_ + (params.empty() ? "" : "&" + params), "",
                         "text/plain");
  }
  httplib::Result raw_get(const std::string& target, const httplib::Headers& headers) {
    return client_->Get(target, headers);
  }

 private:
  ChildProcess server_;
  std::string host_, token_;
  int port_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

TEST(WebPage, ListensOnLoopbackWithATokenPerStart) {
  WebServer first;
  WebServer second;
  EXPECT_EQ(first.host().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(first.token().size(), 32u);
  EXPECT_NE(first.token(), second.token());
}

TEST(WebPage, RefusesRequestsWithoutTokenOrWithAnotherHost) {
  WebServer web;
  std::string own = web.host();
  std::string other_port = "127.0.0.1:" + std::to_string(web.port() == 1 ? 2 : web.port() - 1);
  struct Case {
    std::string target;
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"/?token=" + web.token(), own, 200},
      {"/", own, 403},
      {"/?token=", own, 403},
      {"/?token=" + web.token() + "0", own, 403},
      {"/?token=" + web.token(), "localhost:" + std::to_string(web.port()), 403},
      {"/?token=" + web.token(), "attacker.example", 403},
      {"/?token=" + web.token(), other_port, 403},
      {"/api/ports?token=" + web.token(), own, 200},
      {"/api/ports", own, 403},
  };
  for (const Case& c : cases) {
    httplib::Result result = web.raw_get(c.target, {{"Host", c.host}});
    ASSERT_TRUE(result) << c.target;
    EXPECT_EQ(result->status, c.status) << c.target << " Host " << c.host;
    if (c.status == 200 && c.target.rfind("/?", 0) == 0) {
      EXPECT_NE(result->body.find("Programmieren"), std::string::npos);
    }
  }
}

TEST(WebPage, ReadsOnlyInsideTheOpenedFolder) {
  TempDir project;
  TempDir outside;
  project.write("filelist.txt", "**4.Generation\n");
  outside.write("geheim.txt", "geheim\n");
  fs::create_symlink(outside.file("geheim.txt"), project.file("verweis.txt"));
  WebServer web;
  EXPECT_EQ(web.get("/api/file", "name=filelist.txt")->status, 409);  // no folder yet
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  httplib::Result inside = web.get("/api/file", "name=filelist.txt");
  EXPECT_EQ(inside->status, 200);
  EXPECT_EQ(inside->body, "**4.Generation\n");
  for (const std::string& name :
       {"../" + fs::path(outside.path()).filename().string() + "/geheim.txt",
        outside.file("geheim.txt"), std::string("verweis.txt"), std::string("/etc/passwd")}) {
    httplib::Result refused = web.get("/api/file", "name=" + url_encoded(name));
    EXPECT_EQ(refused->status, 403) << name;
    EXPECT_EQ(refused->body.find("geheim\n"), std::string::npos);
    httplib::Result check = web.post("/api/check", "list=" + url_encoded(name) +
                                                       "&cv=filelist.txt");
    EXPECT_EQ(check->status, 403) << name;
  }
  EXPECT_EQ(web.post("/api/open", "dir=" + project.file("fehlt"))->status, 404);
}

TEST(WebPage, ShowsARefusalAtItsLine) {
  struct Case {
    std::string list;
    int line;
    int status;  // as the shell sees it
    std::string message;
  };
  const std::string head = "**4.Generation\n**8MBit\n00: horn.wav\n";
  const Case cases[] = {
      {head + "01: fehlt.wav\n", 4, 551 % 256, "FEHLT.WAV nicht gefunden!"},
      {head + "01: bell.wav\nhallo\n", 5, 452 % 256, "ungültige Zeile: hallo!"},
  };
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  for (const Case& c : cases) {
    project.write("kaputt.txt", c.list);
    httplib::Result result = web.post("/api/check", "list=kaputt.txt&cv=cv.txt");
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(json_number(result->body, "line"), c.line) << c.list;
    EXPECT_EQ(json_number(result->body, "status"), c.status);
    EXPECT_EQ(json_text(result->body, "message"), c.message);
    EXPECT_EQ(json_text(result->body, "list"), c.list);
    EXPECT_EQ(result->body.find("\"map\""), std::string::npos);  // no image, no map
  }
}

TEST(WebPage, CheckShowsTheImagesSlotsAndMap) {
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  httplib::Result result = web.post("/api/check", "list=filelist.txt&cv=cv.txt");
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(json_number(result->body, "status"), 1);
  EXPECT_EQ(json_number(result->body, "line"), 0);
  EXPECT_NE(json_text(result->body, "info").find("CVs ungleich 0xFF: 1=3 29=6 48=16"),
            std::string::npos);
  std::string map = json_text(result->body, "map");
  EXPECT_NE(map.find("<svg"), std::string::npos);
  EXPECT_NE(map.find("</svg>"), std::string::npos);
  // The check leaves nothing in the project.
  EXPECT_FALSE(project.exists("image.bin"));
}

TEST(WebPage, WritesTheSameImageAsTheProgram) {
  TempDir project;
  copy_demo_project(project);
  PseudoTerminal port;
  ProcessOptions options = in_directory(project);
  options.port = &port;
  ProcessResult own = run_klangbau_binary({port.slave_path(), "filelist.txt", "cv.txt", "eigen.bin"},
                                          options);
  ASSERT_EQ(own.status, 1) << own.err;
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  httplib::Result result = web.post("/api/write", "list=filelist.txt&cv=cv.txt&out=seite.bin");
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(json_number(result->body, "status"), 1);
  EXPECT_EQ(json_text(result->body, "explained"), "Image geschrieben");
  EXPECT_EQ(project.read("seite.bin"), project.read("eigen.bin"));
  // The program's own safety rules hold: the list is no output.
  std::string list = project.read("filelist.txt");
  httplib::Result onto_input = web.post("/api/write", "list=filelist.txt&cv=cv.txt&out=cv.txt");
  EXPECT_EQ(json_number(onto_input->body, "status"), 80);
  EXPECT_EQ(project.read("filelist.txt"), list);
}

// Polls the progress until the run ended; the pages arrive in order.
std::string follow_run(WebServer& web, std::vector<int>* pages) {
  long next = 0;
  for (int poll = 0; poll < 3000; ++poll) {
    httplib::Result state = web.get("/api/progress", "since=" + std::to_string(next));
    if (!state || state->status != 200) return "";
    for (int page : json_numbers(state->body, "pages")) pages->push_back(page);
    next = json_number(state->body, "next");
    if (state->body.find("\"running\":false") != std::string::npos) return state->body;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

TEST(WebPage, ProgramsTheVirtualReceiverWithProgressInOrder) {
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  std::string ports = web.get("/api/ports")->body;
  EXPECT_NE(ports.find("\"virtuell\""), std::string::npos);
  ASSERT_EQ(web.post("/api/program", "list=filelist.txt&cv=cv.txt&port=virtuell")->status, 200);
  EXPECT_EQ(web.post("/api/program", "list=filelist.txt&cv=cv.txt&port=virtuell")->status, 409);
  std::vector<int> pages;
  std::string end = follow_run(web, &pages);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(json_number(end, "status"), 0);
  std::string out = json_text(end, "out");
  EXPECT_NE(out.find("Programmierer beendet mit Status 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Ergebnis: Image vollständig und korrekt"), std::string::npos) << out;
  ASSERT_GE(pages.size(), 2u);
  for (size_t i = 1; i < pages.size(); ++i) EXPECT_LT(pages[i - 1], pages[i]);
  EXPECT_EQ(pages.back(), 118);  // " 118 von 4094 Pages werden programmiert"
}

// Starts a run and waits for its first page, so that a child is busy.
void start_run_until_first_page(WebServer& web) {
  ASSERT_EQ(web.post("/api/program", "list=filelist.txt&cv=cv.txt&port=virtuell")->status, 200);
  for (int poll = 0; poll < 600; ++poll) {
    if (!json_numbers(web.get("/api/progress")->body, "pages").empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FAIL() << "no page arrived";
}

TEST(WebPage, CancelEndsTheChild) {
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  start_run_until_first_page(web);
  EXPECT_GT(processes_naming(project.path()), 0);
  ASSERT_EQ(web.post("/api/cancel")->status, 200);
  std::vector<int> pages;
  std::string end = follow_run(web, &pages);
  EXPECT_EQ(json_text(end, "explained"), "abgebrochen");
  EXPECT_EQ(processes_naming(project.path()), 0);
}

TEST(WebPage, StoppingTheServerEndsTheChild) {
  TempDir project;
  copy_demo_project(project);
  WebServer web;
  ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
  start_run_until_first_page(web);
  EXPECT_GT(processes_naming(project.path()), 0);
  web.process().cancel();  // SIGTERM, as at a logout
  web.process().wait();
  EXPECT_EQ(web.process().status(), 0);
  EXPECT_EQ(processes_naming(project.path()), 0);
}

}  // namespace
