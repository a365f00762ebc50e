/*
 * Turns the tools' results into JSON Lines: text is first made valid UTF-8, CV lists and directory
 * slots become JSON objects, and JsonLines writes each event compactly on its own line. The first
 * emitted event gets "format": 1 right after "event". Since end goes through the same emit, an end
 * with no event before it still carries the format.
 */
#include "inspect/json_lines.h"

#include "platform/file_names.h"

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool is_utf8(const std::string& text) {
  // Walks the text one code point at a time, and the lead byte fixes the length: 0xxxxxxx is one
  // byte, 110xxxxx two, 1110xxxx three and 11110xxx four. Anything else, a stray continuation byte
  // or 0xF8 and above, makes the text invalid.
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3
                  : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || text.size() - i < length) return false;
    // 0x7F >> length keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E.g. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    // Indexed by length, so a value below the smallest for its length is an overlong form: C0 80
    // decodes to 0 with length 2 and is refused.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string utf8_text(const std::string& text) {
  if (is_utf8(text)) return text;
  std::string converted;
  windows_1252_to_utf8(text, &converted);
  return converted;
}

void JsonLines::emit(const Json& event) {
  Json line = event;
  if (first_) {
    // "format" right after "event", where a reader sees it first.
    line = Json{{"event", event.at("event")}, {"format", 1}};
    for (const auto& [key, value] : event.items())
      if (key != "event") line[key] = value;
    first_ = false;
  }
  // Every text went through utf8_text; replacing what still is not UTF-8
  // only keeps a mistake from ending the program with an exception.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  fwrite(text.data(), 1, text.size(), out_);
  fflush(out_);
}

int JsonLines::end(int status) {
  Json line = json_event("end");
  line["status"] = status;
  emit(line);
  return status;
}

Json json_event(const char* name) { return Json{{"event", name}}; }

Json cvs_json(const std::vector<CvValue>& cvs) {
  Json object = Json::object();
  for (const CvValue& cv : cvs) object[std::to_string(cv.cv)] = cv.value;
  return object;
}

Json slot_json(const DirectoryEntry& e) {
  ChainLinks links = chain_links(e);
  Json chain;
  // A Fahrstufe of 0 in ChainLinks is none: null here.
  auto fahrstufe = [](int value) { return value == 0 ? Json(nullptr) : Json(value); };
  switch (links.kind) {
    case ChainLinks::Kind::group:
      chain = {{"kind", "group"}, {"next_slot", links.next_slot}, {"group_end", links.group_end}};
      break;
    case ChainLinks::Kind::steps:
      chain = {{"kind", "steps"},
               {"fahrstufe", links.fahrstufe},
               {"up_to", fahrstufe(links.up_to)},
               {"down_to", fahrstufe(links.down_to)},
               {"extra_step", links.extra_step}};
      break;
    case ChainLinks::Kind::none:
      chain = {{"kind", "none"}};
      break;
  }
  chain["words"] = chain_targets(e);
  return Json{{"slot", e.slot},
              {"block", block_of(e.slot)},
              {"samples", e.samples},
              {"seconds", seconds_of(e)},
              {"rate_hz", e.is22kHz ? 22050 : 11025},
              {"flash_address", e.flash_address},
              {"image_offset", e.image_offset},
              {"ni", e.ni},
              {"pi", e.pi},
              {"chain", chain}};
}
