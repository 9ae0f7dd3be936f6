#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>

#include "usb/BaseUsbDevice.h"

namespace Emulator::Usb {

// What the simulated USB devices of a process showed, one line per frame,
// shared by every device that writes to it:
//   frame SERIAL COUNTER mode MODE discs N X Y R X Y R ...
// (disc centres and radii in sensor pixels). Tests and people compare a
// tool's output with it, as with the network emulator's truth file.
class cTruthFile {
 public:
  // The environment variable the tools read the file's path from.
  static constexpr char kEnvironmentVariable[] = "CAMLIB_SIMULATED_TRUTH";

  explicit cTruthFile(const std::string& path);
  bool IsOpen() const { return mOut.is_open(); }
  void Write(uint32_t serial, const cBaseUsbDevice::sTruthFrame& frame);

 private:
  std::mutex mLock;
  std::ofstream mOut;
};

}  // namespace Emulator::Usb
