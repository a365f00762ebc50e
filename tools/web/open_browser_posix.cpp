/*
 * Opens a URL in the user's browser by writing a small page that redirects to it into a new
 * private folder and handing that file to xdg-open. The paths stay in folder_ and file_ so that
 * the destructor can delete the page and its folder once the BrowserOpener goes away.
 */
#include "open_browser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "child_process.h"

namespace {

std::string leading_page(const std::string& url) {
  return "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>Klangbau</title>"
         "<a href=\"" + url + "\">Klangbau öffnen</a>\n";
}

}  // namespace

bool BrowserOpener::open(const std::string& url) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and then
  // holds the folder's real name.
  std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/klangbau-web-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;  // mode 0700
  // This is recorded before the file is made, so the destructor still removes the folder if a
  // later step fails.
  folder_ = pattern;
  file_ = folder_ + "/klangbau.html";
  // O_EXCL refuses a name that already exists, and mode 0600 leaves the page readable by the user
  // alone.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string page = leading_page(url);
  bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  close(fd);
  if (!written) return false;
  // The browser may outlive the server; it is nobody's child to wait for.
  ChildOptions options;
  options.search_path = true;
  options.own_group = false;
  options.out = ChildOptions::Output::discard;
  options.err = ChildOptions::Output::inherit;
  return start_detached({"xdg-open", file_}, options);
}

BrowserOpener::~BrowserOpener() {
  if (!file_.empty()) unlink(file_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
}
