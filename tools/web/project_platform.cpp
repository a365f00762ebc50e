#include "project_platform.h"

#include <filesystem>

namespace {

bool is_relative(const char* path) {
  if (path[0] == '/' || path[0] == '\\') return false;  // also a list's Windows root
#ifdef _WIN32
  if (path[0] != '\0' && path[1] == ':') return false;
#endif
  return true;
}

}  // namespace

std::string native_name(const std::string& utf8) {
#ifdef _WIN32
  try {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).string();
  } catch (const std::exception&) {
    return utf8;
  }
#else
  return utf8;
#endif
}

FILE* ProjectPlatform::find_sound_file(const char* path, std::string* found) {
  stop_point_();
  if (!is_relative(path)) return system_->find_sound_file(path, found);
  FILE* file = system_->find_sound_file((folder_ + path).c_str(), found);
  // Named as a child in the project's folder would name it.
  if (found->compare(0, folder_.size(), folder_) == 0) found->erase(0, folder_.size());
  return file;
}
