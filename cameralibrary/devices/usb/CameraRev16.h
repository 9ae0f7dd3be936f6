#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cameralibrary/devices/usb/CameraRev7.h"
#include "cameralibrary/services/storage/DeviceDataStorage.h"

namespace CameraLibrary {

class CameraRev16Child;
class cCameraRegistry;
class cInputManager;
class CameraRev39;

// The multi-imager units: one USB connection carries the frames of three
// (revision 16) or two (revision 17) 640 x 480 imagers and an I/O
// sub-device. The parent is imager 0 and does every device write of the
// unit: its children (imagers 1 and 2) write through it, addressed to their
// imager by two-wire address, register or bit field of a shared register.
// The parent also drives the illumination for all imagers.
//
// Three command threads (the parent's and each child's) write through the
// one command pipe. Every write takes the unit's write lock, and a group of
// writes that must reach the device together (an imager write inside its
// access window, a blocking-mask chunk) holds it for the whole group.
//
// The unit is one lifetime. The parent owns its children and the I/O
// object; they hold it weakly, so that whatever they do through it finds it
// whole or not at all. When the parent is lost or shut down its members
// leave with it: each reaches state 7 and is handed to the manager to be
// retired.
class CameraRev16 : public CameraRev12 {
 public:
  CameraRev16();

  virtual bool IsThreeImagerUnit() const { return true; }

  // Builds a unit on one input (a three-imager revision 16 or a two-imager
  // revision 17): the parent, its children and the I/O sub-device, each
  // handed to the registry and attached; the parent is returned.
  static std::shared_ptr<Camera> BuildUnit(bool threeImagers, cCameraRegistry& registry,
                                           cInputManager& inputManager, cInputBase& input);

  // Keeps the unit's other objects; the factory links them once all exist.
  void Link(std::shared_ptr<CameraRev16Child> first, std::shared_ptr<CameraRev16Child> second,
            std::shared_ptr<CameraRev39> io);
  std::shared_ptr<CameraRev16Child> Child(int index) const;
  std::shared_ptr<CameraRev39> IO() const;

  // ---- what the children ask of their parent
  // Bank-16 register reg: only the bits of mask take value.
  void WriteMaskedRegister(int reg, int value, int mask);
  // Writes a 16-bit imager register of imager index inside the access
  // window, as one group.
  void WriteImagerGroup(int index, int reg, int value);
  void WriteUnitRegister(int reg, int bank, int value);
  // Per-imager settings kept by the parent; each ends in an illumination
  // update.
  void SetImagerExposure(int index, int value);
  void SetImagerIntensity(int index, int value);
  void SetImagerVideoMode(int index, int mode);
  void SetImagerStarted(int index, bool started);
  void SetImagerGrayscaleDecimation(int index, int value);
  void SetImagerThreshold(int index, int value);
  void SetImagerBlockingControl(int index, int value);
  void SetImagerBlockingChunk(int index, int32_t chunk, int32_t bits);
  void SetImagerIRFilter(int index, bool on);
  int ImagerExposure(int index) const { return mExposures[Clamp(index)].load(); }
  int ImagerVideoMode(int index) const { return mModes[Clamp(index)].load(); }
  // Frame counter rule of MJPEG mode shared by the imagers.
  bool CheckImagerFrameTiming(int index, int counterByte, uint32_t lastCounter, bool started);
  // Recomputes and sends the illumination drive of all imagers.
  void UpdateIllumination();

  // ---- limits and characteristics
  bool IsMultiImager() const override { return true; }
  bool IsVideoTypeSupported(int mode) const override;
  int NativeFrameRate() const override { return 120; }
  int MaximumFrameRate() const override { return 100; }
  int ImagerIndex() const override { return 0; }
  bool SetParameter(const std::string& /*name*/, float /*value*/) override { return false; }
  bool IsCommandQueueEmpty() const override { return true; }
  int StorageCapacity() const override { return 5628; }

