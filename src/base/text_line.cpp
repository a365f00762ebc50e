#include "base/text_line.h"

#include <cstring>

namespace {

const int END_OF_TEXT = 0x1A;  // Ctrl-Z

// Passes over the bytes EF BB BF when the file begins with them.
void skip_byte_order_mark(FILE* file) {
  const unsigned char mark[] = {0xEF, 0xBB, 0xBF};
  int c = getc(file);
  if (c != mark[0]) {
    if (c != EOF) ungetc(c, file);
    return;
  }
  for (int i = 1; i < 3; ++i) {
    if (getc(file) != mark[i]) {
      fseek(file, 0, SEEK_SET);  // not a mark: the bytes are text
      return;
    }
  }
}

// The line's length, NUL bytes in it included; 0 at the end of the text.
int read_line(FILE* file, char* buffer, int size) {
  if (ftell(file) == 0) skip_byte_order_mark(file);
  int length = 0;
  while (length < size - 1) {
    int c = getc(file);
    if (c == EOF) break;
    if (c == END_OF_TEXT) {
      ungetc(c, file);  // so that every later read ends here too
      break;
    }
    if (c == '\r') {
      int next = getc(file);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        ungetc(next, file);
      }
    }
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length == 0) return 0;
  buffer[length] = '\0';
  return length;
}

}  // namespace

bool read_text_line(FILE* file, char* buffer, int size) {
  return read_line(file, buffer, size) > 0;
}

// A line that begins with a NUL byte has no text length: whether it ended
// comes from the bytes read.
bool read_text_line(FILE* file, char* buffer, int size, LineCount* count) {
  int length = read_line(file, buffer, size);
  if (length == 0) return false;
  if (!count->inside) ++count->line;
  count->inside = buffer[length - 1] != '\n';
  return true;
}

void strip_line_feeds(char* line) {
  size_t length = strlen(line);
  while (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
}
