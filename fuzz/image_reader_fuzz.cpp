// The inspector's image reader on arbitrary bytes as an image file; an
// image it accepts then goes through klangbau-image's info (text and JSON),
// map and extract in a private folder.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_target.h"
#include "image/image_reader.h"
#include "inspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  ImageFile image;
  std::string why;
  if (!read_image_file(file, &image, &why)) {
    if (why.empty()) __builtin_trap();  // a refusal always gives its reason
    return 0;
  }
  // Every sound of an accepted image lies inside it.
  for (const DirectoryEntry& entry : image.contents.entries)
    if (entry.sounds() &&
        uint64_t{entry.image_offset} + entry.samples > image.contents.bytes.size())
      __builtin_trap();

  static FuzzFolder folder;
  folder.write("image.bin", file);
  const std::string image_path = folder.path() + "/image.bin";
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  inspect_info(image_path.c_str(), out, err);
  inspect_info_json(image_path.c_str(), out);
  inspect_map(image_path.c_str(), (folder.path() + "/map.svg").c_str(), out, err);
  inspect_extract(image_path.c_str(), (folder.path() + "/extracted").c_str(), out, err);
  fclose(out);
  fclose(err);
  folder.empty();
  return 0;
}
