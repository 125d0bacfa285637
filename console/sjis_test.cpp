// Tests of the Shift-JIS byte tests and the string and path helpers, as tables
// of byte strings (0x95 0x5C is the kanji whose second byte is a backslash).
#include "console/sjis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The bytes of a terminated text held in a buffer, up to the terminator.
std::string text_of(const char* buffer) {
  return std::string(buffer);
}

TEST(Sjis, ByteRanges) {
  struct Case {
    int byte;
    bool lead;
    bool trail;
  };
  const Case cases[] = {
      {0x00, false, false},  // terminator
      {0x3F, false, false},  // just below the trail range
      {0x40, false, true},   // first trail byte
      {0x5C, false, true},   // backslash: also a trail byte
      {0x7E, false, true},   // last of the low trail range
      {0x7F, false, false},  // the gap in the trail range
      {0x80, false, true},   // trail but not lead
      {0x81, true, true},    // first lead byte
      {0x9F, true, true},    // last of the low lead range
      {0xA0, false, true},   // half-width katakana range: trail only
      {0xDF, false, true},   // last half-width katakana
      {0xE0, true, true},    // first of the high lead range
      {0xFC, true, true},    // last lead and last trail byte
      {0xFD, false, false},  // above both ranges
      {0xFF, false, false},
  };
  for (const Case& c : cases) {
    const uint8_t b = static_cast<uint8_t>(c.byte);
    EXPECT_EQ(is_lead_byte(b), c.lead) << std::hex << c.byte;
    EXPECT_EQ(is_trail_byte(b), c.trail) << std::hex << c.byte;
  }
}

TEST(Sjis, ByteClassAt) {
  struct Case {
    const char* text;
    uint16_t index;
    ByteClass expected;
  };
  const Case cases[] = {
      {"\x95\x5C\x5C", 0, ByteClass::FIRST},   // first byte of the kanji
      {"\x95\x5C\x5C", 1, ByteClass::SECOND},  // its backslash second byte
      {"\x95\x5C\x5C", 2, ByteClass::SINGLE},  // a real backslash after it
      // The run 0x9F 0x88 counts 2: a character starts at 2.
      {"\x88\x9F\x5C", 2, ByteClass::SINGLE},
      {"\x88\x9F\x5C", 1, ByteClass::SECOND},  // 0x9F is the second byte here
      {"a\x81", 2, ByteClass::STRAY},          // terminator after a lone lead byte
      {"a\x81\x81", 3, ByteClass::SINGLE},     // terminator after a whole pair of lead-range bytes
      {"\x81\x30", 1, ByteClass::STRAY},       // a digit after a lead byte is not a trail byte
      // A run of three lead-range bytes: 0x40 ends a pair.
      {"\xE0\x81\x81\x40", 3, ByteClass::SECOND},
      {"\xE0\x81\x81\x40", 2, ByteClass::FIRST},  // ... and 0x81 at 2 starts it
      {"abc", 0, ByteClass::SINGLE},              // plain ASCII
      {"", 0, ByteClass::SINGLE},                 // the terminator of an empty text
      // Half-width katakana is one byte: the backslash stands alone.
      {"\xB1\x5C", 1, ByteClass::SINGLE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(byte_class_at(c.text, c.index), c.expected)
        << "text of " << std::strlen(c.text) << " bytes, index " << c.index;
  }
}

TEST(Sjis, CopyBoundedNeverSplitsACharacter) {
  struct Case {
    std::string src;
    uint16_t n;
    std::string expected;
  };
  const std::string a124(124, 'a');
  const Case cases[] = {
      {a124 + "\x88\x9F" + "z", 125, a124},         // the pair at bytes 125, 126 does not fit
      {a124 + "\x88" + "1z", 125, a124 + "\x88"},   // a lead byte before a digit is one byte
      {a124 + "\x88\x9F", 126, a124 + "\x88\x9F"},  // the pair fits exactly
      {"ab\x81", 10, "ab\x81"},                     // lone lead byte before the terminator
      {"\x95\x5C\x95\x5C", 3, "\x95\x5C"},          // second pair would be split
      {"abc", 0, ""},                               // nothing asked
      {"abcdef", 3, "abc"},                         // plain cut
      {"\xB1\xB2\xB3", 2, "\xB1\xB2"},              // half-width katakana: one byte each
  };
  for (const Case& c : cases) {
    char dst[200];
    std::memset(dst, 'X', sizeof dst);
    EXPECT_EQ(sjis_copy_bounded(dst, c.src.c_str(), c.n), dst);
    EXPECT_EQ(text_of(dst), c.expected) << "n " << c.n;
    EXPECT_EQ(dst[c.expected.size()], 0);
  }
}

TEST(Sjis, UpperLeavesDoubleByteCharactersAlone) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"\x83\x61\x61", "\x83\x61\x41"},  // the a inside the katakana stays, the ASCII a rises
      {"a:\\tmp\\x.txt", "A:\\TMP\\X.TXT"},
      {"az`{", "AZ`{"},    // only a..z change
      {"\x81z", "\x81z"},  // 'z' is a trail byte: the pair stays whole
      {"a\x81", "A\x81"},  // a lone lead byte before the terminator
      {"\x81"
       "1a",
       "\x81"
       "1A"},              // a lead byte before a non-trail byte is one byte
      {"\xB1z", "\xB1Z"},  // half-width katakana is one byte
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(sjis_upper(buffer), buffer);
    EXPECT_EQ(text_of(buffer), std::string(c.expected)) << c.text;
  }
}

