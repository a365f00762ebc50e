// The import's write request: the WAV the page made goes into the tab's
// project folder under a bare .wav name, never over an existing file unless
// asked, and through a temporary file that no failure leaves behind.
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "sound_import.h"
#include "web_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace web_test;

// A small RIFF WAVE whose data holds every byte value, so that any change
// on the way shows.
std::string test_wav(size_t data_bytes = 1000) {
  std::string wav = "RIFF0000WAVEfmt ";
  for (size_t i = 0; i < data_bytes; ++i) wav += static_cast<char>(i * 7 + i / 256);
  return wav;
}

// The folder's entries by name, links not followed.
std::set<std::string> names_in(const TempDir& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
    names.insert(entry.path().filename().string());
  return names;
}

// Sends only a request's header, whose Content-Length claims `body_bytes`,
// and reads the answer: a body refused for its size is never read.
int status_for_a_body_of(WebServer& web, const std::string& target, size_t body_bytes) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(30));
  beast::error_code error;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(web.port())),
                 error);
  std::string header = "POST " + target + " HTTP/1.1\r\nHost: " + web.host() +
                       "\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n";
  if (!error) net::write(stream, net::buffer(header), error);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!error) http::read(stream, buffer, response, error);
  return error ? 0 : static_cast<int>(response.result_int());
}

TEST(SoundImport, RefusesAnyNameButABareWavName) {
  const std::string refused[] = {
      "", "horn.txt", "horn", ".wav", "horn.wav.txt", "../horn.wav", "..horn.wav", "sub/horn.wav",
      "sub\\horn.wav", "/tmp/horn.wav", "C:horn.wav", "horn?.wav", "ho\nrn.wav", "NUL.wav",
      "con.WAV", "com1.wav", "LPT9.x.wav", std::string(250, 'a') + ".wav",
  };
  const std::string accepted[] = {"horn.wav", "Pfiff 2.WAV", "glocke-ä.Wav", "com10.wav", "nul-1.wav"};
  TempDir project;
  for (const std::string& name : refused) {
    EXPECT_NE(refused_sound_name(name), "") << name;
    ApiAnswer answer = import_sound(project.path(), name, true, test_wav());
    EXPECT_EQ(answer.status, 400) << name;
    EXPECT_NE(answer.body.value("error", ""), "") << name;
  }
  EXPECT_TRUE(names_in(project).empty()) << "a refused name wrote something";
  for (const std::string& name : accepted) {
    EXPECT_EQ(refused_sound_name(name), "") << name;
    EXPECT_EQ(import_sound(project.path(), name, false, test_wav()).status, 200) << name;
  }
  EXPECT_EQ(names_in(project).size(), std::size(accepted));
}

TEST(SoundImport, WritesExactlyTheBytesSentAndNothingElse) {
  TempDir project;
  const std::string wav = test_wav(3 * 1024 * 1024 + 1);
  ApiAnswer answer = import_sound(project.path(), "horn.wav", false, wav);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.body["name"], "horn.wav");
  EXPECT_EQ(answer.body["path"], project.file("horn.wav"));
  EXPECT_EQ(answer.body["bytes"], wav.size());
  EXPECT_TRUE(project.read("horn.wav") == wav) << "the file's bytes differ from those sent";
  EXPECT_EQ(names_in(project), std::set<std::string>{"horn.wav"}) << "a temporary file stayed";
}

TEST(SoundImport, ReplacesAnExistingFileOnlyWhenAsked) {
  TempDir project;
  project.write("horn.wav", "alt");
  fs::create_symlink(project.file("horn.wav"), project.file("verweis.wav"));
  auto before = project.snapshot();
  for (const std::string name : {"horn.wav", "verweis.wav"}) {
    ApiAnswer kept = import_sound(project.path(), name, false, test_wav());
    EXPECT_EQ(kept.status, 409) << name;
    EXPECT_EQ(kept.body["exists"], true) << name;
    EXPECT_EQ(kept.body["path"], project.file(name)) << name;
  }
  EXPECT_EQ(project.snapshot(), before);
  ASSERT_EQ(import_sound(project.path(), "horn.wav", true, test_wav()).status, 200);
  EXPECT_EQ(project.read("horn.wav"), test_wav());
  EXPECT_TRUE(fs::is_symlink(project.file("verweis.wav")));
  EXPECT_EQ(names_in(project), (std::set<std::string>{"horn.wav", "verweis.wav"}));
}

