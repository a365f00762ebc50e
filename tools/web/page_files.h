// The page's own files (tools/web/page/), built into the program.
#pragma once

#include <optional>
#include <string_view>

// The bytes of the file served at `name` ("/index.html"); none for a name
// that is not one of them.
std::optional<std::string_view> page_file(std::string_view name);
