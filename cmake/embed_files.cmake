# Writes a C++ source that holds files as byte arrays, with a lookup by name:
#
#   cmake -DOUTPUT=out.cpp -DFOLDER=dir -DFILES=a.html,b.js -P embed_files.cmake
#
# The page's HTML, JS and CSS are built into klangbau-web this way, so that
# building it needs neither Node nor the files at run time.
set(source "// Made by cmake/embed_files.cmake from tools/web/page/; do not edit.\n")
string(APPEND source "#include \"page_files.h\"\n\n#include <cstring>\n\nnamespace {\n")
set(table "")
set(index 0)
string(REPLACE "," ";" FILES "${FILES}")
foreach(name IN LISTS FILES)
  file(READ "${FOLDER}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND source "const char file_${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND source "\nstruct Entry {\n  const char* name;\n  const char* bytes;\n  size_t size;\n};\n")
string(APPEND source "const Entry entries[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND source "std::optional<std::string_view> page_file(std::string_view name) {\n")
string(APPEND source "  for (const Entry& entry : entries)\n")
string(APPEND source "    if (name == entry.name) return std::string_view(entry.bytes, entry.size);\n")
string(APPEND source "  return std::nullopt;\n}\n")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
