// The page in a real browser: headless Chromium opens the demo project with
// the demonstration, which programs the virtual receiver, and the test reads
// the resulting DOM.  Skipped, saying so, where no chromium is installed.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/testing.h"
#include "web_test_support.h"

namespace {

// Chromium with its own profile in `profile`; `what` is --dump-dom or
// --screenshot=FILE.  Virtual time runs on while the page waits for the
// server, so the budget bounds the page's timers, not the run.
ProcessResult headless_chromium(const TempDir& profile, const std::string& what,
                                const std::string& url) {
  return run_process("/usr/bin/chromium",
                     {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                      "--user-data-dir=" + profile.path(), "--window-size=1000,1400",
                      "--virtual-time-budget=120000", what, url},
                     [] {
                       ProcessOptions options;
                       options.timeout_seconds = 180;
                       return options;
                     }());
}

TEST(WebPageInBrowser, ProgramsTheDemoIntoTheVirtualReceiver) {
  if (access("/usr/bin/chromium", X_OK) != 0)
    GTEST_SKIP() << "chromium fehlt: der Browser-Test der Seite entfällt";
  TempDir project;
  copy_demo_project(project);
  TempDir profile;
  WebServer web;
  std::string url = "http://" + web.host() + "/?token=" + web.token() +
                    "&ordner=" + url_encoded(project.path()) + "&vorfuehren=1";
  ProcessResult dom = headless_chromium(profile, "--dump-dom", url);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_NE(dom.out.find("<td>171-257</td>"), std::string::npos) << "slot table";
  EXPECT_NE(dom.out.find("<svg"), std::string::npos) << "flash map";
  EXPECT_NE(dom.out.find("Seite 118 von 118"), std::string::npos) << "progress";
  EXPECT_NE(dom.out.find("<div id=\"urteil\">Ergebnis: Image vollständig und korrekt"),
            std::string::npos)
      << dom.out;

  ProcessResult shot = headless_chromium(profile, "--screenshot=" + profile.file("seite.png"), url);
  ASSERT_EQ(shot.status, 0) << shot.err;
  EXPECT_EQ(profile.read("seite.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
