// The run sequence: start-up, the token loop over the expanded command
// line, the end sequence, and the usage text.
#include "driver/run.h"

#include <cstdio>

#include "console/messages.h"
#include "console/pc98_console.h"
#include "console/sjis.h"
#include "driver/cmdline.h"
#include "driver/options.h"
#include "driver/targets.h"
#include "engine/file_release.h"
#include "engine/filter.h"
#include "engine/journal.h"
#include "engine/pipeline.h"
#include "platform/command_line.h"
#include "platform/standard_streams.h"
#include "platform/system.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/work_dir.h"

namespace {

inline constexpr uint16_t OLDEST_DOS = 0x031F;  // 3.31
const char default_target[] = "????????.???";

// The exit code a filter run ends with, as its filter ended (EXIT_DONE until
// it has run).
int filter_exit = EXIT_DONE;

// Stops a run before it begins, with a line naming why: exit code 1, nothing
// touched.
[[noreturn]] void refuse_run(const char* why) {
  std::fprintf(stderr, "zivra: %s; nothing was done\n", why);
  release_command_line();
  process_exit(EXIT_FAILED);
}

// Whether the expanded command line makes a filter run: a lone '-' as its
// only target. '-' beside other targets, and a filter whose standard input
// is a terminal (typed keys, not a text), stop the run before it begins.
bool takes_standard_input() {
  const StandardInputUse use = standard_input_use(expanded_command_line);
  if (use == StandardInputUse::AMONG_OTHERS) {
    refuse_run(
        "\"-\" (standard input) must be the only target; a file named - is written after --");
  }
  if (use != StandardInputUse::FILTER) return false;
  if (standard_input_is_terminal()) {
    refuse_run(
        "standard input is a terminal: \"-\" cleans a text that comes from a pipe or a file");
  }
  return true;
}

// True for the one argument that asks for the usage text: -? -h -H /? /h /H.
bool asks_for_usage(int argc, char** argv) {
  if (argc != 2) return false;
  const char* a = argv[1];
  return (a[0] == '-' || a[0] == '/') && (a[1] == '?' || a[1] == 'h' || a[1] == 'H') && a[2] == 0;
}

// The answer to --help or --version on standard output, then the end as for
// the usage text: exit code 0, or 1 when standard output refused it.
[[noreturn]] void show_host_answer(uint8_t request) {
  bool written =
      request == HOST_REQUEST_HELP ? write_help(usage_text) : output_write_plain(banner_text);
  console_restore();
  flush_keyboard();
  set_cursor_mode(2);
  process_exit(written ? EXIT_DONE : EXIT_FAILED);
}

// Start-up: the cursor hidden, the banner, the console set up, the work
// directory, the defaults, the DOS version test, the usage text and the
// expansion of the command line.
void start_run(int argc, char** argv) {
  // The command line is expanded first: a filter run shows no banner and
  // leaves the cursor alone.
  const bool expands = run_expands_command_line(argc, argv);
  const Expansion expansion = expands ? expand_command_line(argc, argv) : Expansion::DONE;
  filter_run = expands && expansion == Expansion::DONE && takes_standard_input();
  filter_exit = EXIT_DONE;
  if (!filter_run) {
    set_cursor_mode(0);
    console_write(banner_text);
  }
  console_setup();
  set_default_work_dir();
  exit_code = EXIT_DONE;
  files_would_change = 0;
  files_unchecked = 0;
  if (journal_in_use) journal_start_run();
  run_settings.flags = DEFAULT_FLAGS;
  run_settings.answer_mode = 0;
  run_settings.message_level = 0;
  run_settings.check_level = 0;
  run_state = expands && expansion == Expansion::DONE ? ARGS_HELD : 0;
  run_settings.blank_limit = 1;
  run_settings.dot_step = 4000;
  run_settings.text_encoding = TEXT_SJIS_DEFAULT;
  if (dos_version() < OLDEST_DOS) fatal_exit(Fatal::DOS_VERSION);
  if (asks_for_usage(argc, argv)) show_usage();
  if (host_request(argc, argv) != HOST_REQUEST_NONE) show_host_answer(host_request(argc, argv));
  if (expansion == Expansion::TOO_LONG) fatal_exit(Fatal::EXPANSION);
  if (expansion == Expansion::NO_MEMORY) fatal_exit(Fatal::WORK_MEMORY);
}

// The target '-' of a filter run: standard input cleaned to standard output,
// and the exit code it comes to. A user abort ends the run as for a file.
void run_filter() {
  run_state |= TARGET_SEEN;
  switch (expand_standard_input()) {
    case FilterEnd::WRITTEN:
    case FilterEnd::CLEAN:
      filter_exit = EXIT_DONE;
      break;
    case FilterEnd::WOULD_CHANGE:
      filter_exit = EXIT_WOULD_CHANGE;
      break;
    case FilterEnd::REFUSED:
      filter_exit = EXIT_NOT_CHECKED;
      break;
    case FilterEnd::FAILED:
      filter_exit = EXIT_FAILED;
      break;
    case FilterEnd::ABORTED:
      fatal_exit(Fatal::USER_ABORT);
  }
}

// Hands a target token to target expansion. When the user aborted while a
// file was read, the run ends as a user abort (after a line break unless n3).
void run_target(const char* token) {
  run_state |= TARGET_SEEN;
  if (expand_target(token) == FileOutcome::RELEASED) return;
  if (run_settings.message_level < 3) console_write("\r\n");
  fatal_exit(Fatal::USER_ABORT);
}

// Question 0, about every file of the current directory. A token beginning
// with '/' is an option to DOS but may have been meant for an absolute host
// path: where such a token (slash_option, else null) was taken for an option
// and m1 would answer yes unasked, the question is asked after a line naming
// the token, so that a mistyped path never widens the run unseen (with no
// keyboard the answer is no). Otherwise it is asked as m says.
Answer ask_all_files(const char* slash_option) {
  if (slash_option == nullptr || run_settings.answer_mode != 1) {
    return ask_user(QUESTION_ALL_FILES, 0);
  }
  char shown[64];
  sjis_copy_bounded(shown, slash_option, sizeof shown - 1);
  sjis_make_visible(shown);
  char note[sizeof shown + 96];
  std::snprintf(note, sizeof note, slash_option_note, shown);
  console_write(note);
  return ask_user(QUESTION_ALL_FILES, ALWAYS_ASK);
}

// The token loop, with the Ctrl-C poll before every token: returns when the
// tokens are used up, or when question 0 or 1 was answered no; a user abort
// or a fatal error does not return.
void token_loop() {
  uint16_t length = text_length(expanded_command_line);
  uint16_t position = BEFORE_FIRST_TOKEN;
  const char* slash_option = nullptr;  // the last token beginning with '/' taken for an option
  for (;;) {
    if (user_abort_pending()) fatal_exit(Fatal::USER_ABORT);
    if (!next_token(expanded_command_line, length, &position)) {
      if (run_state & TARGET_SEEN) return;
      if (ask_all_files(slash_option) == Answer::NO) return;
      run_target(default_target);
      continue;
    }
    const char* token = expanded_command_line + position;
    bool option = token[0] == '/' || (token[0] == '-' && (run_settings.flags & DASH_OFF) == 0);
    if (option && filter_run && token[0] == '-' && token[1] == 0) {
      run_filter();
    } else if (option) {
      if (token[0] == '/') slash_option = token;
      if (apply_option(token) == OptionResult::END_RUN) return;
    } else {
      run_target(token);
    }
  }
}

// The end of a normal run: the refused question shown again, everything
// released, the console as it was found.
void end_run() {
  if (exit_code != EXIT_DONE) {
    set_console_raw(0);
    console_write(message_buffer);
    set_console_raw(1);
  }
  release_run();
}

}  // namespace

