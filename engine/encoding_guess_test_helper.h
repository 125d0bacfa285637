// A plain reference of the byte rules of Shift-JIS (code page 932), EUC-JP
// (eucJP-ms) and UTF-8, for the tests and the fuzz target of the encoding
// decision: each whole text checked character by character, as the rules
// are written, without the state the decision carries from chunk to chunk.
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "engine/encoding_guess.h"

// The rules of the three encodings, byte by byte, as plainly as they are
// written: the reference the walks are held to.
inline bool reference_sjis(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80 || (b >= 0xA1 && b <= 0xDF)) continue;
    if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC))) return false;
    if (++i == s.size()) return false;
    const uint8_t t = static_cast<uint8_t>(s[i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
  }
  return true;
}

inline bool reference_euc(const std::string& s) {
  auto in = [&](size_t i, uint8_t lo, uint8_t hi) {
    return i < s.size() && static_cast<uint8_t>(s[i]) >= lo && static_cast<uint8_t>(s[i]) <= hi;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    if (b < 0x80) continue;
    if (b == 0x8E) {
      if (!in(++i, 0xA1, 0xDF)) return false;
    } else if (b == 0x8F) {
      if (!in(i + 1, 0xA1, 0xFE) || !in(i + 2, 0xA1, 0xFE)) return false;
      i += 2;
    } else if (b >= 0xA1 && b <= 0xFE) {
      if (!in(++i, 0xA1, 0xFE)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// UTF-8 by decoding each character and checking the value it gives.
inline bool reference_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      code = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      code = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      code = b & 0x07u;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;  // the character is cut off
    for (size_t k = 1; k <= n; ++k) {
      const uint8_t c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3Fu);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The READ_* bits of the readings whose rules the whole text s keeps.
inline uint8_t reference_readings(const std::string& s) {
  return static_cast<uint8_t>((reference_sjis(s) ? READ_SJIS : 0) |
                              (reference_euc(s) ? READ_EUC : 0) |
                              (reference_utf8(s) ? READ_UTF8 : 0));
}

// A guess that has seen SCORED_TEXT bytes of ASCII: what it is fed next is
// checked by the byte rules alone, in whole blocks where they can be.
inline EncodingGuess guess_past_scores() {
  static const EncodingGuess past = [] {
    EncodingGuess g;
    encoding_guess_start(&g);
    const std::string filler(4096, 'a');
    for (uint64_t at = 0; at < SCORED_TEXT; at += filler.size()) {
      encoding_guess_bytes(&g, reinterpret_cast<const uint8_t*>(filler.data()),
                           static_cast<uint32_t>(filler.size()));
    }
    return g;
  }();
  return past;
}

// A random text of about length bytes made of characters of the three
// encodings (ASCII, Shift-JIS pairs and half-width katakana, EUC-JP pairs,
// SS2 and SS3, UTF-8 of two to four bytes), of one encoding mostly, with up
// to two bytes then changed to any value: long valid runs for the whole
// blocks, and a broken character somewhere in some of them.
inline std::string mixed_text(std::mt19937& random_engine, size_t length) {
  auto random = [&] { return static_cast<uint32_t>(random_engine()); };
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return static_cast<char>(lo + random() % (hi - lo + 1));
  };
  const uint32_t main_kind = random() % 3;
  std::string s;
  while (s.size() < length) {
    const uint32_t roll = random() % 256;
    const uint32_t kind = roll < 253 ? main_kind : roll - 253;
    if (roll % 4 == 0) {
      s += pick(0x20, 0x7E);
    } else if (kind == 0) {
      if (random() % 8 == 0) {
        s += pick(0xA1, 0xDF);
      } else {
        s += random() % 2 ? pick(0x81, 0x9F) : pick(0xE0, 0xFC);
        s += random() % 3 ? pick(0x80, 0xFC) : pick(0x40, 0x7E);
      }
    } else if (kind == 1) {
      const uint32_t sort = random() % 16;
      if (sort == 0) {
        s += '\x8E';
        s += pick(0xA1, 0xDF);
        continue;
      }
      if (sort == 1) s += '\x8F';
      s += pick(0xA1, 0xFE);
      s += pick(0xA1, 0xFE);
    } else {
      const uint32_t width = 2 + random() % 3;
      const uint8_t lead = static_cast<uint8_t>(width == 2   ? pick(0xC2, 0xDF)
                                                : width == 3 ? pick(0xE0, 0xEF)
                                                             : pick(0xF0, 0xF4));
      s += static_cast<char>(lead);
      // The ranges after E0, ED, F0 and F4, kept but 1 time in 8.
      const bool keep = random() % 8 != 0;
      if (keep && lead == 0xE0) s += pick(0xA0, 0xBF);
      if (keep && lead == 0xED) s += pick(0x80, 0x9F);
      if (keep && lead == 0xF0) s += pick(0x90, 0xBF);
      if (keep && lead == 0xF4) s += pick(0x80, 0x8F);
      const bool ranged = keep && (lead == 0xE0 || lead == 0xED || lead == 0xF0 || lead == 0xF4);
      for (uint32_t k = ranged ? 2 : 1; k < width; ++k) s += pick(0x80, 0xBF);
    }
  }
  for (uint32_t k = random() % 4; k < 2; ++k) s[random() % s.size()] = pick(0x00, 0xFF);
  return s;
}
