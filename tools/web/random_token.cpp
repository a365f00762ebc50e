#include "random_token.h"

#include <cstdio>
#include <random>

std::string random_token() {
  std::random_device source;  // the system's source (getrandom, rand_s), not a seeded engine
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(source()));
    token += hex;
  }
  return token;
}