  // ---- files in the unit's store (a calibration, for example)
  void StorageReadChunk(int32_t address, int32_t length) override;
  bool StorageWriteChunk(int32_t address, const uint8_t* data, int32_t length) override;
  bool ReadStorageFile(const std::string& name, Core::cSerializer& target) override;
  int ReadStorageFileToBuffer(const std::string& name, uint8_t* buffer, int32_t capacity) override;
  bool WriteStorageFile(const std::string& name, const Core::cSerializer& source) override;
  bool WriteStorageFileFromBuffer(const std::string& name, const uint8_t* data,
                                  int32_t length) override;
  bool CheckFrameTiming(int counterByte) override;

  // ---- settings
  void Start() override;
  void Stop(bool flag) override;
  void ApplyVideoType(int mode) override;
  void ApplyGrayscaleDecimation(int value) override;
  void ApplyThreshold(int value) override;
  void ApplyExposure(int value) override;
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  void ImagerSetup() override;
  void InitializeImager() override;
  void SetFullImagerWindow() override;
  void ApplyFrameDecimation(int value) override;
  void ApplyIRFilter(bool on) override;
  void SetIlluminationLevel(int percent) override;
  void ApplyContinuousIR(bool on) override;
  void ApplyFrameRate(int /*rate*/) override {}
  void ApplyShutterDelay(int /*value*/) override {}
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;
  void ApplyBlockingMaskChunk(int32_t index, int32_t bits) override;
  void ApplySyncSettings(const CameraLibrary::SyncSettings& settings,
                         const CameraLibrary::SyncSettings& previous) override;
  int SendControlData(const uint8_t* data, int32_t length) override;

  // Takes the members with it: they stop receiving their pipes and leave.
  void Shutdown() override;

  // ---- the dialogue
  void OnInputLost() override;
  void IdentifyModel() override;
  void InitializeSettings() override;
  void LoadFPGA() override;

  // Blocking-mask control register of each imager (the next register holds
  // the chunk's data word).
  static int BlockingRegister(int index);
  static int ThresholdRegister(int index);
  static int Field(int index);
  static int FieldShift(int index);
  static uint8_t ImagerAddress(int index);

 protected:
  const char* ModelName() const override;
  sFPGAImageKey FPGAImageKey() const override { return {16, 0}; }
  const char* BitstreamFileName() const override { return "camerarev16.bit"; }
  int FPGAChunkBytes() const override { return 60; }
  int OpenMode() const override { return 0; }
  void FinishFPGAUpload() override { cUsbCamera::FinishFPGAUpload(); }

 private:
  static int Clamp(int index) { return index < 0 ? 0 : (index > 2 ? 2 : index); }
  void ApplyModeGoggles(const CameraLibrary::SyncSettings& settings);
  // Every member leaves the unit (state 7, handed to the manager).
  void MembersLeave();

  mutable std::mutex mMembersLock;
  std::shared_ptr<CameraRev16Child> mChild1;
  std::shared_ptr<CameraRev16Child> mChild2;
  std::shared_ptr<CameraRev39> mIO;

  // Held across each write and each group of writes that must not be split.
  std::recursive_mutex mWriteLock;
  std::mutex mIlluminationLock;

  std::array<std::atomic<int>, 3> mExposures{};
  std::array<std::atomic<int>, 3> mIntensities{};
  std::array<std::atomic<int>, 3> mModes{};
  std::array<std::atomic<int>, 3> mThresholds{};
  std::array<std::atomic<bool>, 3> mStartedFlags{};
  std::array<std::atomic<int>, 3> mDeliveredCounters{};
  // Last values sent (-1: never), under mIlluminationLock.
  std::array<int, 3> mSentExposure{-1, -1, -1};
  int mSentHigh = -1;
  int mSentLow = -1;
  bool mSentOn = false;
  bool mSentC1 = false;
  bool mSentContinuous = false;

