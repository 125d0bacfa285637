// The host's command line: the arguments handed to the program as DOS would
// hand them (code page 932, absolute host paths on drive C:), and the plain
// answers that go to standard output (--help, --version).
#pragma once
#include <cstddef>

// The DOS form of one host text of length bytes (no terminator needed):
// when it is valid UTF-8 that code page 932 holds (both ways), its code page
// 932 bytes, in any locale, as host names are shown; any other text (already
// Shift-JIS, or bytes no code page holds) is kept as its own bytes. The form
// is never longer than the text. Writes it at dos (room for length bytes; no
// terminator added) and returns its length.
size_t host_text_to_dos(const char* host, size_t length, char* dos);

// True when an argument that begins with '/' is an absolute host path rather
// than an option: it names an existing host file or directory (a symbolic
// link counts, even a dangling one), or the part before its last '/' is an
// existing host directory other than the root. A name directly under the
// root that does not exist ("/a1", "/oOUT.TXT") stays an option.
// REQUIRES: argument begins with '/'.
bool is_host_path_argument(const char* argument);

// Results of arguments_from_host.
inline constexpr int ARGUMENTS_READY = 0;    // *dos_argv holds the DOS arguments
inline constexpr int ARGUMENTS_REFUSED = 1;  // an argument holds a blank or a tab

// Prepares the arguments of the process (argv[0] is the program's name and
// kept as it is) as DOS hands them to the program: an argument that
// is_host_path_argument takes for a path becomes "C:" followed by its DOS form,
// every other one its DOS form (host_text_to_dos). ARGUMENTS_READY: *dos_argv
// points to argc strings and a null, held until the process ends.
// ARGUMENTS_REFUSED: DOS splits its command line at blanks and tabs, so such
// an argument would become two names, one of which the user never gave;
// message (size bytes, REQUIRES: size > 0) holds a line naming the first one
// (control bytes and bytes that are not UTF-8 written as \t or \xNN, cut to
// fit), *dos_argv is untouched.
int arguments_from_host(int argc, char** argv, char*** dos_argv, char* message, size_t size);

// Makes argument index (1 to argc - 1) of the arguments that
// arguments_from_host prepared a path on drive C:, as is_host_path_argument
// would have: "C:" is put before its DOS form, and its pointer in the
// prepared array is renewed (the array itself stays where it was).
// REQUIRES: arguments_from_host returned ARGUMENTS_READY for argc arguments.
void argument_to_host_path(int index);

// The line that stops a run before it begins when a line of a response file
// would split the name of an existing file: list is the response file's name
// as the command line gave it (its DOS form, shown in UTF-8 where it
// converts) and line the line as the file holds it. Writes the line at
// message (size bytes, REQUIRES: size > 0), both texts shown as
// arguments_from_host shows an argument and cut to fit.
void split_line_message(const char* list, const char* line, char* message, size_t size);

// Writes text to standard output as plain lines, for a reader or a pipe:
// carriage returns left out (so CR LF becomes LF) and escape sequences (ESC
// '[' up to its final byte) left out; other bytes as they are. True when all
// of it was written, false when a write failed (a full disk, a closed pipe).
bool output_write_plain(const char* text);

// Writes count bytes to standard output as they are. True when all of them
// were written, false when a write failed (a full disk, a closed pipe).
bool output_write_bytes(const char* bytes, size_t count);

// The host form of a path the program holds in its DOS form, for a reader on
// the host: each part between separators converted back as host names are
// (files_host_name: UTF-8 where the code page 932 part converts both ways,
// else its own bytes; where the part's own bytes name an existing host file
// and the converted form does not, its own bytes; a part in another case
// than its host name, as the host spells it), '\' written as '/', and
// a leading "C:" dropped (so
// "C:/x" is the host's "/x" and "C:x" the relative "x"). Writes at most size
// - 1 bytes and a terminator at host, cut at a whole part where the room
// ends (REQUIRES: size > 0); returns the length written.
size_t dos_path_to_host(const char* dos, char* host, size_t size);
