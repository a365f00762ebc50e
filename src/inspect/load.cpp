/*
 * Reads an image file into memory and checks it in three layers: read_image_path returns a status
 * and a reason, load_image_file prints that reason on err, and load_checked_image also refuses a
 * checksum mismatch. The program's own messages go through say_text for the console's encoding.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error_exit.h"
#include "inspect/inspect.h"
#include "platform/platform.h"

int read_image_path(const char* path, ImageFile* image, std::string* reason) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    *reason = strerror(errno);
    return INSPECT_FILE_ERROR;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  bool failed = ferror(file) != 0;
  int error = errno;
  fclose(file);
  if (failed) {
    *reason = strerror(error);
    return INSPECT_FILE_ERROR;
  }
  std::string why;
  if (!read_image_file(bytes, image, &why)) {
    *reason = "kein Image: " + why;
    return INSPECT_NO_IMAGE;
  }
  return INSPECT_DONE;
}

int load_image_file(const char* path, ImageFile* image, FILE* err) {
  std::string reason;
  int status = read_image_path(path, image, &reason);
  if (status == INSPECT_FILE_ERROR) {
    fprintf(err, "%s: %s\n", path, reason.c_str());
  } else if (status == INSPECT_NO_IMAGE) {
    fprintf(err, "%s: ", path);
    say_text(err, reason + "\n");
  }
  return status;
}

int load_checked_image(const char* path, ImageFile* image, FILE* err) {
  int status = load_image_file(path, image, err);
  if (status != INSPECT_DONE) return status;
  if (!image->checksum_ok()) {
    fprintf(err, "%s: ", path);
    say_text(err, "Prüfsumme falsch, die Sounddaten sind nicht, was geschrieben wurde\n");
    return INSPECT_BAD_CHECKSUM;
  }
  return INSPECT_DONE;
}

void say_text(FILE* stream, const std::string& text) {
  std::vector<char> buffer(text.size() + 1);
  fputs(console_format(text.c_str(), buffer.data(), buffer.size()), stream);
}

void say_checksum_verdict(FILE* out, const ImageFile& image) {
  uint32_t sum = image.contents.byte_sum;
  // On a mismatch, the stored value is printed beside what the byte sum gives, its low 16 bits.
  if (image.checksum_ok())
    say(out, "Prüfsumme: 0x%04x stimmt (Bytesumme 0x%x)\n", image.checksum_stored, sum);
  else
    say(out, "Prüfsumme: 0x%04x FALSCH, die Bytesumme 0x%x ergibt 0x%04x\n",
        image.checksum_stored, sum, sum & 0xFFFF);
}
