#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "network/ImageUpload.h"

// Upload datagrams as a host lays them out: a begin, chunks of at most 1448
// bytes, an end, in the layouts of the three upload commands.

namespace EmulatorTesting {

using DeviceEmulator::eUploadKind;
using DeviceEmulator::PutLE16;
using DeviceEmulator::PutLE32;
using DeviceEmulator::UploadCommand;

inline std::vector<uint8_t> Datagram(uint16_t type, int32_t code, size_t length) {
  std::vector<uint8_t> d(length, 0);
  PutLE16(d.data(), type);
  PutLE32(d.data() + 4, static_cast<uint32_t>(code));
  return d;
}

// The datagrams of an upload of bytes. An FPGA begin carries the
// small-image mark up to smallImageLimit bytes (revision 11's limit unless
// given). Without data, only the begin and the end go, the end naming the
// image's length and no chunks, as when a host finds the device's image
// current.
inline std::vector<std::vector<uint8_t>> HostUpload(eUploadKind kind,
                                                    const std::vector<uint8_t>& bytes,
                                                    size_t smallImageLimit = 1464320,
                                                    bool withData = true) {
  const uint16_t type = UploadCommand(kind);
  std::vector<std::vector<uint8_t>> out;
  if (kind == eUploadKind::Firmware) {
    out.push_back(Datagram(type, 1, 16));
  } else if (kind == eUploadKind::FPGA) {
    out.push_back(Datagram(type, 1, 20));
    PutLE32(out.back().data() + 8, bytes.size() <= smallImageLimit ? 0x12345678 : 0);
  } else {
    out.push_back(Datagram(type, 1, 8));
  }
  uint32_t chunks = 0;
  for (size_t offset = 0; withData && offset < bytes.size(); offset += 1448) {
    const size_t n = std::min<size_t>(1448, bytes.size() - offset);
    std::vector<uint8_t> chunk = Datagram(type, 2, 16 + n);
    PutLE32(chunk.data() + 12, static_cast<uint32_t>(n));
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), n, chunk.begin() + 16);
    out.push_back(chunk);
    ++chunks;
  }
  if (kind == eUploadKind::Firmware) {
    out.push_back(Datagram(type, 3, 16));
    PutLE32(out.back().data() + 8, static_cast<uint32_t>(bytes.size()));
    PutLE32(out.back().data() + 12, chunks);
  } else if (kind == eUploadKind::FPGA) {
    out.push_back(Datagram(type, 3, 20));
    PutLE32(out.back().data() + 12, static_cast<uint32_t>(bytes.size()));
    PutLE32(out.back().data() + 16, chunks);
  } else {
    out.push_back(Datagram(type, 3, 8));
  }
  return out;
}

}  // namespace EmulatorTesting
