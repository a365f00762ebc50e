// The image that klangbau makes of a file list and a CV defaults file,
// built in memory by the program's own passes: the directive pass, the sound
// lines with their AUTO blocks and staging, the pairing check, the chaining,
// the CV header, and the image source that lays the image out for the port
// and the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rebuild {
  bool built = false;
  std::vector<uint8_t> image;  // without the checksum bytes
  std::string refusal;         // what klangbau said when it refused
};

// Reads `list_name` and `cv_name` in `directory`, whose sound files the list
// names relative to it.  Leaves nothing behind in it.
Rebuild rebuild_image(const std::string& directory, const char* list_name,
                      const char* cv_name);
