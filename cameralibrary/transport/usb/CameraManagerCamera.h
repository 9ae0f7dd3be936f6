#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cameralibrary/transport/usb/UsbIoThread.h"

namespace CameraLibrary {

class cUSBCameraManager;

// The connection record of one USB device: configures the device, gives
// each of its pipes a role (command out, control in, up to three data in),
// runs the readers that deliver its transfers to the record's listener (its
// input), sends commands, and tears the connection down. The data readers
// deliver a packet longer than their reads whole, joined from the reads it
// fills and continues in.
//
// Pipe roles by the number of pipes the configured interface has:
//   2:      command pipe 0, control pipe 1
//   3 or 4: command pipe 0, control pipe 1, data 1 pipe 2
//   5:      command pipe 0, control pipe 1, data 1 pipe 3, data 2 pipe 2,
//           data 3 pipe 4
//
// The pipes are held through shared references taken under a lock, so a
// record may be closed on one thread (a removal on the notifier's thread,
// the camera's shutdown on another) while a command is being sent on a
// third: the send finishes on the pipe it took, and the pipe goes when it
// returns. Closing is idempotent.
class cCameraManagerCamera {
 public:
  cCameraManagerCamera(cUSBCameraManager& manager, cUsbDriver& driver, int32_t id,
                       const std::string& path);
  ~cCameraManagerCamera();
  cCameraManagerCamera(const cCameraManagerCamera&) = delete;
  cCameraManagerCamera& operator=(const cCameraManagerCamera&) = delete;

  int32_t Id() const { return mId; }
  const std::string& Path() const { return mPath; }
  cUsbDriver& Driver() const { return mDriver; }

  // The input that hears of data and errors. Clearing it waits for a
  // removal report under way (ReportLost).
  void SetListener(cUSBListener* listener);
  bool HasInput() const { return mHasInput.load(); }
  void SetHasInput() { mHasInput.store(true); }

  // Configures the device, binds the command and control pipes, starts the
  // control reader and, unless defer is set, opens the data streams. Every
  // failure reaches the listener as OnPipeError.
  void OpenRecord(bool defer);
  // Binds and starts the data readers; only the first call does anything.
  void OpenDataStreams(bool large);
  // Stops and deletes every pipe and leaves the manager's record list.
  // Never call it on one of the record's reader threads.
  void CloseRecord();
  // Closes every pipe's instance; the readers' workers idle (paused) until
  // they are stopped.
  void ReleaseHandles();
  bool StopFirstDataReader();
  bool RestartFirstDataReader();
  // Writes one command (1 s time limit). Returns length when the device
  // took it, 0 when it did not (no writer, or a failed write). A failed
  // write resets the command endpoint and reports a pipe error.
  int32_t SendToDevice(const uint8_t* data, int32_t length);
  void PauseDataReaders();
  // The device is gone: the listener hears OnPipeError (once per input).
  void ReportLost();

  // The command pipe's endpoint address.
  int32_t CommandEndpoint() const { return mCommandEndpoint.load(); }
  // Routing of deliveries: the pipe ids (endpoint addresses) of the readers.
  int32_t ControlEndpoint() const { return mControlEndpoint.load(); }
  int32_t Data2Endpoint() const { return mData2Endpoint.load(); }
  int32_t Data3Endpoint() const { return mData3Endpoint.load(); }
  bool FivePipeLayout() const { return mFivePipeLayout.load(); }
  // Whether the caller is one of the record's reader threads.
  bool IsReaderThread() const;

 private:
  struct sPipes {
    std::shared_ptr<cUsbIoWriter> Writer;
    std::shared_ptr<cCameraUSBIOReader> Control;
    std::shared_ptr<cCameraUSBIOReader> Data[3];
  };
  sPipes Pipes() const;
  void ReportPipeError();
  bool AssignEndpoints(CUsbIo& scratch);

  cUSBCameraManager& mManager;
  cUsbDriver& mDriver;
  const int32_t mId;
  const std::string mPath;

  std::atomic<cUSBListener*> mListener{nullptr};
  std::mutex mListenerLock;  // held while ReportLost calls the listener
  std::atomic<bool> mHasInput{false};
  std::atomic<bool> mDataStreamsOpened{false};
  std::atomic<bool> mFivePipeLayout{false};
  std::atomic<int32_t> mCommandEndpoint{0};
  std::atomic<int32_t> mControlEndpoint{0};
  std::atomic<int32_t> mData1Endpoint{0};
  std::atomic<int32_t> mData2Endpoint{0};
  std::atomic<int32_t> mData3Endpoint{0};

  mutable std::mutex mPipesLock;  // mPipes and mClosed
  sPipes mPipes;
  bool mClosed = false;
  std::mutex mCloseLock;  // one open or close at a time
};

}  // namespace CameraLibrary
