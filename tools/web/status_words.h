// What a run's status means, in the page's words (German, like the program).
#pragma once

#include <string>

enum class RunKind { check, write, program };

// `status` is the whole status (551, not the shell's 39).
std::string status_in_words(int status, RunKind kind);
