// The zivra program: the host process is prepared, the machine setting is
// read, the arguments are taken as DOS would hand them, then the run.
#include <cstdio>

#include "console/sjis.h"
#include "driver/run.h"
#include "platform/command_line.h"
#include "platform/machine.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  system_startup();
  char message[256];
  if (machine_load(env_value(MACHINE_VARIABLE), message, sizeof message) != 0) {
    // The line quotes the variable: its control bytes are shown as stand-ins.
    std::fprintf(stderr, "zivra: %s\n", sjis_make_visible(message));
    return 1;
  }
  char** dos_argv = nullptr;
  if (arguments_from_host(argc, argv, &dos_argv, message, sizeof message) != ARGUMENTS_READY) {
    std::fprintf(stderr, "zivra: %s\n", message);
    return 1;
  }
  return run_zivra(argc, dos_argv);
}
