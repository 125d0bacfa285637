// CRC-32C (the Castagnoli polynomial, as iSCSI and ext4 use it): the
// checksum of the journal's records and of the text they stand for. The
// processor's own instruction (SSE4.2) where it has one, a table otherwise;
// both give the same values.
#pragma once
#include <cstddef>
#include <cstdint>

// The checksum of length bytes at data continued from crc (0 for the first
// bytes): crc32c_extend(crc32c_extend(0, a), b) is the checksum of a then b.
uint32_t crc32c_extend(uint32_t crc, const void* data, size_t length);
// The same by the table alone: the plain reference the fast form is held to.
uint32_t crc32c_extend_plain(uint32_t crc, const void* data, size_t length);
// The checksum of a then b from the checksum of each and b's length, without
// their bytes.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