  // The unit's store, read and written in chunks through this camera.
  cDeviceDataStorageUSB mStorage{*this};
};

// The two-imager unit: imagers 0 and 2.
class CameraRev17 : public CameraRev16 {
 public:
  CameraRev17() = default;
  bool IsThreeImagerUnit() const override { return false; }
};

// Imager 1 or 2 of a multi-imager unit. It receives the frames of its own
// data pipe and sends nothing itself: every setting goes through its
// parent, which it holds weakly: once the unit is gone, settings only
// change what the child stores.
class CameraRev16Child : public CameraRev12 {
 public:
  CameraRev16Child() = default;

  // Joins the unit's input as the listener of its imager's pipe.
  void AttachToUnit(cInputBase* input, int index, const std::string& name);
  void SetParent(const std::shared_ptr<CameraRev16>& parent);
  // The parent while the unit lives; null after.
  std::shared_ptr<CameraRev16> Parent() const;
  // Takes the unit's serial and display name once the parent knows them.
  void TakeUnitIdentity(uint32_t parentSerial, const std::string& modelName);
  // Leaves with the unit: state 7, and the manager retires it. The input is
  // the parent's, so the camera's own loss would not reach the manager.
  void LeaveWithUnit();

  bool IsMultiImager() const override { return true; }
  bool IsFilterSwitchAvailable() const override { return false; }
  bool IsVideoTypeSupported(int mode) const override;
  int NativeFrameRate() const override { return 120; }
  int MaximumFrameRate() const override { return 100; }
  int ImagerIndex() const override { return mIndex.load(); }
  bool SetParameter(const std::string& /*name*/, float /*value*/) override { return false; }
  bool CheckFrameTiming(int counterByte) override;

  void Start() override;
  void Stop(bool flag) override;
  void ApplyVideoType(int mode) override;
  void ApplyGrayscaleDecimation(int value) override;
  void ApplyThreshold(int value) override;
  void ApplyExposure(int value) override;
  void ApplyIntensity(int value) override;
  void IlluminationOff() override;
  void ImagerSetup() override;
  void InitializeImager() override {}
  void ApplyFrameDecimation(int value) override;
  void ApplyIRFilter(bool on) override;
  void SetIlluminationLevel(int percent) override;
  void ApplyContinuousIR(bool on) override;
  void SetContinuousIR(bool on) override;
  void ApplyFrameRate(int /*rate*/) override {}
  void ApplyShutterDelay(int /*value*/) override {}
  void ApplyHighPowerMode(bool /*on*/) override {}
  void ClearBlockingMask() override;
  void EnableBlockingMask() override;
  void DisableBlockingMask() override;
  void ApplyBlockingMaskChunk(int32_t index, int32_t bits) override;
  void ApplySyncSettings(const CameraLibrary::SyncSettings& /*settings*/,
                         const CameraLibrary::SyncSettings& /*previous*/) override {}
  // Writes not routed through the parent are dropped.
  int SendControlData(const uint8_t* /*data*/, int32_t /*length*/) override { return 0; }
  void InitializeSettings() override;

 private:
  mutable std::mutex mParentLock;
  std::weak_ptr<CameraRev16> mParent;
  std::atomic<int> mIndex{1};
};

// The I/O sub-device of a multi-imager unit: a sync device that shares its
// parent's state (7 once it has left the unit or the parent is gone). It
// holds the parent weakly, as the children do.
class CameraRev39 : public cCameraDevice {
 public:
  CameraRev39() = default;

  void AttachToUnit(const std::shared_ptr<CameraRev16>& parent, int index);
  // Leaves with the unit, as a child does.
  void LeaveWithUnit();
  void TakeUnitIdentity(uint32_t parentSerial);

  int State() const override;
  bool HasNoTransport() const override { return mNoTransport.load(); }
  bool IsCamera() const override { return false; }
  bool IsMultiImager() const override { return true; }
  bool IsSyncDevice() const override { return true; }
  int ImagerIndex() const override { return mIndex.load(); }
  void IdentifyModel() override;
  void InitializeSettings() override;

 private:
  std::shared_ptr<CameraRev16> Parent() const;

  mutable std::mutex mParentLock;
  std::weak_ptr<CameraRev16> mParent;
  std::atomic<int> mIndex{3};
  std::atomic<bool> mNoTransport{true};
};

}  // namespace CameraLibrary
