// The UTF-8 test of a file's text: a scan of its bytes, chunk by chunk as
// they are read, that tells whether the whole text is valid UTF-8 holding a
// multi-byte character, which is not Shift-JIS and must not be cleaned.
#pragma once
#include <cstdint>

// What the scan has seen of the text so far.
struct Utf8Scan {
  uint8_t pending;    // continuation bytes the character in hand still needs (0 to 3)
  uint8_t low;        // the lowest byte allowed as the next continuation byte
  uint8_t high;       // the highest byte allowed as the next continuation byte
  uint8_t multibyte;  // 1 once a whole multi-byte character has been seen
  uint8_t failed;     // 1 once a byte broke the UTF-8 rules: the scan has stopped
};

// The start of a text: nothing seen yet.
void utf8_scan_start(Utf8Scan* scan);
// The start of a text that is not to be tested (its encoding is given or
// decided, so UTF-8 text is not refused): the scan stops at once, as on a
// text known not to be UTF-8, and costs nothing.
void utf8_scan_start_stopped(Utf8Scan* scan);
// Scans the length bytes at bytes, which follow the bytes scanned before (a
// character may begin in one call and end in the next). UTF-8 here is that of
// Unicode: no overlong form, no surrogate (U+D800 to U+DFFF), nothing above
// U+10FFFF. True while the text may still be UTF-8; false as soon as it is
// known not to be, and from then on at once, without looking at the bytes.
bool utf8_scan_bytes(Utf8Scan* scan, const uint8_t* bytes, uint32_t length);
// True when the bytes scanned so far, taken as a whole text, are UTF-8 with
// at least one multi-byte character: no rule broken, no character cut off at
// the end. False for pure ASCII and for a text that is not UTF-8.
bool utf8_scan_is_utf8_text(const Utf8Scan& scan);
