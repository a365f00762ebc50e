// printf into a std::string, for texts that are built before they are shown
// (the image reader's reasons, the flash map's SVG).
#pragma once

#include <cstdarg>
#include <string>

std::string formatted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
std::string vformatted(const char* format, va_list args);