// Every failure after the temporary file was made removes it again.
TEST(SoundImport, LeavesNothingBehindWhenItFails) {
  struct Case {
    const char* what;
    std::string folder;  // under the project
    std::string name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"no RIFF WAVE", "", "horn.wav", "ID3 and then mp3 frames", 400},
      {"a folder of the name, replaced", "", "ordner.wav", test_wav(), 500},
      {"a folder of the name, kept", "", "ordner.wav", test_wav(), 409},
      {"a folder that is gone", "fehlt", "horn.wav", test_wav(), 500},
  };
  for (const Case& c : cases) {
    TempDir project;
    fs::create_directory(project.file("ordner.wav"));
    auto before = project.snapshot();
    bool replace = std::string(c.what).find("kept") == std::string::npos;
    ApiAnswer answer = import_sound(project.file(c.folder), c.name, replace, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_NE(answer.body.value("error", ""), "") << c.what;
    EXPECT_EQ(project.snapshot(), before) << c.what;
  }
}

// Also under wine: the Windows build writes and renames through the
// system's wide-character calls.
class SoundImportRequest : public OnBothBuilds {};
INSTANTIATE_TEST_SUITE_P(, SoundImportRequest, ::testing::Values(Where::linux_build, Where::under_wine),
                         where_name);

// Over HTTP: the tab's folder only, and a body limit of its own that the
// other requests do not share.
TEST_P(SoundImportRequest, WritesIntoTheOpenFolderWithALimitOfItsOwn) {
  TempDir project;
  auto server = start();
  WebServer& web = *server;
  std::string tab = web.new_tab();
  auto import = [&](const std::string& id, const std::string& name, const std::string& body,
                    const std::string& replace = "0") {
    return request(web.port(), http::verb::post,
                   std::string(IMPORT_PATH) + "?token=" + web.token() + "&tab=" + id +
                       "&name=" + url_encoded(name) + "&replace=" + replace,
                   web.host(), body, "audio/wav");
  };
  EXPECT_EQ(import(tab, "horn.wav", test_wav()).status, 409) << "no folder open yet";
  EXPECT_EQ(import("unbekannt", "horn.wav", test_wav()).status, 410);
  ASSERT_EQ(web.post("/api/open", {{"tab", tab}, {"dir", project.path()}}).status, 200);

  const std::string eight_megabytes = test_wav(8 * 1024 * 1024);
  Answer written = import(tab, "lang.wav", eight_megabytes);
  ASSERT_EQ(written.status, 200) << written.body;
  EXPECT_TRUE(project.read("lang.wav") == eight_megabytes);
  Answer taken = import(tab, "lang.wav", test_wav());
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.value()["exists"], true);
  EXPECT_EQ(import(tab, "lang.wav", test_wav(), "1").status, 200);
  EXPECT_EQ(project.read("lang.wav"), test_wav());
  EXPECT_EQ(import(tab, "../lang.wav", test_wav()).status, 400);
  EXPECT_EQ(import(tab, "glöckchen.wav", test_wav()).status, 200);
  EXPECT_EQ(project.read("glöckchen.wav"), test_wav());
  EXPECT_EQ(names_in(project), (std::set<std::string>{"glöckchen.wav", "lang.wav"}));

  auto before = project.snapshot();
  std::string query = "?token=" + web.token() + "&tab=" + tab;
  EXPECT_EQ(status_for_a_body_of(web, IMPORT_PATH + query + "&name=riesig.wav", 17 << 20), 413);
  // The import's limit is not the other requests': a megabyte is too much there.
  EXPECT_EQ(status_for_a_body_of(web, "/api/check" + query, 1 << 20), 413);
  EXPECT_EQ(status_for_a_body_of(web, "/api/import/nicht" + query, 1 << 20), 413);
  EXPECT_EQ(project.snapshot(), before);
}

}  // namespace
