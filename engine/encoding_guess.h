// The encoding of a file's text, decided from the whole text: Shift-JIS
// (code page 932), EUC-JP (the byte structure of eucJP-ms), UTF-8, or pure
// ASCII. The text is fed chunk by chunk as it is read, in bounded memory (a
// character may begin in one chunk and end in the next); the decision is
// taken at its end. A reading whose rules a byte breaks is dropped; among
// the readings left, the one in which the text looks most like Japanese
// text (hiragana, katakana, common kanji and punctuation are frequent;
// half-width katakana, rare kanji, unassigned rows and foreign letters are
// not) wins when it leads clearly, else the text stays undecided.
#pragma once
#include <cstdint>

// What the whole text was found to be.
enum class EncodingDecision : uint8_t {
  ASCII,      // no byte above 0x7F: cleaned as any text (ISO-2022-JP is such a text)
  SHIFT_JIS,  // code page 932
  EUC_JP,     // eucJP-ms / CP51932 byte structure
  UTF_8,      // with or without a byte-order mark
  BINARY,     // a NUL byte, or the byte-order mark of UTF-16: not text
  UNDECIDED,  // valid in none of the three, or in several with no clear lead
};

// The readings of the text, as bits of EncodingGuess::valid.
inline constexpr uint8_t READ_SJIS = 1;
inline constexpr uint8_t READ_EUC = 2;
inline constexpr uint8_t READ_UTF8 = 4;

// The characters that end in the first SCORED_TEXT bytes of a text are
// scored, while more than one reading is valid (with one left, its score
// decides nothing); beyond them, or with one reading left, only the byte
// rules are checked, in whole blocks where they can be.
inline constexpr uint64_t SCORED_TEXT = 1u << 20;

// What has been seen of the text so far.
struct EncodingGuess {
  uint8_t valid;            // READ_* bits of the readings whose rules no byte has broken
  uint8_t sjis_lead;        // Shift-JIS: the lead byte that waits for its second byte; 0 none
  uint8_t euc_need;         // EUC-JP: bytes the character in hand still needs (0 to 2)
  uint8_t euc_first;        // and its first byte (0x8E, 0x8F or a byte 0xA1..0xFE)
  uint8_t euc_row;          // and after 0x8F (SS3) its second byte
  uint8_t utf8_need;        // UTF-8: continuation bytes the character in hand still needs
  uint8_t utf8_low;         // the range of the next continuation byte
  uint8_t utf8_high;        //
  uint32_t utf8_code;       // the code point built so far
  uint8_t head[3];          // the first bytes of the text (byte-order marks)
  uint8_t nul;              // 1 once a NUL byte was seen
  uint8_t last_letter;      // 1 when the last byte fed is an ASCII letter
  uint8_t start_letter[3];  // per reading: the character in hand has a letter before it
  int16_t flank_wait[3];    // per reading: the weight that a letter first in the next
                            // bytes gives the character before them; 0 none
  uint64_t length;          // bytes fed so far
  uint64_t non_ascii;       // 0 while every byte fed is ASCII; else not 0
  int64_t score[3];         // the evidence for Shift-JIS, EUC-JP and UTF-8, in quarter bits
};

// The vector level of the whole-block checks (see processor_vector_level):
// the widest the processor runs (255, the default), or a lower one that a
// test asks for.
extern uint8_t guess_vector_level;

// The start of a text: nothing seen yet, every reading possible.
void encoding_guess_start(EncodingGuess* guess);
// Feeds the length bytes at bytes, which follow the bytes fed before.
void encoding_guess_bytes(EncodingGuess* guess, const uint8_t* bytes, uint32_t length);
// The decision on the bytes fed so far taken as a whole text (a character
// cut off at the end breaks its reading): ASCII when no byte is above 0x7F;
// BINARY for a NUL byte or a text that begins with a UTF-16 byte-order mark;
// the one reading that stays valid; among several, the one with the clearly
// best score; UNDECIDED otherwise.
EncodingDecision encoding_guess_end(const EncodingGuess& guess);
// The READ_* bits of the readings valid for the bytes fed so far taken as a
// whole text (a character cut off at the end counts against its reading).
uint8_t encoding_guess_valid(const EncodingGuess& guess);
