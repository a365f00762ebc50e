// A private folder for the harnesses that run the program on files: made
// once per process, emptied after each input.
#pragma once

#include <string>
#include <vector>

#include "testing/testing.h"

class FuzzFolder {
 public:
  const std::string& path() const { return dir_.path(); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    dir_.write(name, bytes);
  }
  // Removes everything the last input and its run left in the folder.
  void empty() const;

 private:
  TempDir dir_;
};

// `data` cut at each separator line "\n%%%%\n"; at most `limit` parts, the
// last one keeping any further separators.
std::vector<std::vector<uint8_t>> split_input(const uint8_t* data, size_t size,
                                              size_t limit);
