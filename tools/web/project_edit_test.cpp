// The project's text files edited in the page: the bytes an edited text is
// saved as, and the server's load, save and check of edited files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "project_edit.h"
#include "web_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace web_test;

// Each file keeps its encoding and the bytes of the lines not edited.
TEST(ProjectEdit, SavesEditedTextInTheFilesOwnBytes) {
  struct Case {
    const char* name;
    std::string disk;
    std::string edited;  // as the page sends it: "\n" line ends
    std::string saved;
  };
  const Case cases[] = {
      {"CR LF stays CR LF, also on a new line", "**4.Generation\r\n00: a.wav\r\n",
       "**4.Generation\n00: b.wav\n01: c.wav\n", "**4.Generation\r\n00: b.wav\r\n01: c.wav\r\n"},
      {"LF stays LF", "00: a.wav\n01: b.wav\n", "00: a.wav\n01: x.wav\n", "00: a.wav\n01: x.wav\n"},
      {"mixed line ends stay where not edited, new ones are the usual", "a\r\nb\nc\nd\r\ne\r\n",
       "a\nb\nC\nd\ne\n", "a\r\nb\nC\r\nd\r\ne\r\n"},
      {"no line end after the last line stays so", "1=3\r\n29=6", "1=3\r\n29=7", "1=3\r\n29=7"},
      {"a line end added at the end", "1=3\r\n29=6", "1=3\n29=6\n", "1=3\r\n29=6\r\n"},
      {"Windows-1252 stays Windows-1252", "; Gl\xF6" "ckchen\r\n00: \xDC" "ber.wav\r\n",
       "; Gl\xC3\xB6" "ckchen\n00: \xC3\x9C" "ber.wav\n01: \xE2\x82\xAC.wav\n",
       "; Gl\xF6" "ckchen\r\n00: \xDC" "ber.wav\r\n01: \x80.wav\r\n"},
      {"UTF-8 stays UTF-8", "; Gl\xC3\xB6" "ckchen\n", "; Gl\xC3\xB6" "ckchen \xE2\x86\x92\n",
       "; Gl\xC3\xB6" "ckchen \xE2\x86\x92\n"},
      {"a byte-order mark and a Ctrl-Z stay", "\xEF\xBB\xBF" "1=3\r\n\x1A", "\xEF\xBB\xBF" "1=4\n\x1A",
       "\xEF\xBB\xBF" "1=4\r\n\x1A"},
      {"lines taken out", "a\r\nb\r\nc\r\n", "a\nc\n", "a\r\nc\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editable_text(c.disk).find('\r'), std::string::npos) << c.name;
    std::string bytes, why;
    int line = 0;
    ASSERT_TRUE(saved_bytes(c.edited, c.disk, &bytes, &line, &why)) << c.name << ": " << why;
    EXPECT_EQ(bytes, c.saved) << c.name;
    // Loaded again, unchanged, it is saved as the same bytes.
    std::string again;
    ASSERT_TRUE(saved_bytes(editable_text(bytes), bytes, &again, &line, &why)) << c.name;
    EXPECT_EQ(again, bytes) << c.name;
  }
}

TEST(ProjectEdit, RefusesALetterTheFilesEncodingCannotHold) {
  std::string disk = "00: \xDC" "ber.wav\r\n";  // Windows-1252
  std::string bytes, why;
  int line = 0;
  EXPECT_FALSE(saved_bytes("00: \xC3\x9C" "ber.wav\n01: Pfeil\xE2\x86\x92.wav\n", disk, &bytes,
                           &line, &why));
  EXPECT_EQ(line, 2);
  EXPECT_NE(why.find("\xE2\x86\x92"), std::string::npos) << why;
  EXPECT_NE(why.find("Windows-1252"), std::string::npos) << why;
}

class EditedProject : public ::testing::Test {
 protected:
  void SetUp() override {
    tab_ = web_.new_tab();
    ASSERT_EQ(web_.post("/api/open", {{"tab", tab_}, {"dir", project_.path()}}).status, 200);
  }
  Answer load(const std::string& name) {
    return web_.get("/api/edit", {{"tab", tab_}, {"name", name}});
  }
  Answer save(const std::string& name, const std::string& text, const std::string& version) {
    return web_.post("/api/save", {{"tab", tab_}, {"name", name}, {"text", text}, {"version", version}});
  }

  TempDir project_;
  WebServer web_;
  std::string tab_;
};

// The file is replaced, not written over: a second name of the old file
// still holds the old bytes, and nothing else is left in the folder.
TEST_F(EditedProject, SaveReplacesTheFileThroughARename) {
  project_.write("filelist.txt", "**4.Generation\r\n**8MBit\r\n00: horn.wav\r\n");
  ASSERT_EQ(chmod(project_.file("filelist.txt").c_str(), 0640), 0);
  fs::create_hard_link(project_.file("filelist.txt"), project_.file("alt.lnk"));
  json loaded = load("filelist.txt").value();
  EXPECT_EQ(loaded["text"], "**4.Generation\n**8MBit\n00: horn.wav\n");
  EXPECT_EQ(loaded["line_end"], "CRLF");
  EXPECT_EQ(loaded["encoding"], "utf-8");
  Answer saved = save("filelist.txt", "**4.Generation\n**8MBit\n00: bell.wav\n", loaded["version"]);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(project_.read("filelist.txt"), "**4.Generation\r\n**8MBit\r\n00: bell.wav\r\n");
  EXPECT_EQ(project_.read("alt.lnk"), "**4.Generation\r\n**8MBit\r\n00: horn.wav\r\n");
  EXPECT_EQ(saved.value()["version"], load("filelist.txt").value()["version"]);
  EXPECT_EQ(fs::status(project_.file("filelist.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(project_.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alt.lnk", "filelist.txt"}));
}

// A file changed on the disk since it was loaded is never overwritten: the
// answer is a conflict with the disk's text and version, and a save that
// names that version (the user chose the edited text) goes through.
TEST_F(EditedProject, AFileChangedMeanwhileIsAConflict) {
  project_.write("cv.txt", "1=3\n");
  std::string loaded = load("cv.txt").value()["version"];
  project_.write("cv.txt", "1=3\n29=6\n");
  Answer conflict = save("cv.txt", "1=4\n", loaded);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(project_.read("cv.txt"), "1=3\n29=6\n");
  json disk = conflict.value()["disk"];
  EXPECT_EQ(disk["text"], "1=3\n29=6\n");
  EXPECT_EQ(conflict.value()["conflict"], true);
  ASSERT_EQ(save("cv.txt", "1=4\n", disk["version"]).status, 200);
  EXPECT_EQ(project_.read("cv.txt"), "1=4\n");
}

// A name outside the folder is neither read nor written, whatever it looks like.
TEST_F(EditedProject, RefusesNamesOutsideTheFolder) {
  TempDir outside;
  outside.write("geheim.txt", "geheim\n");
  fs::create_symlink(outside.file("geheim.txt"), project_.file("verweis.txt"));
  std::string version = file_version("geheim\n");
  for (const std::string& name :
       {"../" + fs::path(outside.path()).filename().string() + "/geheim.txt",
        outside.file("geheim.txt"), std::string("verweis.txt"), std::string("."), std::string("")}) {
    EXPECT_EQ(load(name).status, 403) << name;
    EXPECT_EQ(save(name, "überschrieben\n", version).status, 403) << name;
  }
  EXPECT_EQ(outside.read("geheim.txt"), "geheim\n");
}

TEST_F(EditedProject, AnUnencodableLetterIsRefusedAndNothingWritten) {
  project_.write("filelist.txt", "00: \xDC" "ber.wav\n");
  std::string version = load("filelist.txt").value()["version"];
  Answer refused = save("filelist.txt", "00: \xC3\x9C" "ber.wav\n01: \xE2\x86\x92.wav\n", version);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.value()["line"], 2);
  EXPECT_EQ(project_.read("filelist.txt"), "00: \xDC" "ber.wav\n");
}

