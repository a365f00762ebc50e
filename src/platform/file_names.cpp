#include "platform/file_names.h"

#include <cstdint>

namespace {

// A byte that is no part of a UTF-8 sequence stands for itself, out of the
// range of characters.
const uint32_t STRAY_BYTE = 0x110000;

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The character at `i`, which moves past it.
uint32_t next_character(const std::string& text, size_t* i) {
  uint8_t lead = static_cast<uint8_t>(text[*i]);
  int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2
             : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu
             : length == 3 ? lead & 0x0Fu : lead & 0x07u;
  bool whole = length > 0 && *i + static_cast<size_t>(length) <= text.size();
  for (int k = 1; whole && k < length; ++k) {
    uint8_t b = static_cast<uint8_t>(text[*i + static_cast<size_t>(k)]);
    whole = is_continuation(b);
    c = c << 6 | (b & 0x3Fu);
  }
  if (!whole) {
    ++*i;
    return STRAY_BYTE + lead;
  }
  *i += static_cast<size_t>(length);
  return c;
}

// Upper case of the letters that Windows-1252 holds.  ß stays, as it has
// no capital there.
uint32_t upper_case(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // à..þ, not ÷
  switch (c) {
    case 0xFF: return 0x178;   // ÿ
    case 0x153: return 0x152;  // œ
    case 0x161: return 0x160;  // š
    case 0x17E: return 0x17D;  // ž
    default: return c;
  }
}

// Windows ignores trailing spaces and dots of a name; a name of nothing
// but those is kept as it is.
size_t length_without_trailing_dots(const std::string& name) {
  size_t length = name.size();
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.'))
    --length;
  return length == 0 ? name.size() : length;
}

// The characters of 0x80 to 0x9F, where Windows-1252 differs from
// Latin-1.  The five bytes it leaves unassigned keep their own value, as
// Windows converts them.
const uint16_t WINDOWS_1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void append_utf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | c >> 6);
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | c >> 12);
    *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool names_match(const std::string& entry, const std::string& wanted) {
  std::string name = wanted.substr(0, length_without_trailing_dots(wanted));
  size_t i = 0, j = 0;
  while (i < entry.size() && j < name.size())
    if (upper_case(next_character(entry, &i)) != upper_case(next_character(name, &j)))
      return false;
  return i == entry.size() && j == name.size();
}

bool windows_1252_to_utf8(const std::string& name, std::string* utf8) {
  std::string converted;
  bool changed = false;
  for (char byte : name) {
    uint8_t b = static_cast<uint8_t>(byte);
    if (b >= 0x80) changed = true;
    append_utf8(b >= 0xA0 ? b : b >= 0x80 ? WINDOWS_1252_HIGH[b - 0x80] : b, &converted);
  }
  if (changed) *utf8 = converted;
  return changed;
}

namespace {

// The length of the well-formed UTF-8 sequence at `i` (no overlong forms, no
// surrogates, nothing beyond U+10FFFF); 0 when there is none.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  auto at = [&](size_t k) -> uint8_t {
    return i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0;
  };
  uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  auto in = [](uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; };
  if (in(lead, 0xC2, 0xDF)) return is_continuation(at(1)) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return in(at(1), low, high) && is_continuation(at(2)) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(at(1), low, high) && is_continuation(at(2)) && is_continuation(at(3)) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string utf8_text(const std::string& bytes) {
  std::string text;
  utf8_text(bytes, &text);
  return text;
}

void utf8_text(std::string_view bytes, std::string* text_out) {
  std::string& text = *text_out;
  text.clear();
  size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<uint8_t>(bytes[ascii]) < 0x80) ++ascii;
  text.append(bytes.data(), ascii);
  for (size_t i = ascii; i < bytes.size();) {
    size_t length = utf8_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.data() + i, length);
      i += length;
      continue;
    }
    uint8_t b = static_cast<uint8_t>(bytes[i++]);
    append_utf8(b >= 0xA0 ? b : WINDOWS_1252_HIGH[b - 0x80], &text);
  }
}
