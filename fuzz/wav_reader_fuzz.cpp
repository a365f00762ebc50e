// The WAV reader on arbitrary bytes, through its memory entry point.
#include "fuzz_target.h"
#include "sound/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WavSource source = wav_memory_source(data, size);
  WavFormat format{};
  int32_t data_size = read_wav_header(source, &format);
  // The reader must leave the position inside the file it was given.
  if (data_size >= 0 && source.position > source.length) __builtin_trap();
  return 0;
}
