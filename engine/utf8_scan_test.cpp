// Tests of the UTF-8 test of a file's text: the rules (overlong forms,
// surrogates, the end of Unicode, a character cut off at the end), the same
// answer however the text is split into chunks, the ASCII runs passed over in
// steps, and a textbook decoder as the reference over every short sequence of
// the bytes at the rules' edges.
#include "engine/utf8_scan.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

bool scan_whole(const std::string& text) {
  Utf8Scan scan;
  utf8_scan_start(&scan);
  utf8_scan_bytes(&scan, reinterpret_cast<const uint8_t*>(text.data()),
                  static_cast<uint32_t>(text.size()));
  return utf8_scan_is_utf8_text(scan);
}

// The text scanned in pieces that end at the offsets cuts (ascending).
bool scan_in_pieces(const std::string& text, const std::vector<size_t>& cuts) {
  Utf8Scan scan;
  utf8_scan_start(&scan);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t from = 0;
  for (size_t cut : cuts) {
    utf8_scan_bytes(&scan, bytes + from, static_cast<uint32_t>(cut - from));
    from = cut;
  }
  utf8_scan_bytes(&scan, bytes + from, static_cast<uint32_t>(text.size() - from));
  return utf8_scan_is_utf8_text(scan);
}

struct Case {
  const char* what;
  std::string text;
  bool utf8_text;
};

const Case kCases[] = {
    {"empty", "", false},
    {"pure ASCII", "plain ASCII line  \r\n", false},
    {"Japanese", "\xe3\x82\x81@ \n", true},  // the 'me' of hiragana, '@', a blank
    {"Latin letters only", "caf\xc3\xa9 na\xc3\xafve\n", true},
    {"a two-byte character alone", "\xc2\x80", true},
    {"the highest two-byte character", "\xdf\xbf", true},
    {"the lowest three-byte character", "\xe0\xa0\x80", true},
    {"the byte order mark", "\xef\xbb\xbfx", true},
    {"U+FFFF", "\xef\xbf\xbf", true},
    {"the lowest four-byte character", "\xf0\x90\x80\x80", true},
    {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
    {"U+D7FF, below the surrogates", "\xed\x9f\xbf", true},
    {"U+E000, above the surrogates", "\xee\x80\x80", true},
    // Shift-JIS half-width katakana in pairs: the bytes of Latin letters.
    {"Shift-JIS half-width katakana by chance", "\xc3\xbd\xc4\xb1 OK\r\n", true},
    {"ordinary Shift-JIS", "\x82\xa0\x81\x40\x93\xfa\x96\x7b\r\n", false},
    {"a lone continuation byte", "ab\x80", false},
    {"overlong two-byte (0xC0)", "\xc0\xaf", false},
    {"overlong two-byte (0xC1)", "\xc1\xbf", false},
    {"overlong three-byte", "\xe0\x9f\xbf", false},
    {"overlong four-byte", "\xf0\x8f\xbf\xbf", false},
    {"a surrogate, U+D800", "\xed\xa0\x80", false},
    {"a surrogate, U+DFFF", "\xed\xbf\xbf", false},
    {"above U+10FFFF", "\xf4\x90\x80\x80", false},
    {"a lead byte 0xF5", "\xf5\x80\x80\x80", false},
    {"a byte 0xFF", "a\xff", false},
    {"truncated at the end: one byte of two", "ok \xc3", false},
    {"truncated at the end: two bytes of three", "ok \xe3\x82", false},
    {"truncated at the end: three bytes of four", "\xf0\x9f\x98", false},
    {"a character cut by ASCII",
     "\xe3\x82"
     "A\x81",
     false},
    {"valid after a broken character stays refused", "\xc3(\xc3\xa9\xc3\xa9", false},
    {"NUL bytes are ASCII", std::string("\xc3\xa9\0\0", 4), true},
};

TEST(Utf8Scan, TellsUtf8TextByTheRules) {
  for (const Case& c : kCases) EXPECT_EQ(scan_whole(c.text), c.utf8_text) << c.what;
}

// A file's chunks end anywhere: a character split across them, at every
// place, scans as the whole text does, and so do single bytes one by one.
TEST(Utf8Scan, SplitIntoChunksAnywhereGivesTheSameAnswer) {
  for (const Case& c : kCases) {
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      EXPECT_EQ(scan_in_pieces(c.text, {cut}), c.utf8_text) << c.what << " cut at " << cut;
      for (size_t second = cut; second <= c.text.size(); ++second) {
        EXPECT_EQ(scan_in_pieces(c.text, {cut, second}), c.utf8_text)
            << c.what << " cut at " << cut << " and " << second;
      }
    }
    std::vector<size_t> every;
    for (size_t i = 1; i < c.text.size(); ++i) every.push_back(i);
    EXPECT_EQ(scan_in_pieces(c.text, every), c.utf8_text) << c.what << " byte by byte";
  }
}

