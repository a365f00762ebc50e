#include "inspect/inspect.h"
int inspect_map(const char*, const char*, FILE*, FILE*) { return 0; }
