// Replies to commands as the cameras take them: control transfers matched to
// the USB commands awaiting a reply, and datagrams matched to the network
// commands awaiting one. Whatever a reply claims, nothing may be read past
// the bytes received.
//
// Input: byte 0 chooses up to eight awaited commands (its low three bits give
// the count, each following byte chooses one); then transfers, each a length
// byte and that many bytes (cut short at the end of the input), handed to
// both cameras.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/usb/UsbCamera.h"

namespace {

using namespace CameraLibrary;

class cReplyUsbCamera : public cUsbCamera {
 public:
  using cCameraDevice::CommandQueue;
};

class cReplyNetworkCamera : public CameraRev11 {
 public:
  using cCameraDevice::CommandQueue;
};

// The commands a device answers with reply data.
std::shared_ptr<cCameraCommand> AwaitedCommand(uint8_t choice) {
  switch (choice % 8) {
    case 0:
      return std::make_shared<cCommand_ReadConfigData>();
    case 1:
      return std::make_shared<cCommand_ReadCameraStatus>();
    case 2:
      return std::make_shared<cCommand_ValidateFPGA>();
    case 3:
      return std::make_shared<cCommand_ValidateImagerConfig>();
    case 4:
      return std::make_shared<cCommand_ReadCameraFirmwareVersion>();
    case 5:
      return std::make_shared<cCommand_RegRead>(static_cast<uint8_t>(choice));
    case 6:
      return std::make_shared<cCommand_CameraID>();
    default:
      return std::make_shared<cCommand_StorageReadChunk>(choice * 16, choice);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once: a network camera holds large frame buffers.
  static cReplyUsbCamera usbCamera;
  static cReplyNetworkCamera networkCamera;
  cReplyUsbCamera* const usb = &usbCamera;
  cReplyNetworkCamera* const network = &networkCamera;
  usb->CommandQueue().Drain();
  network->CommandQueue().Drain();
  if (size == 0) {
    return 0;
  }

  size_t at = 1;
  const size_t awaited = data[0] & 7;
  for (size_t i = 0; i < awaited && at < size; ++i, ++at) {
    for (cCameraDevice* camera :
         {static_cast<cCameraDevice*>(usb), static_cast<cCameraDevice*>(network)}) {
      std::shared_ptr<cCameraCommand> command = AwaitedCommand(data[at]);
      command->SetCamera(camera);
      (camera == usb ? usb->CommandQueue() : network->CommandQueue()).AwaitReply(command);
    }
  }
  while (at < size) {
    const size_t wanted = data[at++];
    const size_t length = wanted < size - at ? wanted : size - at;
    // An exact-size copy, so that any read past the end is caught.
    const std::vector<uint8_t> transfer(data + at, data + at + length);
    at += length;
    const uint8_t* bytes = transfer.empty() ? nullptr : transfer.data();
    usb->OnControlReceived(bytes, static_cast<int32_t>(length));
    network->OnDataReceived(bytes, static_cast<int32_t>(length));
  }
  return 0;
}
