// The UTF-8 test of a file's text: the rules of UTF-8 checked byte by byte,
// with runs of ASCII passed over 16 or 8 bytes at a time, and a stop at the
// first byte that breaks them (Shift-JIS text breaks them within its first
// few non-ASCII bytes).
#include "engine/utf8_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t CONTINUATION_LOW = 0x80;
constexpr uint8_t CONTINUATION_HIGH = 0xBF;

// Bytes of ASCII from bytes on, up to end, counted in whole steps of 16 (SSE2)
// or 8 bytes: the scan passes over them. Stops before the step that holds a
// byte of 0x80 or above, or that would pass end.
uint32_t ascii_run(const uint8_t* bytes, const uint8_t* end) {
  const uint8_t* p = bytes;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (_mm_movemask_epi8(v) != 0) return static_cast<uint32_t>(p - bytes);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) break;
    p += 8;
  }
  return static_cast<uint32_t>(p - bytes);
}

// Takes the lead byte b of a character: the continuation bytes it needs and
// the range of the first of them, which shuts out the overlong forms (after
// 0xE0 and 0xF0), the surrogates (after 0xED) and what lies above U+10FFFF
// (after 0xF4). False for a byte that cannot begin a character: a
// continuation byte, 0xC0 and 0xC1 (overlong always), 0xF5 to 0xFF.
bool take_lead(Utf8Scan* scan, uint8_t b) {
  scan->low = CONTINUATION_LOW;
  scan->high = CONTINUATION_HIGH;
  if (b >= 0xC2 && b <= 0xDF) {
    scan->pending = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    scan->pending = 2;
    if (b == 0xE0) scan->low = 0xA0;
    if (b == 0xED) scan->high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    scan->pending = 3;
    if (b == 0xF0) scan->low = 0x90;
    if (b == 0xF4) scan->high = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void utf8_scan_start(Utf8Scan* scan) {
  *scan = Utf8Scan{0, CONTINUATION_LOW, CONTINUATION_HIGH, 0, 0};
}

void utf8_scan_start_stopped(Utf8Scan* scan) {
  *scan = Utf8Scan{0, CONTINUATION_LOW, CONTINUATION_HIGH, 0, 1};
}

bool utf8_scan_bytes(Utf8Scan* scan, const uint8_t* bytes, uint32_t length) {
  if (scan->failed) return false;
  const uint8_t* p = bytes;
  const uint8_t* const end = bytes + length;
  while (p < end) {
    if (scan->pending == 0) {
      p += ascii_run(p, end);
      if (p == end) break;
    }
    const uint8_t b = *p++;
    if (scan->pending != 0) {
      if (b < scan->low || b > scan->high) {
        scan->failed = 1;
        return false;
      }
      scan->low = CONTINUATION_LOW;
      scan->high = CONTINUATION_HIGH;
      if (--scan->pending == 0) scan->multibyte = 1;
    } else if (b >= 0x80 && !take_lead(scan, b)) {
      scan->failed = 1;
      return false;
    }
  }
  return true;
}

bool utf8_scan_is_utf8_text(const Utf8Scan& scan) {
  return scan.failed == 0 && scan.pending == 0 && scan.multibyte != 0;
}
