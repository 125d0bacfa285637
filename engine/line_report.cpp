// The line report of a check run (see line_report.h). The pass keeps, for
// the line in hand, what the strip would leave of it so far: the strip of a
// text one byte longer follows from that of the text one, two and three
// bytes shorter (a full-width space has two bytes, three in UTF-8), so one
// look at each byte suffices and nothing of the line is kept.
#include "engine/line_report.h"

#include "records/current_file.h"
#include "storage/dos_files.h"

namespace {

bool in_range(uint8_t b, uint8_t first, uint8_t last) {
  return b >= first && b <= last;
}

// The line in hand, with none of its bytes taken yet.
void begin_line(LineFinder* f) {
  f->length = 0;
  f->kept = 0;
  f->kept_before = 0;
  f->kept_before2 = 0;
  f->first_pair = NO_PAIR;
  f->lead_run = 0;
  f->space_done = 0;
  f->last_ss3 = false;
  f->last_cr = false;
  f->first_cr = false;
}

// The bytes of a full-width space that begins a character and ends at b,
// the line's new last byte, while b is not its last byte (0: none), as the
// encoding tells where characters begin: Shift-JIS and EUC-JP by the run of
// lead bytes counted back (the first, third, ... byte of a run begins one;
// in EUC-JP 0x8E joins the run and the byte after 0x8F begins none), UTF-8
// by the space's first byte, which never continues a character.
uint8_t space_so_far(LineFinder* f, uint8_t b) {
  const EncodingBytes& e = f->bytes;
  switch (f->encoding) {
    case TextEncoding::SHIFT_JIS: {
      const bool lead = in_range(b, e.lead_low_first, e.lead_low_last) ||
                        in_range(b, e.lead_high_first, e.lead_high_last);
      f->lead_run = lead ? f->lead_run + 1 : 0;
      return b == e.space_first && f->lead_run % 2 == 1 ? 1 : 0;
    }
    case TextEncoding::EUC_JP: {
      const bool lead = in_range(b, e.lead_low_first, e.lead_low_last) || b == e.shift_two;
      f->lead_run = lead ? f->lead_run + 1 : 0;
      const bool begins = f->lead_run % 2 == 1 && !(f->lead_run == 1 && f->last_ss3);
      f->last_ss3 = b == e.shift_three;
      return b == e.space_first && begins ? 1 : 0;
    }
    case TextEncoding::UTF_8:
      if (b == e.space_first) return 1;
      return f->space_done == 1 && b == e.space_second ? 2 : 0;
  }
  return 0;  // not reached
}

// The last byte of the encoding's full-width space.
uint8_t space_last(const EncodingBytes& e) {
  return e.space_length == 3 ? e.space_third : e.space_second;
}

// What cleaning does to a line of length content bytes of which kept stay
// once stripped: true with *change when that changes it. At the end of a
// line with LF, the empty-line limit decides whether an empty one stays: a
// line is empty when nothing is left of it but its terminator, or but a CR
// before its LF (a CR, blanks, LF: it becomes CR LF).
bool settle_line(LineFinder* f, uint64_t content, uint64_t kept, bool with_lf, LineChange* change) {
  const bool empty = kept == 0 || (kept == 1 && f->first_cr && !f->last_cr);
  // A full-width space turned into spaces shows only where it stays: one in
  // the stripped end goes with the blanks.
  const bool pair_stays = f->first_pair != NO_PAIR && f->first_pair < kept;
  uint8_t kinds = 0;
  if (with_lf && empty) {
    if (f->empty_run >= f->blank_limit) {
      kinds = CHANGE_EMPTY_LINE;
    } else {
      ++f->empty_run;
    }
  } else if (with_lf) {
    f->empty_run = 0;
  }
  if (kinds == 0) {
    if (kept < content) kinds |= CHANGE_TRAILING_BLANKS;
    if (pair_stays) kinds |= CHANGE_FULLWIDTH_SPACES;
  }
  if (kinds == 0) return false;
  change->line = f->line;
  change->kinds = kinds;
  if (kinds == CHANGE_EMPTY_LINE) {
    change->column = 1;
  } else {
    change->column = (pair_stays && f->first_pair < kept ? f->first_pair : kept) + 1;
  }
  return true;
}

}  // namespace

