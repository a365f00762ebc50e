#include "web_text.h"

#include <ctype.h>
#include <stdio.h>

std::string url_encoded(const std::string& text) {
  std::string encoded;
  for (unsigned char c : text) {
    char escape[4];
    snprintf(escape, sizeof escape, "%%%02X", c);
    encoded += isalnum(c) ? std::string(1, static_cast<char>(c)) : escape;
  }
  return encoded;
}
