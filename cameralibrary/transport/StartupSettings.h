#pragma once

#include <cstdint>
#include <memory>

namespace CameraLibrary {

class cUsbDriver;

// Library start-up settings, read by the camera manager when it is built.
struct cCameraLibraryStartupSettings {
  // 0: the manager does not use USB at all; 2: USB discovery adds the
  // devices it finds.
  int32_t UsbDeviceFilter = 2;
  // Cameras copy whether it is non-zero; network cameras send it on.
  int32_t CameraOptionValue = 1;
  // Set by the manager when "camerarev15.bit" is present; set before the
  // manager starts, it forces the override.
  uint8_t FirmwareOverride = 0;
  uint8_t NetworkEnabled = 1;
  uint8_t EthernetOptionA = 0;
  // IR-filter commands are sent to devices only when set.
  uint8_t IRFilterCommands = 1;
  uint8_t AllowUnsupportedDevices = 0;
  // Without an application listener, network devices are taken only when 0.
  uint8_t RefuseNetworkConnections = 0;
  // Network devices in use at most per network adapter; a device announced
  // beyond it is refused (and logged) until one of them goes.
  int32_t MaxEthernetInputsPerAdapter = 64;
  // The driver USB devices are reached through; none: libusb. Tools and
  // tests set a simulated driver here before the camera manager is made.
  std::shared_ptr<cUsbDriver> UsbDriver;

  // The process-wide settings, made on first use.
  static cCameraLibraryStartupSettings& Instance();
};

}  // namespace CameraLibrary
