// The file in hand and what it holds: CurrentFile and the RunState bits. The
// one place where a file's resources are let go by these bits is
// release_file_resources (engine/file_release.h).
#pragma once
#include <cstdint>

#include "records/file_identity.h"

// RunState bits. The first two belong to the run; the others record what the
// current file holds and are cleared together by release_file_resources.
inline constexpr uint16_t TARGET_SEEN = 0x0001;     // a target has been handed to expand_target
inline constexpr uint16_t ARGS_HELD = 0x0002;       // the expanded command line is held
inline constexpr uint16_t OUT_ELSEWHERE = 0x0004;   // the result goes to another file
inline constexpr uint16_t NAME_HELD = 0x0008;       // CurrentFile's path string is held
inline constexpr uint16_t BUFFER_HELD = 0x0010;     // the chunk store and its work buffer are held
inline constexpr uint16_t SPILLING = 0x0020;        // cleaned chunks go to the temporary file
inline constexpr uint16_t INPUT_OPEN = 0x0040;      // the input file is open
inline constexpr uint16_t TEMP_OPEN = 0x0080;       // the temporary file is open
inline constexpr uint16_t OUTPUT_OPEN = 0x0100;     // the output file is open
inline constexpr uint16_t TEMP_EXISTS = 0x0200;     // the temporary file exists on disk
inline constexpr uint16_t OUTPUT_PARTIAL = 0x0400;  // the output file was left incomplete
inline constexpr uint16_t JOURNAL_OPEN = 0x0800;    // the journal of the rewrite is open
inline constexpr uint16_t JOURNAL_EXISTS = 0x1000;  // the journal is on disk and not needed yet
                                                    // (the file untouched): the release deletes it
inline constexpr uint16_t READ_ONLY_CLEARED = 0x2000;  // the input's read-only bit is cleared for
                                                       // its rewrite: the release sets it back
// The bits of the file in hand, and the mask that clears them.
inline constexpr uint16_t FILE_BITS =
    OUT_ELSEWHERE | NAME_HELD | BUFFER_HELD | SPILLING | INPUT_OPEN | TEMP_OPEN | OUTPUT_OPEN |
    TEMP_EXISTS | OUTPUT_PARTIAL | JOURNAL_OPEN | JOURNAL_EXISTS | READ_ONLY_CLEARED;
inline constexpr uint16_t RUN_BITS_KEPT = static_cast<uint16_t>(~FILE_BITS);

// Room for a file's name as the user gave it: a pattern's directory part
// (125 bytes at most) and a found name (255 at most), and the terminator.
inline constexpr uint16_t SHELL_PATH_BUFFER = 384;
// CurrentFile::encoding values: those of TextEncoding (engine/clean/byte_classes.h).
inline constexpr uint8_t FILE_SHIFT_JIS = 0;
inline constexpr uint8_t FILE_EUC_JP = 1;
inline constexpr uint8_t FILE_UTF_8 = 2;

struct CurrentFile {
  char* path;                          // canonical full path of the input (heap; NAME_HELD)
  const char* display_name;            // the name shown in the file's console lines: 12 columns,
                                       // or the shell path in the log form
  char shell_path[SHELL_PATH_BUFFER];  // the input as the user named it (code page 932): the
                                       // target's directory part as written and the found
                                       // name, relative when it lies below the current
                                       // directory; for a target that matched nothing, the
                                       // target as written
  uint64_t host_size;                  // the input's size as the host knows it, never cut
  uint16_t input_handle;               // open while INPUT_OPEN
  uint16_t temp_handle;                // open while TEMP_OPEN
  uint16_t output_handle;              // open while OUTPUT_OPEN
  uint16_t source;                     // offset of the next unconsumed byte, in the cleaned area
  uint16_t destination;         // offset where the next cleaned line goes, in the cleaned area
  uint16_t remaining;           // unconsumed bytes of the current chunk
  uint16_t chunk_size;          // bytes asked of DOS per read
  uint16_t content_changed;     // set when a full-width space was converted
  uint32_t unchanged_prefix;    // bytes at the start of the input that cleaning leaves as they
                                // are: not in the store, the output gets them from the input
  FsIdentity read_identity;     // the input as it was when the read began: a file that is no
                                // longer this one, or has changed since, is never written
  uint16_t journal_handle;      // open while JOURNAL_OPEN
  char journal_name[128];       // the journal's name while JOURNAL_EXISTS, or once it is kept
  uint16_t cleared_attributes;  // the input's attributes before READ_ONLY_CLEARED
  char link_path[128];          // the symbolic link the file was found by (path is then the
                                // file it names), for option e's output name; empty otherwise
  uint8_t encoding;             // the encoding the text is cleaned as, by option j: one of
                                // FILE_SHIFT_JIS, FILE_EUC_JP, FILE_UTF_8 (pure ASCII is
                                // cleaned as Shift-JIS)
};

extern uint16_t run_state;        // the RunState word
extern CurrentFile current_file;  // the file in hand