// The steps over ASCII runs (16 and 8 bytes) must neither pass over a byte
// of 0x80 or above nor read past the end: a character, a broken character
// and a cut-off one at every place in and after a run of ASCII.
TEST(Utf8Scan, AsciiRunsEndAtTheFirstByteAboveAscii) {
  for (size_t run = 0; run <= 70; ++run) {
    for (size_t after = 0; after <= 20; ++after) {
      const std::string head(run, 'a');
      const std::string tail(after, 'z');
      EXPECT_TRUE(scan_whole(head + "\xe3\x82\x81" + tail)) << run << " " << after;
      EXPECT_FALSE(scan_whole(head + "\x82\xa0" + tail)) << run << " " << after;
      EXPECT_FALSE(scan_whole(head + tail + "\xe3")) << run << " " << after;
      EXPECT_FALSE(scan_whole(head + tail)) << run << " " << after;
      // A character split where the step of the run would fall.
      const std::string text = head + "\xf0\x9f\x98\x80" + tail;
      EXPECT_TRUE(scan_in_pieces(text, {run + 2})) << run << " " << after;
    }
  }
  // The scan reads no byte beyond the length it was given.
  const std::string text = std::string(40, 'a') + "\x80";
  Utf8Scan scan;
  utf8_scan_start(&scan);
  EXPECT_TRUE(utf8_scan_bytes(&scan, reinterpret_cast<const uint8_t*>(text.data()), 40));
}

// Once the text is known not to be UTF-8, the scan stops: it says so at
// once for every later chunk, however valid.
TEST(Utf8Scan, StopsAtTheFirstBrokenByte) {
  Utf8Scan scan;
  utf8_scan_start(&scan);
  const uint8_t sjis[] = {0x82, 0xa0};
  EXPECT_FALSE(utf8_scan_bytes(&scan, sjis, 2));
  const uint8_t valid[] = {0xc3, 0xa9};
  EXPECT_FALSE(utf8_scan_bytes(&scan, valid, 2));
  EXPECT_FALSE(utf8_scan_is_utf8_text(scan));
}

// The reference: a textbook decoder that builds each code point and then
// tests it against the shortest form, the surrogates and U+10FFFF.
bool reference_utf8_text(const std::vector<uint8_t>& bytes) {
  bool multibyte = false;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    size_t n;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      n = 2;
      cp = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      cp = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
      cp = b & 0x07u;
    } else {
      return false;
    }
    if (i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (bytes[i + k] & 0x3Fu);
    }
    const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    multibyte = true;
    i += n;
  }
  return multibyte;
}

TEST(Utf8Scan, AgreesWithATextbookDecoderOnEveryEdgeSequence) {
  const uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                           0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
  const size_t n = sizeof edges;
  int disagreements = 0;
  std::vector<uint8_t> bytes;
  for (size_t length = 1; length <= 4; ++length) {
    size_t combinations = 1;
    for (size_t k = 0; k < length; ++k) combinations *= n;
    for (size_t index = 0; index < combinations; ++index) {
      bytes.clear();
      for (size_t k = 0, rest = index; k < length; ++k, rest /= n) bytes.push_back(edges[rest % n]);
      Utf8Scan scan;
      utf8_scan_start(&scan);
      utf8_scan_bytes(&scan, bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (utf8_scan_is_utf8_text(scan) != reference_utf8_text(bytes) && ++disagreements <= 10) {
        ADD_FAILURE() << "sequence of " << length << " bytes, index " << index;
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
