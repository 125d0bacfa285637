// Stand-in: the file pipeline is being built; a file is released untouched.
#include "engine/pipeline.h"

#include "engine/current_file.h"

uint16_t process_file(uint8_t, uint32_t) {
  release_file_resources();
  return 1;
}
uint32_t output_total_size() { return 0; }
uint16_t write_output(uint16_t) { return 2; }
