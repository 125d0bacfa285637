// The machine a run stands on: DOS version, conventional memory budget, EMS
// manager, extra drive letters, the form of the console's text and whether
// rewrites are flushed to the disk. Read once
// from the environment variable ZIVRA_MACHINE at start-up; tests shape it
// further through machine_for_test().
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr const char* MACHINE_VARIABLE = "ZIVRA_MACHINE";

struct MachineSettings {
  uint16_t dos_version;         // major in the high byte, minor in the low (0x031F is 3.31)
  uint64_t conventional_bytes;  // budget of the far heap in bytes
  uint8_t ems_present;          // 0: no expanded memory manager
  uint16_t ems_pages;           // 16 KB pages the manager has, when present
  std::string drive_dirs[26];   // host directory of drive A..Z; empty: none (C: is the root)
  uint8_t console_exact;        // 1: console=exact, the console's bytes as formatted
  uint8_t sync_writes;          // 1: sync=on, a rewrite in place flushed to the disk as it goes
};

// The settings in force (the defaults until machine_load succeeds).
const MachineSettings& machine();

// Parses the value of ZIVRA_MACHINE (null or empty: the defaults) into the
// settings in force. Returns 0 on success; on a bad value returns -1, leaves
// the settings as they were and writes a one-line message that names the
// variable and the value into message (at most size bytes, terminated).
int machine_load(const char* value, char* message, size_t size);