void line_finder_start(LineFinder* finder, const CleanOptions& options) {
  finder->convert_fullwidth = options.convert_fullwidth;
  finder->blank_limit = options.blank_limit;
  finder->encoding = options.encoding;
  finder->bytes = encoding_bytes(options.encoding);
  finder->line = 1;
  finder->empty_run = 0;
  begin_line(finder);
}

bool line_finder_take(LineFinder* finder, const uint8_t* bytes, size_t count, size_t* used,
                      LineChange* change) {
  LineFinder& f = *finder;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (b == LF) {
      // The content ends before a CR that stands right before the LF.
      const uint64_t content = f.last_cr ? f.length - 1 : f.length;
      const uint64_t kept = f.last_cr ? f.kept_before : f.kept;
      const bool changes = settle_line(&f, content, kept, true, change);
      ++f.line;
      begin_line(&f);
      if (changes) {
        *used = i + 1;
        return true;
      }
      continue;
    }
    // The strip of the line one byte longer: a blank goes with the blanks
    // before it, the last byte of a full-width space that begins a character
    // takes the strip back past all its bytes, any other byte stays.
    uint64_t kept = f.length + 1;
    const uint8_t space_length = f.bytes.space_length;
    if (b == SPACE || b == TAB) {
      kept = f.kept;
    } else if (f.space_done == space_length - 1 && b == space_last(f.bytes)) {
      kept = space_length == 3 ? f.kept_before2 : f.kept_before;
      if (f.convert_fullwidth && f.first_pair == NO_PAIR) {
        f.first_pair = f.length - (space_length - 1);
      }
    }
    f.kept_before2 = f.kept_before;
    f.kept_before = f.kept;
    f.kept = kept;
    f.space_done = space_so_far(&f, b);
    f.last_cr = b == CR;
    if (f.length == 0) f.first_cr = b == CR;
    ++f.length;
  }
  *used = count;
  return false;
}

bool line_finder_end(LineFinder* finder, LineChange* change) {
  LineFinder& f = *finder;
  if (f.length == 0) return false;
  // The last line has no terminator: a CR at its end is content.
  const bool changes = settle_line(&f, f.length, f.kept, false, change);
  begin_line(&f);
  return changes;
}

void line_report_start(LineReport* report, const CleanOptions& options, const char* path) {
  line_finder_start(&report->finder, options);
  report->path = path;
  report->changed = 0;
}

void line_report_text(LineReport* report, const uint8_t* bytes, size_t count) {
  LineChange change{};
  while (count > 0) {
    size_t used = 0;
    if (line_finder_take(&report->finder, bytes, count, &used, &change)) {
      check_report_line(report->path, change.line, change.column, change.kinds);
      ++report->changed;
    }
    bytes += used;
    count -= used;
  }
}

uint64_t line_report_end(LineReport* report) {
  LineChange change{};
  if (line_finder_end(&report->finder, &change)) {
    check_report_line(report->path, change.line, change.column, change.kinds);
    ++report->changed;
  }
  check_report_flush();
  return report->changed;
}

bool report_current_file_lines(const CleanOptions& options, uint32_t size) {
  // The file is read again in small pieces: the report is made only for a
  // file the check found would change, and needs no more memory than this.
  static uint8_t piece[8192];
  char host[SHELL_PATH_BUFFER * 3];
  LineReport report;
  line_report_start(&report, options, current_host_path(host, sizeof host));
  bool whole = true;
  for (uint32_t at = 0; at < size;) {
    const uint32_t left = size - at;
    const uint16_t want = static_cast<uint16_t>(left < sizeof piece ? left : sizeof piece);
    const uint16_t got = fs_read_at(current_file.input_handle, piece, want, at);
    if (got == FS_FAIL || got == 0) {
      whole = false;
      break;
    }
    line_report_text(&report, piece, got);
    at += got;
  }
  line_report_end(&report);
  return whole;
}
