#include "platform/posix_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_names.h"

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
// separator too.
static FILE* open_by_components(const std::string& path) {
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
  return fopen(resolved.c_str(), "rb");
}

FILE* posix_open_sound_file(const char* path) {
  if (FILE* file = fopen(path, "rb")) return file;
  if (errno != ENOENT && errno != ENOTDIR) return nullptr;
  if (FILE* file = open_by_components(path)) return file;
  // A list written on Windows spells letters such as Ü in Windows-1252,
  // where this file system's names are UTF-8.
  std::string utf8;
  if (windows_1252_to_utf8(path, &utf8)) {
    if (FILE* file = fopen(utf8.c_str(), "rb")) return file;
    if (FILE* file = open_by_components(utf8)) return file;
  }
  errno = ENOENT;
  return nullptr;
}
