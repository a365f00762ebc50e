// Text as the page's requests carry it.
#pragma once

#include <string>

// Every byte but letters and digits as %XX.
std::string url_encoded(const std::string& text);
