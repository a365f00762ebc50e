#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <string>

TEST(FileNames, EntriesMatchAsWindowsFindsThem) {
  struct Case {
    const char* entry;
    const char* wanted;
    bool match;
  } cases[] = {
      {"Horn.wav", "HORN.WAV", true},
      {"Hörn.wav", "HÖRN.WAV", true},
      {"ÜMLÄUT", "ümläut", true},
      {"Élan", "éLAN", true},
      {"Šé", "šÉ", true},
      {"Ŕ", "ŕ", false},  // beyond the letters of Windows-1252
      {"ÿ", "Ÿ", true},
      {"Straße", "STRASSE", false},  // ß has no capital to match SS
      {"ß", "ß", true},
      {"a÷", "A×", false},  // ÷ and × are no letters
      {"pfiff.wav", "pfiff.wav  ", true},
      {"pfiff.wav", "PFIFF.WAV. .", true},
      {"pfiff.wav  ", "pfiff.wav", false},  // only the wanted name loses them
      {"...", "...", true},                 // nothing but dots stays
      {"horn.wav", "horn.wa", false},
      {"horn.wa", "horn.wav", false},
      // Bytes that are no UTF-8 match only themselves.
      {"H\xF6rn", "H\xF6RN", true},
      {"H\xF6rn", "H\xD6rn", false},
      {"H\xF6rn", "Hörn", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_match(c.entry, c.wanted), c.match) << c.entry << " / " << c.wanted;
}

TEST(FileNames, Windows1252BecomesUtf8) {
  std::string utf8 = "unchanged";
  EXPECT_FALSE(windows_1252_to_utf8("sub\\horn.wav", &utf8));
  EXPECT_EQ(utf8, "unchanged");

  struct Case {
    const char* windows_1252;
    const char* utf8;
  } cases[] = {
      {"\xDCml\xE4ut\\H\xF6rn.wav", "Ümläut\\Hörn.wav"},
      {"\xDF\xE9\xFF\xA0", "ßéÿ\u00A0"},
      {"\x80\x8A\x9C\x9F", "€ŠœŸ"},
      {"\x81\x8D", "\u0081\u008D"},  // unassigned bytes keep their value
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(windows_1252_to_utf8(c.windows_1252, &utf8)) << c.utf8;
    EXPECT_EQ(utf8, c.utf8);
  }
}

// Text for JSON: UTF-8 stays, and a byte that is no part of a well-formed
// UTF-8 sequence is read as Windows-1252, so that a message quoting a
// Windows list keeps the program's own letters and gets the list's right.
TEST(FileNames, TextBecomesValidUtf8) {
  struct Case {
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"plain.wav", "plain.wav"},
      {"Hörn.wav", "Hörn.wav"},                             // UTF-8 already
      {"\xDC" "ber.wav", "Über.wav"},                       // Windows-1252
      {"gefunden: \xC4rger f\xFCr Hörn", "gefunden: Ärger für Hörn"},  // both in one text
      {"\x80\x81", "€\u0081"},
      {"\xC3", "Ã"},                                        // a sequence cut short
      {"\xC3" "a", "Ãa"},
      {"\xC0\xAF", "À¯"},                                   // an overlong form
      {"\xED\xA0\x80", "í\u00A0€"},                         // a surrogate
      {"\xF4\x90\x80\x80", "ô\u0090€€"},                    // beyond U+10FFFF
      {"\xF0\x9F\x9A\x82", "\xF0\x9F\x9A\x82"},             // a locomotive stays
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_text(c.bytes), c.utf8) << c.utf8;
}
