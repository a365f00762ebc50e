// klangbau-image: reads an image file as file mode writes it (or a flash the
// virtual receiver saved) and tells what is in it, gets its sounds back as a
// project, draws the flash, or compares two images.
#pragma once

#include <cstdio>
#include <string>

#include "image/image_reader.h"

// Exit statuses of klangbau-image, listed in the README.
enum : int {
  INSPECT_DONE = 0,            // done; diff: the images are byte-identical
  INSPECT_DIFFERENT = 1,       // diff: the images differ
  INSPECT_USAGE = 2,           // unknown command or wrong arguments
  INSPECT_FILE_ERROR = 3,      // a file cannot be read or written
  INSPECT_NO_IMAGE = 4,        // the file has not the layout of an image
  INSPECT_BAD_CHECKSUM = 5,    // the checksum bytes do not match the image
  INSPECT_NOT_EXPRESSIBLE = 6, // extract: sounds written, but no file list
                               // rebuilds the whole image
};

int inspect_main(int argc, char** argv, FILE* out, FILE* err);

int inspect_info(const char* image_path, FILE* out, FILE* err);
// info's facts as JSON Lines (json_lines.h) on `out`: one "image" event,
// or an "error" event, then "end".
int inspect_info_json(const char* image_path, FILE* out);
int inspect_extract(const char* image_path, const char* directory, FILE* out, FILE* err);
int inspect_map(const char* image_path, const char* svg_path, FILE* out, FILE* err);
int inspect_diff(const char* path_a, const char* path_b, FILE* out, FILE* err);

// Reads and checks an image file.  On failure returns the status
// (INSPECT_FILE_ERROR or INSPECT_NO_IMAGE) with why in `reason`: the
// system's text or "kein Image: ..."; else INSPECT_DONE.  The checksum is
// left to the caller.
int read_image_path(const char* path, ImageFile* image, std::string* reason);

// The same, printing "path: reason" on `err`.
int load_image_file(const char* path, ImageFile* image, FILE* err);

// The same, and an image whose checksum does not match is refused
// (INSPECT_BAD_CHECKSUM): its sounds are not what was written.
int load_checked_image(const char* path, ImageFile* image, FILE* err);

// Prints text of the program's own (UTF-8, no user data) in the console's
// encoding.
void say_text(FILE* stream, const std::string& text);

// The checksum verdict as one line: stored value, and whether it matches.
void say_checksum_verdict(FILE* out, const ImageFile& image);