void release_run() {
  release_file_resources();
  journal_release_held();
  if (run_state & ARGS_HELD) release_command_line();
  // A filter run sounds no bell and never touched the cursor.
  if (!filter_run) console_beep();
  console_restore();
  flush_keyboard();
  if (!filter_run) set_cursor_mode(2);
}

int run_zivra(int argc, char** argv) {
  start_run(argc, argv);
  token_loop();
  end_run();
  // A filter run ends as its filter did, after a no to question 1.
  if (filter_run) return exit_code != EXIT_DONE ? exit_code : filter_exit;
  // A check run (option k) that found a file to change says so, else one
  // that could not check a target or a file; a no to question 0 or 1, and a
  // fatal end, go before both.
  if (exit_code == EXIT_DONE && files_would_change != 0) return EXIT_WOULD_CHANGE;
  if (exit_code == EXIT_DONE && files_unchecked != 0) return EXIT_NOT_CHECKED;
  return exit_code;
}

bool run_expands_command_line(int argc, char** argv) {
  return !asks_for_usage(argc, argv) && host_request(argc, argv) == HOST_REQUEST_NONE;
}

void show_usage() {
  set_console_raw(0);
  console_write(usage_text);
  set_console_raw(1);
  console_restore();
  flush_keyboard();
  set_cursor_mode(2);
  process_exit(EXIT_DONE);
}
