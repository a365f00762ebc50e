// The receiver's stream decoder on arbitrary bytes.  The first byte picks
// the flash size (8, 16 or 32 MBit), the rest is the stream.
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "receiver_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const uint32_t FLASH_SIZES[] = {1u << 20, 2u << 20, 4u << 20};
  uint32_t flash_size = FLASH_SIZES[data[0] % 3];
  std::vector<uint8_t> stream(data + 1, data + size);
  ReceivedStream received = decode_stream(stream, flash_size);
  (void)format_report(received);
  (void)received_json(received).dump();
  if (received.accepted) (void)sounding_slots(received.image);
  return 0;
}
