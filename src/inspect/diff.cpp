#include "inspect/inspect.h"
int inspect_diff(const char*, const char*, FILE*, FILE*) { return 0; }
