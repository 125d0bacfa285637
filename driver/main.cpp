// The zivra program: the machine setting is read, then the run.
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  char message[256];
  if (machine_load(std::getenv(MACHINE_VARIABLE), message, sizeof message) != 0) {
    std::fprintf(stderr, "zivra: %s\n", message);
    return 1;
  }
  return run_zivra(argc, argv);
}
