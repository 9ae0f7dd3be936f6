#include "usb/TruthFile.h"

namespace Emulator::Usb {

cTruthFile::cTruthFile(const std::string& path) : mOut(path, std::ios::out | std::ios::trunc) {}

void cTruthFile::Write(uint32_t serial, const cBaseUsbDevice::sTruthFrame& frame) {
  std::lock_guard<std::mutex> lock(mLock);
  if (!mOut.is_open()) {
    return;
  }
  mOut << "frame " << serial << ' ' << frame.Counter << " mode " << frame.VideoMode << " discs "
       << frame.Discs.size();
  for (const cBaseUsbDevice::sTruthDisc& disc : frame.Discs) {
    mOut << ' ' << disc.X << ' ' << disc.Y << ' ' << disc.Radius;
  }
  // Whole lines at once, so that a reader never sees half a frame.
  mOut << '\n' << std::flush;
}

}  // namespace Emulator::Usb
