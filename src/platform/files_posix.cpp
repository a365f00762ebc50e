#include "platform/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_names.h"
#include "platform/files.h"

namespace {

void identity_from(const struct stat& info, FileIdentity* identity) {
  identity->volume = static_cast<uint64_t>(info.st_dev);
  identity->index = static_cast<uint64_t>(info.st_ino);
  identity->directory = S_ISDIR(info.st_mode);
  identity->regular = S_ISREG(info.st_mode);
}

// The replacement that an interruption must not leave behind.  A signal
// handler may only look at what is already in place, so the name lives here.
char interrupted_replacement[PATH_MAX + 32];
volatile sig_atomic_t replacement_pending = 0;

void remove_replacement_and_die(int signal_number) {
  if (replacement_pending) unlink(interrupted_replacement);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void guard_against_interruption(const char* temporary) {
  static bool installed = false;
  snprintf(interrupted_replacement, sizeof interrupted_replacement, "%s",
           temporary);
  replacement_pending = 1;
  if (installed) return;
  installed = true;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = remove_replacement_and_die;
  sigemptyset(&action.sa_mask);
  static const int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal_number : INTERRUPTIONS) {
    struct sigaction previous;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

// Holds the interruptions back while a file comes into being and gets its
// protection (its name removed, or its removal on interruption armed): a
// signal in between would end the process and leave the file behind.  One
// that came meanwhile is delivered when they are let through again.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
    sigset_t interruptions;
    sigemptyset(&interruptions);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interruptions, signal_number);
    sigprocmask(SIG_BLOCK, &interruptions, &previous_);
  }
  ~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Where the replacement of `path` belongs: beside the file that `path`
// names, through a symbolic link if it is one, so that the link stays.
void final_target(const char* path, char* target, size_t target_size) {
  struct stat info;
  char resolved[PATH_MAX];
  if (lstat(path, &info) == 0 && S_ISLNK(info.st_mode) &&
      realpath(path, resolved)) {
    snprintf(target, target_size, "%s", resolved);
    return;
  }
  snprintf(target, target_size, "%s", path);
}

}  // namespace

