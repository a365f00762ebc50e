// The page counter that klangbau writes on stderr while it programs
// ("   1\r   2\r"), read back into page numbers.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Appends each page number in err that ends with '\r' after *parsed, and
// moves *parsed past it.  Every page is taken, not only the last one: under
// load one piece of stderr can carry many.  A number repeated at once is
// taken once.
void take_pages(const std::string& err, size_t* parsed, std::vector<int>* pages);
