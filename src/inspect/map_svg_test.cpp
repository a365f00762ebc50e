// map: the SVG is well-formed XML, and each sound is one rectangle whose
// position and width follow its image offset and length.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "testing/inspect_images.h"

namespace {

// One start tag as the reader saw it: its name and its attributes, with values as written and
// entities not decoded.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

// A small XML reader: elements with quoted attributes, text, the XML
// declaration.  Returns false for anything not well-formed: a tag not
// closed, closing tags out of order, a bare '<' or '&' in text.
bool parse_xml(const std::string& xml, std::vector<Element>* elements, std::string* problem) {
  std::vector<std::string> open;
  size_t at = 0;
  // The declaration is skipped up to its closing ?>.
  if (xml.compare(0, 5, "<?xml") == 0) at = xml.find("?>") + 2;
  while (at < xml.size()) {
    if (xml[at] != '<') {
      // Text outside tags is scanned byte by byte: an & must start one of the four entities
      // escaped() writes, and with no ; after it the entity is empty and also fails.
      if (xml[at] == '&') {
        size_t end = xml.find(';', at);
        std::string entity = xml.substr(at, end == std::string::npos ? 0 : end - at + 1);
        if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;") {
          *problem = "bare & at " + std::to_string(at);
          return false;
        }
      }
      ++at;
      continue;
    }
    size_t end = xml.find('>', at);
    if (end == std::string::npos) {
      *problem = "tag not closed at " + std::to_string(at);
      return false;
    }
    // Everything up to the next > is the tag; a closing tag must match the innermost open one.
    std::string tag = xml.substr(at + 1, end - at - 1);
    at = end + 1;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1)) {
        *problem = "closing " + tag + " out of order";
        return false;
      }
      open.pop_back();
      continue;
    }
    // A self-closing element is recorded but never pushed, so it needs no closing tag.
    bool self_closing = tag.back() == '/';
    if (self_closing) tag.pop_back();
    Element e;
    size_t i = tag.find_first_of(" \n");
    e.name = tag.substr(0, i);
    // Each attribute is name="value" with the quote right after =, and the value runs to the next
    // quote.
    while (i != std::string::npos && i < tag.size()) {
      size_t name_start = tag.find_first_not_of(" \n", i);
      if (name_start == std::string::npos) break;
      size_t equals = tag.find('=', name_start);
      if (equals == std::string::npos || tag[equals + 1] != '"') {
        *problem = "attribute without quoted value in <" + e.name;
        return false;
      }
      size_t value_end = tag.find('"', equals + 2);
      if (value_end == std::string::npos) {
        *problem = "unterminated attribute in <" + e.name;
        return false;
      }
      e.attributes[tag.substr(name_start, equals - name_start)] =
          tag.substr(equals + 2, value_end - equals - 2);
      i = value_end + 1;
    }
    elements->push_back(e);
    if (!self_closing) open.push_back(e.name);
  }
  if (!open.empty()) *problem = "<" + open.back() + "> not closed";
  return open.empty();
}

// Reads an attribute as a number; at() throws when it is missing, which fails the test.
double number(const Element& e, const char* attribute) {
  return std::stod(e.attributes.at(attribute));
}

TEST(Map, OneRectanglePerSoundAtItsOffset) {
  // One second at 11025 Hz in slots 132 and 133, a tenth of a second at
  // 22050 Hz in slot 134: at 4752 and 4752 + 11025 in an image of 69 pages.
  ImageProject p("**4.Generation\n**8MBit\n1000: a.wav\n1002: b.wav\n", "1=3\n",
                 {{"a.wav", pattern_wav(11025, 8, 11025, 1)},
                  {"b.wav", pattern_wav(22050, 8, 2205, 2)}});
  // The name holds &, < and >, which end up in the SVG's title text, so parse_xml fails unless
  // they come out escaped.
  p.dir.write("name&<more>.bin", p.image);
  ProcessResult r = run_inspector({"map", "name&<more>.bin", "map.svg"}, p.dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Flash-Bild in map.svg\n");

  std::vector<Element> elements;
  std::string problem;
  ASSERT_TRUE(parse_xml(p.dir.read("map.svg"), &elements, &problem)) << problem;
  ASSERT_FALSE(elements.empty());
  EXPECT_EQ(elements[0].name, "svg");

  const Element* frame = nullptr;
  std::vector<const Element*> sounds;
  for (const Element& e : elements) {
    auto cls = e.attributes.find("class");
    if (e.name != "rect" || cls == e.attributes.end()) continue;
    if (cls->second == "flash-detail") frame = &e;
    if (cls->second == "sound") sounds.push_back(&e);
  }
  ASSERT_NE(frame, nullptr);
  // 69 pages of 264 bytes: the image without its two checksum bytes, which is what the detail bar
  // scales over.
  const double image_bytes = 69 * 264;
  EXPECT_EQ(number(*frame, "data-bytes"), image_bytes);
  double x0 = number(*frame, "x"), width = number(*frame, "width");

  struct Expected {
    double offset, samples;
    const char* slots;
  } expected[] = {{4752, 11025, "132-133"}, {4752 + 11025, 2205, "134"}};
  ASSERT_EQ(sounds.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Element& s = *sounds[i];
    // x and width are printed with three decimals, so they differ from the exact value by
    // rounding; 0.002 allows for that.
    EXPECT_NEAR(number(s, "x"), x0 + expected[i].offset / image_bytes * width, 0.002);
    EXPECT_NEAR(number(s, "width"), expected[i].samples / image_bytes * width, 0.002);
    EXPECT_EQ(number(s, "y"), number(*frame, "y"));
    EXPECT_EQ(s.attributes.at("data-slots"), expected[i].slots);
  }
}

}  // namespace