// Outside text before it goes into a console line: every byte a terminal
// would act on becomes the stand-in, one byte for one, and every double-byte
// character stays, also one whose second byte lies in 0x80..0x9F.
TEST(Sjis, MakeVisibleReplacesControlBytes) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      // The escape sequences of file names that cleared the screen, set the
      // window title, and left the alternate screen and mouse reporting on.
      {"\x1b[2J.TXT", "?[2J.TXT"},
      {"\x1b]2;TITLE\x07.TXT", "?]2;TITLE?.TXT"},
      {"\x1b[?1049h", "?[?1049h"},
      {"\x1b[?1000h", "?[?1000h"},
      // Line ends, the bell, the backspace, the lowest and the highest C0
      // byte, DEL.
      {"A\rB\nC\aD\bE\x01\x1f", "A?B?C?D?E??"},
      {"\x7f!", "?!"},
      // C1 bytes of their own: 0x80 and 0xA0 are no lead bytes; a lead byte
      // before a byte outside the trail range, or before the terminator.
      {"\x80Z", "?Z"},
      {"A\x85.TXT", "A?.TXT"},
      {"\x9b;1H", "?;1H"},
      {"\x9d;T\x9c", "?;T?"},
      {"AB\x95", "AB?"},
      {"\x82\x1b[2J", "??[2J"},  // a lead byte before ESC: both are shown as stand-ins
      {"\x81\x7f", "??"},        // 0x7F is no trail byte
      // Double-byte characters stay whole, whatever their second byte.
      {"\x88\x9f", "\x88\x9f"},                  // 亜: second byte 0x9F
      {"\x81\x80", "\x81\x80"},                  // ÷: second byte 0x80
      {"\x95\x5c\x81\x9b", "\x95\x5c\x81\x9b"},  // 表 and ○
      {"\x85Z", "\x85Z"},                        // 'Z' is a trail byte: one character
      {"\x81\x81\x81", "\x81\x81?"},             // a pair, then a lone lead byte
      {"\x9f\x9f\x9f\x9f", "\x9f\x9f\x9f\x9f"},  // two pairs of lead-range bytes
      // No control bytes: half-width katakana, 0xA0, 0xFD..0xFF, a lone lead
      // byte from 0xE0 on, and printable ASCII pass unchanged.
      {"\xb1\xdf\xa0\xfd\xff", "\xb1\xdf\xa0\xfd\xff"},
      {"AB\xe0", "AB\xe0"},
      {" ~?*", " ~?*"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(sjis_make_visible(buffer), buffer);
    EXPECT_EQ(text_of(buffer), std::string(c.shown)) << c.text;
  }
}

