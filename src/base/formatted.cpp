/*
 * printf into a std::string of exactly the needed length: measured with a null buffer first, then
 * written.
 */
#include "base/formatted.h"

#include <cstdarg>
#include <cstdio>

std::string formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatted(format, args);
  va_end(args);
  return text;
}

std::string vformatted(const char* format, va_list args) {
  va_list measuring;
  va_copy(measuring, args);
  int length = vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // size() + 1 leaves room for vsnprintf's terminating zero. A negative length gives an empty
  // string.
  if (length > 0) vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}
