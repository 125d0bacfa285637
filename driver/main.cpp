// The zivra program: the host process is prepared, the machine setting is
// read, the arguments are taken as DOS would hand them (a mistyped absolute
// path made a path, never an option passed over), a response file whose line
// would split an existing file's name refused, then the run.
#include <cstdio>

#include "console/sjis.h"
#include "driver/cmdline.h"
#include "driver/options.h"
#include "driver/run.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/system.h"
#include "records/run_settings.h"

int main(int argc, char** argv) {
  system_startup();
  char message[256];
  if (machine_load(env_value(MACHINE_VARIABLE), message, sizeof message) != 0) {
    // The line quotes the variable: its control bytes are shown as stand-ins.
    std::fprintf(stderr, "zivra: %s\n", sjis_make_visible(message));
    return EXIT_FAILED;
  }
  char** dos_argv = nullptr;
  if (arguments_from_host(argc, argv, &dos_argv, message, sizeof message) != ARGUMENTS_READY) {
    std::fprintf(stderr, "zivra: %s\n", message);
    return EXIT_FAILED;
  }
  for (int a = 1; a < argc; ++a) {
    if (slash_argument_is_path(dos_argv[a])) argument_to_host_path(a);
  }
  if (!take_long_options(argc, dos_argv, message, sizeof message)) {
    std::fprintf(stderr, "zivra: %s\n", message);
    return EXIT_FAILED;
  }
  if (run_expands_command_line(argc, dos_argv) &&
      response_line_splits_a_name(argc, dos_argv, message, sizeof message)) {
    std::fprintf(stderr, "zivra: %s\n", message);
    return EXIT_FAILED;
  }
  return run_zivra(argc, dos_argv);
}
