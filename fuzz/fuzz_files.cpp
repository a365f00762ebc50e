/*
 * Helpers for the harnesses that work on files: emptying the private folder between inputs, and
 * cutting one input into the files of a run.
 */
#include "fuzz_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

void FuzzFolder::empty() const {
  for (const auto& entry : std::filesystem::directory_iterator(path()))
    std::filesystem::remove_all(entry.path());
}

std::vector<std::vector<uint8_t>> split_input(const uint8_t* data, size_t size,
                                              size_t limit) {
  static const char SEPARATOR[] = "\n%%%%\n";
  const size_t separator_size = sizeof SEPARATOR - 1;
  std::vector<std::vector<uint8_t>> parts;
  const uint8_t* end = data + size;
  const uint8_t* start = data;
  // The last part is added after the loop, so cutting stops at limit - 1 parts: with limit 6,
  // "a\n%%%%\nb" gives {"a", "b"}, and empty input gives one empty part.
  while (parts.size() + 1 < limit) {
    const uint8_t* at = std::search(start, end, SEPARATOR, SEPARATOR + separator_size);
    if (at == end) break;
    parts.emplace_back(start, at);
    start = at + separator_size;
  }
  parts.emplace_back(start, end);
  return parts;
}
