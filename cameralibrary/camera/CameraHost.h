#pragma once

#include "cameralibrary/platform/Internal.h"

#include <string>

#include "cameralibrary/camera/SyncSettings.h"

namespace CameraLibrary {

class Camera;
class cClock;

// What a camera asks of the manager that holds it: the clock that stamps
// its frames, the notices of its state, and the settings that the cameras
// and sync devices of one system share. The camera manager is the host of
// the cameras it builds; a camera without a host (as tests make them) runs
// on its own.
class cCameraHost {
 public:
  virtual const cClock& Clock() const = 0;

  // ---- state
  virtual void CameraInitialized(Camera& camera) = 0;
  virtual void CameraDisconnected(Camera& camera) = 0;
  virtual void SyncDeviceLost(Camera& camera) = 0;
  // Tells the application of a device notice (firmware refusals and the like).
  virtual void DeviceNotice(int code, int value, const std::string& serial) = 0;

  // ---- what the system's devices share
  virtual SyncSettings CurrentSyncSettings() const = 0;
  virtual void SetSyncSettings(const SyncSettings& settings) = 0;
  virtual void ShareExposure() = 0;
  // The exposure the sync devices are given: the most common one among the
  // cameras; 0 when there is none.
  virtual int ConsensusExposure() const = 0;
  // The largest frame rate the cameras asked the sync devices for.
  virtual int SyncRate() = 0;
  virtual void ShareFrameRate(Camera& camera, bool force) = 0;
  virtual void RequestSyncRate(Camera& camera, int rate) = 0;
  virtual void WithdrawSyncRate(Camera& camera) = 0;

  // ---- what is connected, and the settings the host was started with
  virtual bool IsUSBSyncDeviceConnected() const = 0;
  virtual bool IsMultiImagerConnected() const = 0;
  virtual bool IsModel21Connected() const = 0;
  virtual bool FirmwareOverride() const = 0;
  virtual bool AllowsUnsupportedDevices() const = 0;

 protected:
  ~cCameraHost() = default;
};

}  // namespace CameraLibrary
