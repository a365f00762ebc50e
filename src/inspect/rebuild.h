// The image that klangbau makes of a file list and a CV defaults file,
// built in memory by the program's own passes: the directive pass, the sound
// lines with their AUTO blocks and staging, the pairing check, the chaining,
// the CV header, and the image source that lays the image out for the port
// and the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_files.h"

struct Rebuild {
  bool built = false;
  std::vector<uint8_t> image;  // without the checksum bytes
  std::string refusal;         // what klangbau said when it refused
};

// Reads `list_name` and `cv_name` among `files`, whose sound files the list
// names as files of them too.  Touches no disk.
Rebuild rebuild_image(MemoryFiles& files, const char* list_name, const char* cv_name);
