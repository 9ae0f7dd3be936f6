#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/usb/CameraManagerCamera.h"
#include "cameralibrary/transport/usb/TransferObserver.h"

namespace CameraLibrary {

// The input of one USB device: its camera's connection through the
// device's record. Transfers of the control pipe reach the camera as
// control data, those of the data pipes as data (or, on a hub, the child
// unit's listener for its pipe). The first pipe error tells the camera the
// connection is lost; later ones are silent.
class cInputUSB final : public cInputBase, public cUSBListener {
 public:
  explicit cInputUSB(std::shared_ptr<cCameraManagerCamera> record);
  // Closes the record; never runs on one of its reader threads.
  ~cInputUSB() override;

  cCameraManagerCamera& Record() const { return *mRecord; }
  bool IsLost() const { return mLost.load(); }
  bool IsClosed() const { return mClosed.load(); }

  // ---- cInputBase
  int32_t Open() override;
  // On one of the input's own reader threads (a camera closing from a
  // delivery), it only pauses the readers: the record closes when the
  // input is destroyed, on another thread.
  void Close() override;
  int32_t SendCommand(const uint8_t* data, int32_t length) override;
  int32_t SendDatagram(const uint8_t* /*data*/, int32_t /*length*/) override { return 0; }
  bool IsPlayback() const override { return false; }
  void ReleaseDevice() override;
  bool StopDataReader() override;
  bool RestartDataReader() override;
  void SetOpenMode(int32_t mode) override;
  void OpenDataPipes(bool large) override;
  void SetChildListener(int32_t which, cInputListener* listener) override;
  int32_t TransportType() const override { return kTransportUSB; }
  std::string Location() const override { return mPath; }
  void StopReading() override;
  void ReportLost() override;
  bool IsInputThread() const override;
  // What the device is plugged into: 1 behind one of our hubs, 2 behind a
  // newer one of them; -1 (the camera keeps what it has) behind anything
  // else or when it cannot be told.
  int32_t UpstreamHubKind() const override;

  // Every transfer from now on is shown to observer (none: nothing is).
  void SetTransferObserver(std::shared_ptr<cTransferObserver> observer);

  // ---- cUSBListener
  void OnPipeData(int32_t pipeId, const uint8_t* data, uint32_t length) override;
  void OnPipeError() override;
  void OnHostControllerFault() override;

 private:
  std::shared_ptr<cCameraManagerCamera> mRecord;
  const std::string mPath;
  std::atomic<bool> mLost{false};
  std::atomic<bool> mClosed{false};
  std::atomic<uint8_t> mDeferDataStreams{0};
  std::mutex mErrorLock;
  std::mutex mDataLock;
  std::atomic<cInputListener*> mChild1{nullptr};
  std::atomic<cInputListener*> mChild2{nullptr};
  std::mutex mObserverLock;
  std::shared_ptr<cTransferObserver> mObserver;

  void Observe(sObservedTransfer::eDirection direction, int32_t endpoint, const uint8_t* data,
               int32_t length);
};

}  // namespace CameraLibrary