// A check of the edited texts reads them instead of the files, which stay
// as they are: a refusal names the edited line, the CV values are the
// edited ones, and a letter the file cannot hold is refused at its line.
TEST_F(EditedProject, ChecksTheEditedTextsNotTheFiles) {
  copy_demo_project(project_);
  auto before = project_.snapshot();
  TabSocket socket(web_, tab_);
  auto check = [&](const json& edited) {
    json request = {{"tab", tab_}, {"list", "filelist.txt"}, {"cv", "cv.txt"}};
    request.update(edited);
    return web_.post("/api/check", request);
  };
  auto event_of = [&](const Answer& started, const std::string& kind) {
    size_t seen = 0;
    int run = started.value()["run"];
    EXPECT_FALSE(socket.next(of_type("ended", run), &seen).is_null());
    json found;
    for (const json& message : socket.messages())
      if (message.value("type", "") == "event" && message["run"] == run &&
          message["event"]["event"] == kind)
        found = message["event"];
    return found;
  };
  std::string list = load("filelist.txt").value()["text"];
  list.replace(list.find("01: bell.wav"), 12, "01: fehlt.wav");
  Answer refused = check({{"list_text", list}});
  ASSERT_EQ(refused.status, 200) << refused.body;
  json refusal = event_of(refused, "refused");
  EXPECT_EQ(refusal["line"], 6);
  EXPECT_EQ(refusal["message"], "FEHLT.WAV nicht gefunden!\n");

  Answer passed = check({{"cv_text", "1=3\n48=5\n"}});
  ASSERT_EQ(passed.status, 200) << passed.body;
  EXPECT_EQ(event_of(passed, "cv_defaults")["cvs"], json({{"1", 3}, {"48", 5}}));
  EXPECT_EQ(project_.snapshot(), before);

  project_.write("cv.txt", "; f\xFCr die Lok\n1=3\n");  // Windows-1252
  Answer unencodable = check({{"cv_text", "; f\xC3\xBCr die Lok\n1=3\n; \xE2\x86\x92\n"}});
  EXPECT_EQ(unencodable.status, 422);
  EXPECT_EQ(unencodable.value()["line"], 3);
  EXPECT_EQ(unencodable.value()["file"], "cv_file");
}

}  // namespace
