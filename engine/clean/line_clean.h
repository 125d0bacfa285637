// Line cleaning: the byte-exact transformation of one chunk, in place in the
// work buffer: full-width spaces converted, trailing blanks stripped, runs of
// empty lines limited; and the line loop that cleans a chunk with them.
#pragma once
#include <cstdint>

#include "engine/clean/clean_options.h"
#include "engine/clean/vector_level.h"

struct CleanResult {
  uint16_t consumed;  // bytes of the line with its terminator; 0 when no LF is left
  uint16_t produced;  // bytes of the cleaned line with its terminator (stripped length without LF)
};

// How the cleaning of a chunk ended.
enum class ChunkStatus : uint16_t {
  CLEANED,        // every line of the chunk cleaned
  ABORTED,        // the user typed Ctrl-C before a line
  LINE_TOO_LONG,  // not the last chunk, and it holds no LF
};
// The names the chunk loops and their tests give them.
inline constexpr ChunkStatus CHUNK_CLEANED = ChunkStatus::CLEANED;
inline constexpr ChunkStatus CHUNK_ABORTED = ChunkStatus::ABORTED;
inline constexpr ChunkStatus CHUNK_LINE_TOO_LONG = ChunkStatus::LINE_TOO_LONG;

// What clean_chunk did with a chunk.
struct ChunkResult {
  ChunkStatus status;  // CHUNK_CLEANED, CHUNK_ABORTED or CHUNK_LINE_TOO_LONG
  uint16_t cleaned;    // bytes of cleaned text at the start of the cleaned area (CHUNK_CLEANED)
  uint16_t carry;      // bytes of the incomplete last line left unconsumed, to be read again
                       // at the start of the next chunk (0 at the end of the file)
};

// Offset of a fresh chunk in the cleaned area of the work buffer: the chunk is
// read 2 bytes after the cleaned area, so a cleaned line never overtakes the
// bytes still to be cleaned.
inline constexpr uint16_t CHUNK_START = 2;

extern uint16_t empty_run;  // consecutive empty lines that have stayed so far in the file

// The widest vector operations clean_chunk may use without option c: 3
// AVX-512 (as processor_vector_level has it), 2 AVX2, 1 SSE2, 0 none. Every
// level gives the same bytes; tests lower it to try each. 255 (the default):
// the widest there is.
extern uint8_t clean_vector_level;

// The start of a file's cleaning: no empty line has stayed yet.
void line_clean_start();

// Every procedure below cleans by options (option z, option l, option c, the
// progress shown, the encoding) and reads none of the run's settings.

// Overwrites every ideographic space of options.encoding that begins a
// character (Shift-JIS 0x81 0x40, EUC-JP A1 A1) with two spaces; sets
// current_file.content_changed when one was changed. In UTF-8, where the
// space's three bytes become two, it changes nothing: clean_line converts
// each line's spaces as it moves the line.
void convert_fullwidth_spaces(const CleanOptions& options, uint8_t* chunk, uint16_t length);
// Copies the length bytes at source to destination (at or before source)
// with every UTF-8 ideographic space E3 80 80 written as two spaces; returns
// the bytes written.
uint32_t copy_converting_spaces(const uint8_t* source, uint32_t length, uint8_t* destination);
// Cleans the line at source into destination (REQUIRES: destination at least
// 2 bytes before source, or equal to it); in UTF-8 with option z its
// ideographic spaces are made two spaces as it is moved (content_changed set
// when one is). Runs progress_step first, with options.show_progress.
CleanResult clean_line(const CleanOptions& options, const uint8_t* source, uint8_t* destination,
                       uint16_t remaining);
// The stay-or-drop rule of option l (options.blank_limit) for a cleaned line
// of produced bytes at cleaned: true when it stays (the destination advances
// by produced), false when it is dropped.
bool line_stays(const CleanOptions& options, const uint8_t* cleaned, uint16_t produced);
// Cleans the chunk of length bytes at area + CHUNK_START in place (area: the
// cleaned area of a work buffer laid out as the pipeline's), the cleaned lines
// packed from area on; end_of_file: the chunk ends the file, and its last
// line, stripped, needs no LF. With option c (options.line_by_line): option z's conversion, then
// clean_line and the stay-or-drop rule line by line, progress_before_line and
// progress_line_consumed around each line. Without it the same bytes come
// from masks of 64-byte blocks (vector operations up to clean_vector_level).
// At level 3 the trailing blanks and the empty lines beyond option l's limit
// are cut out of the masks and the kept bytes of each block packed to the
// cleaned area at once, option z's pairs written as spaces on the way. Below
// it one walk over the masks settles only the lines that change, the kept
// bytes moved in runs that end only where something is cut, option z's pairs
// written as spaces in place as it goes. Either way the incomplete last line is
// left as read (after a Ctrl-C, what follows the cleaned lines is not), and
// the counter moved on once per chunk (progress_count_lines). Without
// options.show_progress neither the counter nor the bar is touched.
// Either way it polls the user abort before every line and once after the
// last, as the line loop polls before each clean_line call (without option c
// the polls of a kilobyte's lines, eight kilobytes' at level 3, in one
// user_abort_polls), and leaves the positions in current_file as the line loop
// leaves them. CHUNK_CLEANED with
// the cleaned length and the carry; CHUNK_ABORTED on Ctrl-C, with the lines
// before it cleaned and no other; CHUNK_LINE_TOO_LONG for a chunk that does
// not end the file and holds no LF (nothing of it is to be kept). REQUIRES:
// the chunk begins a line; area holds CHUNK_START + length bytes.
ChunkResult clean_chunk(const CleanOptions& options, uint8_t* area, uint16_t length,
                        bool end_of_file);
// clean_chunk with the cleaned text given at out (the cleaned area itself,
// or room for length bytes outside the work buffer, such as the store's)
// instead of the cleaned area; what the cleaned area holds afterwards is
// then undefined. The same results and positions as clean_chunk.
ChunkResult clean_chunk_to(const CleanOptions& options, uint8_t* area, uint8_t* out,
                           uint16_t length, bool end_of_file);
