// FsIdentity: which file a handle or a name leads to, and its state, as the
// DOS file services (storage/dos_files.h) read it from the host's file
// service (platform/files.h). The record of the file in hand keeps one.
#pragma once
#include <cstdint>

struct FsIdentity {
  uint64_t device;           // host device
  uint64_t inode;            // host inode
  uint64_t size;             // bytes
  int64_t modified_seconds;  // modification time
  int64_t modified_nanos;    //
  int64_t changed_seconds;   // change time (contents or attributes)
  int64_t changed_nanos;     //
  int64_t birth_seconds;     // creation time where the host keeps one, else 0
  int64_t birth_nanos;       //
  uint64_t links;            // names the file has
  bool regular;              // a regular file, not a link
};
