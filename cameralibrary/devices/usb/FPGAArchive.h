#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace CameraLibrary {

// Reads one member of a ZIP archive held in memory (an FPGA image shipped
// compressed). The archive's bytes are untrusted: a damaged or truncated
// archive, a member whose data fails its CRC, or one larger than the limit is
// reported, never read past.
enum class eArchiveRead {
  Extracted,
  NoMember,  // the archive is whole but has no member of that name
  Damaged,   // not a readable archive, or the member's data is damaged
};

struct sArchiveMember {
  eArchiveRead Result = eArchiveRead::Damaged;
  std::string Bytes;    // the member's bytes when extracted
  std::string Problem;  // what went wrong, for the log and health report
};

// The largest member taken: far above any FPGA image, and a guard against a
// size field that asks for more memory than the machine has.
constexpr size_t kMaxArchiveMemberBytes = 64u << 20;

sArchiveMember ReadArchiveMember(const uint8_t* archive, size_t length, const char* member);

}  // namespace CameraLibrary
