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

FILE* ProjectPlatform::find_sound_file(const char* path, std::string* found) {
  stop_point_();
  if (!is_relative(path)) return system_->find_sound_file(path, found);
  FILE* file = system_->find_sound_file((folder_ + path).c_str(), found);
  // Named as a child in the project's folder would name it.
  if (found->compare(0, folder_.size(), folder_) == 0) found->erase(0, folder_.size());
  return file;
}