FILE* open_input_file(const char* path) {
  // Most wrong names are refused before anything is opened; the open itself
  // does not wait either (O_NONBLOCK), and fstat tells what really opened.
  struct stat info;
  auto accepted = [](const struct stat& found) {
    return S_ISREG(found.st_mode) || S_ISDIR(found.st_mode);
  };
  if (stat(path, &info) == 0 && !accepted(info)) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  int error = 0;
  if (fstat(fd, &info) != 0) error = errno;
  else if (!accepted(info)) error = EINVAL;
  int flags = fcntl(fd, F_GETFL);
  if (!error && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) error = errno;
  FILE* file = error ? nullptr : fdopen(fd, "rb");
  if (!file) {
    if (!error) error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

bool identify_file(FILE* file, FileIdentity* identity) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return false;
  identity_from(info, identity);
  return true;
}

bool identify_path(const char* path, FileIdentity* identity) {
  struct stat info;
  if (stat(path, &info) != 0) return false;
  identity_from(info, identity);
  return true;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

FILE* create_staging_file(char* name, size_t name_size) {
  const char* directory = getenv("TMPDIR");
  if (!directory || !*directory) directory = "/tmp";
  int length = snprintf(name, name_size, "%s/klangtmp-XXXXXX", directory);
  if (length < 0 || static_cast<size_t>(length) >= name_size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd;
  {
    InterruptionsHeld held;
    fd = mkstemp(name);  // O_EXCL: never an existing file or link
    if (fd < 0) return nullptr;
    // Without a name the file cannot outlive the process, whatever ends it.
    unlink(name);
  }
  FILE* file = fdopen(fd, "w+b");
  if (!file) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

FILE* create_replacement(const char* path, char* temporary,
                         size_t temporary_size) {
  char target[PATH_MAX];
  final_target(path, target, sizeof target);
  int length = snprintf(temporary, temporary_size, "%s.klangbau-XXXXXX", target);
  if (length < 0 || static_cast<size_t>(length) >= temporary_size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd;
  {
    InterruptionsHeld held;
    fd = mkstemp(temporary);
    if (fd < 0) return nullptr;
    guard_against_interruption(temporary);
  }
  // mkstemp makes the file private; the image gets a new file's usual mode.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    int error = errno;
    close(fd);
    discard_replacement(temporary);
    errno = error;
  }
  return file;
}

bool close_replacement(FILE* file) {
  bool flushed = fflush(file) == 0 && fsync(fileno(file)) == 0;
  int error = errno;
  bool closed = fclose(file) == 0;
  if (!flushed) errno = error;
  return flushed && closed;
}

// The folder's entry for the renamed file reaches the disk with the folder.
// A folder that cannot be opened for reading (write and search permission
// only) or a file system without flushes of folders leaves the rename as
// durable as the system makes it; a flush that fails is an error.
static bool flush_folder_of(const char* path) {
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  bool flushed = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  int error = errno;
  close(fd);
  errno = error;
  return flushed;
}

bool commit_replacement(const char* temporary, const char* path) {
  char target[PATH_MAX];
  final_target(path, target, sizeof target);
  if (rename(temporary, target) != 0) {
    int error = errno;
    discard_replacement(temporary);
    errno = error;
    return false;
  }
  replacement_pending = 0;
  return flush_folder_of(target);
}

void discard_replacement(const char* temporary) {
  replacement_pending = 0;
  unlink(temporary);
}

const char* system_error_text(long code, char* text, size_t text_size) {
  snprintf(text, text_size, "%s", strerror(static_cast<int>(code)));
  return text;
}

bool posix_file_length(FILE* file, uint64_t* length) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) return false;
  *length = static_cast<uint64_t>(info.st_size);
  return true;
}

// The entry of `directory` that is the file `name` names on Windows; an
// entry of exactly that name wins.
static bool find_entry(const std::string& directory, const std::string& name,
                       std::string* found) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return false;
  bool matched = false;
  while (struct dirent* entry = readdir(dir)) {
    if (name == entry->d_name) {
      *found = entry->d_name;
      matched = true;
      break;
    }
    if (!matched && names_match(entry->d_name, name)) {
      *found = entry->d_name;
      matched = true;
    }
  }
  closedir(dir);
  return matched;
}

// Looks each component of `path` up in its directory, with `\` as a
// separator too.  `opened` gets the path found.
static FILE* open_by_components(const std::string& path, std::string* opened) {
  std::string resolved;
  std::string component;
  const char* p = path.c_str();
  if (*p == '/' || *p == '\\') resolved = "/";
  for (;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (!component.empty()) {
        std::string match;
        if (component == "." || component == "..") {
          match = component;
        } else if (!find_entry(resolved, component, &match)) {
          return nullptr;
        }
        if (!resolved.empty() && resolved.back() != '/') resolved += '/';
        resolved += match;
        component.clear();
      }
      if (*p == '\0') break;
    } else {
      component += *p;
    }
  }
  FILE* file = open_input_file(resolved.c_str());
  if (file) *opened = resolved;
  return file;
}

FILE* posix_open_sound_file(const char* path, std::string* opened) {
  *opened = path;
  if (FILE* file = open_input_file(path)) return file;
  if (errno != ENOENT && errno != ENOTDIR) return nullptr;
  if (FILE* file = open_by_components(path, opened)) return file;
  // A list written on Windows spells letters such as Ü in Windows-1252,
  // where this file system's names are UTF-8.
  std::string utf8;
  if (windows_1252_to_utf8(path, &utf8)) {
    *opened = utf8;
    if (FILE* file = open_input_file(utf8.c_str())) return file;
    if (FILE* file = open_by_components(utf8, opened)) return file;
  }
  *opened = path;
  errno = ENOENT;
  return nullptr;
}
