// How a sound file's name from a list written on Windows is matched against
// the names on a file system that tells letter case and encodings apart: the
// way Windows itself would find the file.
#pragma once

#include <string>
#include <string_view>

// Whether the directory entry `entry` is the file that the path component
// `wanted` names on Windows: letters compared without regard to case, for
// ASCII and the Latin letters of Windows-1252 (ä/Ä, é/É, š/Š, ...) in UTF-8
// names, and trailing spaces and dots of `wanted` ignored.  Bytes that are
// no UTF-8 match only themselves.
bool names_match(const std::string& entry, const std::string& wanted);

// `name` with its bytes read as Windows-1252 and written in UTF-8.  false,
// with `utf8` untouched, when the name is plain ASCII and so the same.
bool windows_1252_to_utf8(const std::string& name, std::string* utf8);

// `bytes` as valid UTF-8: what is well-formed UTF-8 stays, and every other
// byte is read as Windows-1252, as a list saved on Windows spells its
// letters.  A message that quotes such a list keeps the program's own UTF-8.
std::string utf8_text(const std::string& bytes);
// The same into `text`, whose memory is used again.
void utf8_text(std::string_view bytes, std::string* text);
