// Unguessable names: the page's token and the tabs' ids.
#pragma once

#include <string>

// 128 bits from the system's random source, as 32 hex digits.
std::string random_token();
