// The network camera's frame path as a libFuzzer target: datagrams from the
// camera's connection go through OnDataReceived (replies, status reports,
// routing, fragment reassembly, every frame decoder), with window changes,
// stops and settings in between, and the application takes frames and reads
// them. The input is a script in the format of UsbFuzzScript.h; its three
// header bytes are not used here.
//
// Every datagram is copied into a buffer of exactly its length, so that
// AddressSanitizer sees any read past it. Besides the sanitizers, a frame
// must never claim more image than it holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FrameChecks.h"
#include "UsbFuzzScript.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/frames/Frame.h"

namespace {

using namespace CameraLibrary;
using FuzzChecks::CheckFrame;

constexpr int kSensor = 832;

// A revision 11 camera without an input or a bring-up, started at once.
class cFuzzCamera : public CameraRev11 {
 public:
  cFuzzCamera() {
    ChooseWindow({0, 0, 255, 255});
    SetStarted(true);
    Health().Quiet(0);
  }

  // A window inside the sensor from four bytes, in steps of four pixels on
  // the left and top so that every part of the sensor can be reached.
  void ChooseWindow(const UsbFuzz::Bytes& bytes) {
    auto at = [&bytes](size_t i) { return i < bytes.size() ? bytes[i] : 0; };
    const int left = at(0) * 4 % kSensor;
    const int top = at(1) * 4 % kSensor;
    const int right = std::min(kSensor - 1, left + at(2) * 4);
    const int bottom = std::min(kSensor - 1, top + at(3) * 4);
    Window window;
    window.Set(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
               static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
    SetCurrentWindow(window);
  }

  void StopThenStart() {
    SetStarted(false);
    SetStarted(true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UsbFuzz::cScriptReader script(data, size);
  cFuzzCamera camera;
  UsbFuzz::eOp op;
  UsbFuzz::Bytes bytes;
  while (script.Next(op, bytes)) {
    switch (op) {
      case UsbFuzz::kPacket:
      case UsbFuzz::kCheckedPacket:
        camera.OnDataReceived(bytes.empty() ? nullptr : bytes.data(),
                              static_cast<int32_t>(bytes.size()));
        break;
      case UsbFuzz::kWindow:
        camera.ChooseWindow(bytes);
        break;
      case UsbFuzz::kStopStart:
        camera.StopThenStart();
        break;
      case UsbFuzz::kTakeFrame:
        if (std::shared_ptr<Frame> latest = camera.GetLatestFrame()) {
          CheckFrame(camera, *latest);
        }
        break;
      case UsbFuzz::kSettings: {
        const uint8_t flags = bytes.empty() ? 0 : bytes[0];
        camera.SetDecompressOnDemand((flags & 2) != 0);
        camera.SetDeliverEmptyFrames((flags & 8) == 0);
        break;
      }
      case UsbFuzz::kImager:
      case UsbFuzz::kDecimation:
      case UsbFuzz::kOpCount:
        break;
    }
  }
  while (std::shared_ptr<Frame> queued = camera.GetNextFrame()) {
    CheckFrame(camera, *queued);
  }
  return 0;
}
