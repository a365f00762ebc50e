// Text as the page's requests carry it.
#pragma once

#include <filesystem>
#include <string>

// Paths travel as UTF-8 in requests, answers and the children's arguments;
// Windows' own narrow strings are its ANSI code page, so every conversion
// goes through these three.
std::filesystem::path path_of(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);
// The name as the platform's narrow file functions take it: the same bytes
// on POSIX, the ANSI code page on Windows.
std::string native_name(const std::string& utf8);

// Every byte but letters and digits as %XX.
std::string url_encoded(const std::string& text);
