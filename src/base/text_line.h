// Reading text lines as a Windows text-mode stream delivers them, on every
// platform: a CR directly before a LF is dropped while reading, before the
// line is cut at the buffer's length, and a Ctrl-Z (0x1A) ends the file.  A
// UTF-8 byte-order mark at the start of the file, which some editors write,
// is passed over.  So lists written by any editor read the same everywhere.
// The files are opened in binary mode: this reader does the text mode's work.
#pragma once

#include <cstdio>

// Reads at most size - 1 characters up to and including a line feed into
// `buffer` and ends it with a zero byte.  false at the end of the file (a
// Ctrl-Z included, for every later call too) or on a read error, with
// `buffer` unchanged.
bool read_text_line(FILE* file, char* buffer, int size);

// The 1-based number of the line last read from a file, counted as the
// lines are read: a line longer than the buffer, read in pieces, counts once.
struct LineCount {
  int line = 0;
  bool inside = false;  // the last piece ended without its line feed
};

// read_text_line that counts the lines in `count`.
bool read_text_line(FILE* file, char* buffer, int size, LineCount* count);

// Removes every line feed at the end of `line`.
void strip_line_feeds(char* line);
