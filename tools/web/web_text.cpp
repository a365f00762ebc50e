/*
 * Converts between UTF-8 strings and filesystem paths through char8_t strings, gives the
 * platform's narrow file name, and percent-encodes text for URLs.
 */
#include "web_text.h"

#include <ctype.h>
#include <stdio.h>

std::string url_encoded(const std::string& text) {
  std::string encoded;
  for (unsigned char c : text) {
    char escape[4];
    // Four bytes fit "%XX" and its terminator; a space (0x20) becomes "%20".
    snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += isalnum(c) ? std::string(1, static_cast<char>(c)) : escape;
  }
  return encoded;
}

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string native_name(const std::string& utf8) {
#ifdef _WIN32
  try {
    // If narrowing to the code page throws, the UTF-8 bytes go back unchanged.
    return path_of(utf8).string();
  } catch (const std::exception&) {
    return utf8;
  }
#else
  return utf8;
#endif
}
