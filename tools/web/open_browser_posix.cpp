#include "open_browser.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string leading_page(const std::string& url) {
  return "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>Klangbau</title>"
         "<a href=\"" + url + "\">Klangbau öffnen</a>\n";
}

}  // namespace

bool BrowserOpener::open(const std::string& url) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/klangbau-web-XXXXXX";
  if (!mkdtemp(pattern.data())) return false;  // mode 0700
  folder_ = pattern;
  file_ = folder_ + "/klangbau.html";
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string page = leading_page(url);
  bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  close(fd);
  if (!written) return false;
  // Started by a child that ends at once, so that the opener is nobody's
  // child to wait for and never lingers as a zombie.
  pid_t child = fork();
  if (child == 0) {
    if (fork() == 0) {
      int null_fd = ::open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      execlp("xdg-open", "xdg-open", file_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  if (child < 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return true;
}

BrowserOpener::~BrowserOpener() {
  if (!file_.empty()) unlink(file_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
}
