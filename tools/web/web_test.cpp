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

#include "testing/testing.h"
#include "web_test_support.h"

namespace {

namespace fs = std::filesystem;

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

// A project is picked from the folders the server lists: their names only,
// without hidden ones and files, and the way up.
TEST(WebPage, ListsTheFoldersToPickAProjectFrom) {
  TempDir home;
  for (const char* folder : {"zug", "lok", ".versteckt"}) fs::create_directory(home.file(folder));
  home.write("notizen.txt", "");
  WebServer web;
  std::string canonical = fs::canonical(home.path()).string();
  httplib::Result listing = web.get("/api/folders", "dir=" + url_encoded(home.file("zug/..")));
  ASSERT_EQ(listing->status, 200);
  EXPECT_EQ(json_text(listing->body, "dir"), canonical);
  EXPECT_EQ(json_text(listing->body, "parent"), fs::path(canonical).parent_path().string());
  EXPECT_NE(listing->body.find("\"folders\":[\"lok\",\"zug\"]"), std::string::npos)
      << listing->body;
  EXPECT_EQ(web.get("/api/folders", "dir=" + url_encoded(home.file("fehlt")))->status, 404);
  EXPECT_EQ(web.get("/api/folders", "dir=" + url_encoded(home.file("notizen.txt")))->status, 404);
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

// A page that stops asking for the progress is gone (a killed browser says
// nothing): its run is ended.  One that keeps asking keeps its run, however
// short the server's patience.
TEST(WebPage, EndsARunWhosePageStoppedAsking) {
  for (bool page_asks : {false, true}) {
    TempDir project;
    copy_demo_project(project);
    WebServer web({"--seite-weg", "4"});
    ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
    ASSERT_EQ(web.post("/api/program", "list=filelist.txt&cv=cv.txt&port=virtuell")->status, 200);
    if (!page_asks) {
      // The whole run takes about thirteen seconds (the wake-up pause, then
      // the bytes at 38400 baud); the page is missed after four.
      for (int poll = 0; poll < 40 && processes_naming(project.path()) == 0; ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_GT(processes_naming(project.path()), 0);
      for (int poll = 0; poll < 200 && processes_naming(project.path()) > 0; ++poll)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_EQ(processes_naming(project.path()), 0);
    }
    std::vector<int> pages;
    std::string end = follow_run(web, &pages);
    EXPECT_EQ(json_text(end, "explained"), page_asks ? "Programmierung beendet" : "abgebrochen")
        << page_asks;
  }
}

// A programming run of the demo project into the virtual receiver, busy
// with its pages: a child is running.
class WebPageWhileProgramming : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_demo_project(project);
    ASSERT_EQ(web.post("/api/open", "dir=" + project.path())->status, 200);
    ASSERT_EQ(web.post("/api/program", "list=filelist.txt&cv=cv.txt&port=virtuell")->status, 200);
    for (int poll = 0; poll < 600; ++poll) {
      if (!json_numbers(web.get("/api/progress")->body, "pages").empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(json_numbers(web.get("/api/progress")->body, "pages").empty()) << "no page arrived";
    EXPECT_GT(processes_naming(project.path()), 0);
  }

  TempDir project;
  WebServer web;
};

TEST_F(WebPageWhileProgramming, CancelEndsTheChild) {
  ASSERT_EQ(web.post("/api/cancel")->status, 200);
  std::vector<int> pages;
  std::string end = follow_run(web, &pages);
  EXPECT_EQ(json_text(end, "explained"), "abgebrochen");
  EXPECT_EQ(processes_naming(project.path()), 0);
}

TEST_F(WebPageWhileProgramming, StoppingTheServerEndsTheChild) {
  web.process().cancel();  // SIGTERM, as at a logout
  web.process().wait();
  EXPECT_EQ(web.process().status(), 0);
  EXPECT_EQ(processes_naming(project.path()), 0);
}

}  // namespace
