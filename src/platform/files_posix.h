// File services of the POSIX platform beyond files.h, shared with the test
// platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

bool posix_file_length(FILE* file, uint64_t* length);

// Opens `path` for binary reading.  When it does not exist as written, it is
// looked up as Windows would find it, so that a sound project made there
// opens unchanged: `\` counts as a separator, each component matches without
// regard to letter case (names_match) and without its trailing spaces and
// dots, and a path in Windows-1252 is tried once more in UTF-8.  `opened`
// gets the path under which the file was found.
FILE* posix_open_sound_file(const char* path, std::string* opened);
