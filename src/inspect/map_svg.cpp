// klangbau-image map: the flash as an SVG picture.  A bar of the whole
// flash shows how much is used; below it the used part at a larger scale:
// header, directory, and one rectangle per sound, placed and sized by its
// image offset and length, coloured by the slot block of its first slot.
// Sounds that several slots share are hatched.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/error_exit.h"
#include "base/formatted.h"
#include "inspect/image_facts.h"
#include "inspect/inspect.h"

namespace {

// Both bars span BAR_WIDTH = 1600 − 2 × 20 = 1560 from x = 20; the sound bar is 70 high, the
// whole-flash bar half that.
const double WIDTH = 1600;
const double LEFT = 20;
const double BAR_WIDTH = WIDTH - 2 * LEFT;
const double BAR_HEIGHT = 70;
// Indexed by block_of of a sound's first slot, so that value must be 0 to 3; BLOCK_NAMES labels
// the same colours in the legend.
const char* const BLOCK_COLOURS[4] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1"};
const char* const BLOCK_NAMES[4] = {"Block 0: Slots 0-131", "Block 1: 1000er, AUTO 1. Sound",
                                    "Block 2: 2000er, AUTO 2. Sound",
                                    "Block 3: 3000er, AUTO 3. Sound"};
const char HEADER_COLOUR[] = "#9c9c9c";
const char DIRECTORY_COLOUR[] = "#5f5f5f";
const char FREE_COLOUR[] = "#f4f4f4";

// Escapes the characters that may not stand bare in XML text or in a double-quoted attribute, so a
// file name like name&<more>.bin stays well-formed.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Leaves the element open: `extra` must end it, either with "/>" or with ">" followed by children
// and "</rect>". x and width get three decimals, y and height one.
std::string rect(const char* cls, double x, double y, double w, double h, const char* fill,
                 const std::string& extra = "") {
  return formatted("<rect class=\"%s\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" "
                "fill=\"%s\"%s",
                cls, x, y, w, h, fill, extra.c_str());
}

std::string text(double x, double y, const std::string& content, const char* extra = "") {
  return formatted("<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, extra) + escaped(content) + "</text>\n";
}

// A part of a bar that spans `bytes` bytes from `x0` over `width` pixels.
struct Scale {
  // Maps bytes linearly onto pixels. In the detail bar of an 18216-byte image, offset 4752 lands
  // at 20 + 4752 / 18216 × 1560 ≈ 426.957, and 2205 bytes are about 188.834 wide.
  double x0, width, bytes;
  double x(double offset) const { return x0 + offset / bytes * width; }
  double w(double length) const { return length / bytes * width; }
};

std::string title_lines(const ImageFile& image, const std::string& name) {
  const ImageContents& c = image.contents;
  // When no flash size holds the sound end, the used and free figures are left out of the line.
  const FlashSize* flash = smallest_flash_for(c.sound_end);
  std::string svg;
  double y = 34;
  svg += text(LEFT, y, "Flash-Image " + name, " class=\"title\"");
  // c.bytes holds whole pages without the checksum, so the two checksum bytes are added for the
  // file size.
  std::string line = formatted("%lu Bytes, Prüfsumme 0x%04x %s",
                            static_cast<unsigned long>(c.bytes.size() + IMAGE_CHECKSUM_SIZE),
                            image.checksum_stored, image.checksum_ok() ? "stimmt" : "FALSCH");
  if (flash)
    line += formatted(" · belegt %u Bytes, passt ab %s · frei %u Bytes = %.1f s", c.sound_end,
                   flash->directive, flash->bytes - c.sound_end,
                   (flash->bytes - c.sound_end) / CAPACITY_BYTES_PER_SECOND);
  svg += text(LEFT, y += 24, line);
  std::vector<SoundData> sounds = distinct_sounds(c);
  unsigned long slots = 0;
  for (const SoundData& s : sounds) slots += static_cast<unsigned long>(s.slots.size());
  std::string cvs;
  // Only CVs other than 0xFF are listed, as " 1=3 29=6"; with none the line says " keine".
  for (int cv = 1; cv <= CV_COUNT; ++cv)
    if (cv_value(c, cv) != 0xFF) cvs += formatted(" %d=%d", cv, cv_value(c, cv));
  svg += text(LEFT, y += 22,
              formatted("%lu Sounds in %lu Slots · CVs ungleich 0xFF:%s",
                     static_cast<unsigned long>(sounds.size()), slots,
                     cvs.empty() ? " keine" : cvs.c_str()));
  ProgrammingTime standard = programming_time(c, ReceiverKind::standard);
  ProgrammingTime xmega = programming_time(c, ReceiverKind::xmega);
  ProgrammingTime mega168 = programming_time(c, ReceiverKind::mega168);
  svg += text(LEFT, y += 22,
              formatted("Programmierzeit bei 38400 Baud mit 10 s Reset: Standard %.1f s, "
                     "XMega %.1f s, Mega168 %.1f s",
                     standard.total_seconds(), xmega.total_seconds(), mega168.total_seconds()));
  return svg;
}

// The whole flash: the used part and the free rest.
std::string flash_bar(const ImageContents& c, double y) {
  const FlashSize* flash = smallest_flash_for(c.sound_end);
  // The bar spans the smallest flash that holds the sounds, or just the sound end when none does.
  // For the 8 MBit example the 18216 used bytes are 1560 × 18216 / 1081344 ≈ 26.3 px wide.
  double bytes = flash ? flash->bytes : c.sound_end;
  Scale s{LEFT, BAR_WIDTH, bytes};
  std::string svg = text(LEFT, y - 8,
                         formatted("Ganzer Flash (%s, %.0f Bytes)", flash ? flash->directive : "", bytes),
                         " class=\"caption\"");
  svg += rect("free", s.x(0), y, BAR_WIDTH, BAR_HEIGHT / 2, FREE_COLOUR, " stroke=\"#999\"/>\n");
  // The used part is drawn by whole pages (c.bytes), while the free figure is counted from the
  // sound end.
  svg += rect("used", s.x(0), y, s.w(c.bytes.size()), BAR_HEIGHT / 2, DIRECTORY_COLOUR, "/>\n");
  svg += text(s.x(c.bytes.size()) + 6, y + 23,
              formatted("frei: %.0f Bytes = %.1f s", bytes - c.sound_end,
                     (bytes - c.sound_end) / CAPACITY_BYTES_PER_SECOND));
  return svg;
}

std::string sound_shape(const SoundData& sound, int index, const Scale& s, double y) {
  // Only the first slot in the list picks the colour, so a shared sound spanning blocks takes that
  // slot's block colour.
  int block = block_of(sound.slots.front());
  bool shared = sound.slots.size() > 1;
  std::string slots = slot_ranges(sound.slots);
  // Ended with ">", so the title below becomes the rectangle's child and shows on hover. The width
  // is s.w(samples), counting one byte per sample.
  std::string svg = rect("sound", s.x(sound.offset), y, s.w(sound.samples), BAR_HEIGHT,
                         BLOCK_COLOURS[block],
                         formatted(" stroke=\"#fff\" stroke-width=\"0.5\" data-offset=\"%u\" "
                                "data-samples=\"%u\" data-slots=\"%s\">",
                                sound.offset, sound.samples, slots.c_str()));
  svg += formatted("<title>Slots %s: %u Samples, %s, Offset %u</title></rect>\n", slots.c_str(),
                sound.samples, sound.is22kHz ? "22kHz" : "11kHz", sound.offset);
  if (shared)
    svg += rect("shared", s.x(sound.offset), y, s.w(sound.samples), BAR_HEIGHT, "url(#shared)",
                " pointer-events=\"none\"/>\n");
  // Labels where there is room, alternating rows below the bar.
  double label_y = y + BAR_HEIGHT + 16 + (index % 3) * 15;
  svg += formatted("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n",
                s.x(sound.offset), y + BAR_HEIGHT, s.x(sound.offset), label_y - 11);
  svg += text(s.x(sound.offset) + 2, label_y, "Slot " + slots, " class=\"small\"");
  return svg;
}

// The used part: header, directory, the sounds and the rest of the last page.
std::string detail_bar(const ImageContents& c, double y) {
  unsigned long bytes = static_cast<unsigned long>(c.bytes.size());
  // Spans the image without its checksum; the frame's data-bytes and each sound's x and width are
  // what the map test reads back.
  Scale s{LEFT, BAR_WIDTH, static_cast<double>(c.bytes.size())};
  std::string svg = text(LEFT, y - 8,
                         formatted("Belegter Teil, Byte 0 bis %lu, %lu Seiten zu 264 Bytes", bytes,
                                bytes / PAGE_SIZE),
                         " class=\"caption\"");
  svg += formatted("<rect class=\"flash-detail\" x=\"%.3f\" y=\"%.1f\" width=\"%.3f\" height=\"%.1f\" "
                "fill=\"%s\" stroke=\"#999\" data-bytes=\"%lu\"/>\n",
                s.x0, y, s.width, BAR_HEIGHT, FREE_COLOUR, bytes);
  svg += rect("header", s.x(0), y, s.w(IMAGE_HEADER_SIZE), BAR_HEIGHT, HEADER_COLOUR,
              "><title>Header: CVs, 2 Seiten</title></rect>\n");
  // A CVs-only image has no directory or sounds to draw, only the header.
  if (!c.cv_only) {
    svg += rect("directory", s.x(IMAGE_DIRECTORY_OFFSET),
                y, s.w(IMAGE_FIRST_SAMPLE - IMAGE_DIRECTORY_OFFSET), BAR_HEIGHT, DIRECTORY_COLOUR,
                "><title>Verzeichnis: 528 Slots, 16 Seiten</title></rect>\n");
    std::vector<SoundData> sounds = distinct_sounds(c);
    for (size_t i = 0; i < sounds.size(); ++i)
      svg += sound_shape(sounds[i], static_cast<int>(i), s, y);
  }
  return svg;
}

std::string legend(double y) {
  std::string svg;
  double x = LEFT;
  // Lays entries out left to right, each next one starting 30 + 8.2 per byte of the label further
  // on, an estimate of the width of 14-pixel text; the hatching pattern is translucent white, so
  // it gets a grey square underneath.
  auto entry = [&](const char* fill, const char* label) {
    // The hatching shows on a coloured ground only.
    if (strcmp(fill, "url(#shared)") == 0)
      svg += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"16\" fill=\"#888\"/>\n",
                    x, y);
    svg += formatted("<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"16\" fill=\"%s\" "
                  "stroke=\"#999\"/>\n",
                  x, y, fill);
    svg += text(x + 22, y + 13, label);
    x += 30 + 8.2 * static_cast<double>(strlen(label));
  };
  entry(HEADER_COLOUR, "Header (CVs)");
  entry(DIRECTORY_COLOUR, "Verzeichnis");
  for (int b = 0; b < 4; ++b) entry(BLOCK_COLOURS[b], BLOCK_NAMES[b]);
  entry("url(#shared)", "geteilt");
  entry(FREE_COLOUR, "frei");
  return svg;
}

std::string svg_of(const ImageFile& image, const std::string& name) {
  // Fixed height 420: title lines from y = 34, the flash bar at 160, the detail bar at 240 and the
  // legend at 386. The pattern "shared" defined here is what url(#shared) fills with, and %%
  // prints a literal percent sign.
  const double height = 420;
  std::string svg = formatted(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
      "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"14\">\n"
      "<defs><pattern id=\"shared\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(45)\"><rect width=\"3\" height=\"8\" fill=\"#ffffff\" "
      "fill-opacity=\"0.55\"/></pattern>\n"
      "<style>.title{font-size:22px;font-weight:bold} .caption{font-weight:bold} "
      ".small{font-size:11px}</style></defs>\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
      WIDTH, height, WIDTH, height);
  svg += title_lines(image, name);
  svg += flash_bar(image.contents, 160);
  svg += detail_bar(image.contents, 240);
  svg += legend(height - 34);
  return svg + "</svg>\n";
}

}  // namespace

int inspect_map(const char* image_path, const char* svg_path, FILE* out, FILE* err) {
  ImageFile image;
  // A checksum mismatch stops map before anything is drawn, with INSPECT_BAD_CHECKSUM.
  int status = load_checked_image(image_path, &image, err);
  if (status != INSPECT_DONE) return status;
  // Only the file name, without its directory, goes into the title.
  std::string name = std::filesystem::path(image_path).filename().string();
  std::string svg = svg_of(image, name);
  FILE* file = fopen(svg_path, "wb");
  bool ok = file && fwrite(svg.data(), 1, svg.size(), file) == svg.size();
  // errno is taken right after the write, or after fopen when that failed; a failing fclose only
  // replaces it when the write had succeeded, so the first error is the one printed.
  int error = errno;
  if (file && fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    fprintf(err, "%s: %s\n", svg_path, strerror(error));
    return INSPECT_FILE_ERROR;
  }
  say(out, "Flash-Bild in %s\n", svg_path);
  return INSPECT_DONE;
}