TEST(Sjis, PlainStringOperations) {
  EXPECT_EQ(text_length(""), 0);
  EXPECT_EQ(text_length("\x95\x5C"
                        "ab"),
            4);

  char buffer[32];
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(text_copy(buffer, "abc"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "abc\0X", 5), 0);
  EXPECT_EQ(text_append(buffer, "\x95\x5C"), buffer);
  EXPECT_EQ(std::memcmp(buffer, "abc\x95\x5C\0X", 7), 0);
  EXPECT_EQ(text_append(buffer, ""), buffer);
  EXPECT_EQ(text_of(buffer), "abc\x95\x5C");
}

TEST(Sjis, CopyPadded) {
  struct Case {
    const char* src;
    uint16_t n;
    std::string expected;  // exactly n bytes, then the untouched 'X'
  };
  const Case cases[] = {
      {"abc", 8, std::string("abc\0\0\0\0\0", 8)},  // terminator and 4 more zero bytes
      {"abc", 3, "abc"},                            // no room: no terminator
      {"abcdef", 3, "abc"},                         // longer source: first n bytes only
      {"", 2, std::string("\0\0", 2)},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(text_copy_padded(buffer, c.src, c.n), buffer);
    EXPECT_EQ(std::string(buffer, c.n + 1), c.expected + "X") << c.src << " n " << c.n;
  }
}

TEST(Sjis, AsciiLettersAndCapitals) {
  const int letters[] = {0x41, 0x5A, 0x61, 0x7A};
  const int others[] = {0x00, 0x40, 0x5B, 0x60, 0x7B, 0x81, 0xC1};
  for (int c : letters) EXPECT_EQ(is_ascii_letter(static_cast<uint8_t>(c)), 1) << c;
  for (int c : others) EXPECT_EQ(is_ascii_letter(static_cast<uint8_t>(c)), 0) << c;

  struct Case {
    uint16_t in;
    uint16_t out;
  };
  const Case cases[] = {
      {0x61, 0x41},   {0x7A, 0x5A},      // the ends of a..z
      {0x60, 0x60},   {0x7B, 0x7B},      // just outside
      {0x41, 0x41},                      // already a capital
      {0x161, 0x161}, {0xFF61, 0xFF61},  // 16-bit values above a byte never change
  };
  for (const Case& c : cases) EXPECT_EQ(to_upper_ascii(c.in), c.out) << std::hex << c.in;
}

TEST(Sjis, SlashesKeepBackslashSecondBytes) {
  struct Case {
    const char* text;
    const char* slashes;
  };
  const Case cases[] = {
      {"A:\\\x95\x5C\\X.TXT", "A:/\x95\x5C/X.TXT"},  // the 0x5C of the kanji stays
      {"\x88\x9F\\a", "\x88\x9F/a"},                 // lead-range second byte before a real one
      {"\\\\", "//"},
      {"\xB1\\", "\xB1/"},  // half-width katakana then a separator
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::strcpy(buffer, c.text);
    EXPECT_EQ(to_slashes(buffer), buffer);
    EXPECT_EQ(text_of(buffer), std::string(c.slashes));
  }
  char mixed[] = "A:/\x95\x5C/b\\c";
  EXPECT_EQ(to_backslashes(mixed), mixed);
  EXPECT_EQ(text_of(mixed), "A:\\\x95\x5C\\b\\c");
}

TEST(Sjis, CutFileName) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"A:\\TMP\\B.AC", "A:\\TMP\\", "B.AC"},  // the temporary file's name
      {"A:\\DOC\\\x95\x5C\\X.TXT", "A:\\DOC\\\x95\x5C\\",
       "X.TXT"},                             // directory ending in the kanji
      {"A:\\\x95\x5C", "A:\\", "\x95\x5C"},  // a name that is the kanji
      {"A:\\TMP\\", "A:\\TMP\\", ""},        // nothing after the separator
      {"A:/TMP/B.AC", "A:\\TMP\\", "B.AC"},  // slashes come back as backslashes
  };
  for (const Case& c : cases) {
    char path[126];
    char name[126];
    std::strcpy(path, c.path);
    std::memset(name, 'X', sizeof name);
    cut_file_name(path, name);
    EXPECT_EQ(text_of(path), std::string(c.directory)) << c.path;
    EXPECT_EQ(text_of(name), std::string(c.name)) << c.path;

    std::strcpy(path, c.path);
    cut_file_name(path, nullptr);
    EXPECT_EQ(text_of(path), std::string(c.directory)) << c.path;
  }
}

}  // namespace
