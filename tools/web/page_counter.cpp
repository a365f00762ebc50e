/*
 * Reads the digits just before each '\r' as a page number. It moves *parsed past that '\r', so
 * later calls scan only new text.
 */
#include "page_counter.h"

#include <ctype.h>
#include <stdlib.h>

void take_pages(const std::string& err, size_t* parsed, std::vector<int>* pages) {
  for (size_t end; (end = err.find('\r', *parsed)) != std::string::npos; *parsed = end + 1) {
    size_t start = end;
    while (start > *parsed && isdigit(static_cast<unsigned char>(err[start - 1]))) --start;
    // A '\r' with no digit before it, as in "\n\r", yields no page.
    if (start == end) continue;
    int page = atoi(err.substr(start, end - start).c_str());
    if (pages->empty() || pages->back() != page) pages->push_back(page);
  }
}
