/*
 * Manages one USB device's connection. OpenRecord configures the device through a temporary
 * handle, maps its endpoints to roles and starts the control reader. OpenDataStreams then binds
 * and starts up to three data readers. SendToDevice writes commands, and CloseRecord or
 * ReleaseHandles take the connection down. Pipe objects live in mPipes under mPipesLock and are
 * handed out by Pipes() as copied shared references, so a concurrent close empties the record's
 * set while each caller keeps using its own. mCloseLock serializes opening against closing, and
 * after a close, mClosed or a null writer makes later opens return early.
 */
#include "cameralibrary/transport/usb/CameraManagerCamera.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "cameralibrary/transport/usb/USBCameraManager.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {

namespace {

using namespace std::chrono_literals;

// Number of transfers each reader keeps queued; passed to CreateBuffers along with the reader's
// buffer size.
constexpr uint32_t kTransfersPerReader = 4;
// Passed to every StartWorker call, for the control reader and for each data reader alike.
constexpr int32_t kReaderErrorBudget = 3;
// Per-read buffer sizes. The control reader uses 16384 bytes. Data readers use 32768 when opened
// small; otherwise they use 819200, or 1311232 for the product that PathNamesProduct matches in
// OpenDataStreams.
constexpr uint32_t kControlCapacity = 16384;
constexpr uint32_t kLargeDataCapacity = 819200;
constexpr uint32_t kLargerDataCapacity = 1311232;
constexpr uint32_t kSmallDataCapacity = 32768;
// A data packet longer than a read continues in the next reads, which the
// data readers join (a full-sensor grayscale frame of revision 27 spans two
// large reads). A packet may span at most this many reads: one longer is a
// device that does not end its packets, and is dropped.
constexpr uint32_t kMaxReadsPerDataPacket = 4;
// Passed as the time limit to WriteWithTimeout for each command.
constexpr uint32_t kSendTimeLimitMs = 1000;
constexpr uint32_t kMaximumTransferSize = 4096;
// Readers are paused this long before their handles close, so a delivery
// under way finishes first.
constexpr auto kPauseBeforeClosing = 50ms;

// Configuration 0 with one interface: interface 0, alternate setting 0.
uint32_t SelectConfiguration(CUsbIo& device) {
  const std::vector<uint8_t> record = SelectConfigurationRecord(kMaximumTransferSize);
  // Returns the driver's status, which OpenRecord compares with kUsbOk and
  // kUsbStatusAlreadyConfigured.
  return device.Request(kRequestSelectConfiguration, record.data(),
                        static_cast<uint32_t>(record.size()), nullptr, 0);
}

}  // namespace

cCameraManagerCamera::cCameraManagerCamera(cUSBCameraManager& manager, cUsbDriver& driver,
                                           int32_t id, const std::string& path)
    : mManager(manager), mDriver(driver), mId(id), mPath(path.substr(0, 255)) {
  mPipes.Writer = std::make_shared<cUsbIoWriter>(driver);
  mPipes.Control = std::make_shared<cCameraUSBIOReader>(driver);
  mPipes.Data[0] = std::make_shared<cCameraUSBIOReader>(driver);
}

cCameraManagerCamera::~cCameraManagerCamera() {
  // Closing is idempotent, so a record its input has already closed does no further work here.
  CloseRecord();
}

void cCameraManagerCamera::SetListener(cUSBListener* listener) {
  // Taking mListenerLock makes clearing the listener wait until a ReportLost call under way has
  // returned.
  std::lock_guard<std::mutex> lock(mListenerLock);
  mListener.store(listener);
}

cCameraManagerCamera::sPipes cCameraManagerCamera::Pipes() const {
  // The caller works on this copy, which keeps each pipe alive even if CloseRecord empties mPipes
  // meanwhile.
  std::lock_guard<std::mutex> lock(mPipesLock);
  return mPipes;
}

void cCameraManagerCamera::ReportPipeError() {
  // Reads the listener without mListenerLock, so ReportLost can call it while already holding that
  // lock.
  cUSBListener* listener = mListener.load();
  if (listener != nullptr) {
    listener->OnPipeError();
  }
}

void cCameraManagerCamera::ReportLost() {
  std::lock_guard<std::mutex> lock(mListenerLock);
  ReportPipeError();
}

bool cCameraManagerCamera::IsReaderThread() const {
  // True when the calling thread is the worker of the control reader or of any existing data
  // reader; cInputUSB::Close uses this to avoid calling CloseRecord on those threads.
  const sPipes pipes = Pipes();
  if (pipes.Control && pipes.Control->IsWorkerThread()) {
    return true;
  }
  for (const auto& reader : pipes.Data) {
    if (reader && reader->IsWorkerThread()) {
      return true;
    }
  }
  return false;
}

// Maps endpoints by count. With five endpoints a to e: command a, control b, data 1 d, data 2 c,
// data 3 e. With three or four, data 1 is the third and a fourth is ignored. Fewer than two leaves
// command and control as they were, yet the function still returns true.
bool cCameraManagerCamera::AssignEndpoints(CUsbIo& scratch) {
  uint8_t record[kActiveConfigurationBytes] = {};
  if (scratch.Request(kRequestActiveConfiguration, nullptr, 0, record, sizeof(record)) != kUsbOk) {
    return false;
  }
  const std::vector<uint8_t> endpoints = ActiveConfigurationEndpoints(record, sizeof(record));
  const size_t pipes = endpoints.size();
  // Data 2 and 3 are reset on every call, so only a layout of five or more endpoints leaves them
  // nonzero; OpenDataStreams skips zero endpoints.
  mData2Endpoint.store(0);
  mData3Endpoint.store(0);
  if (pipes >= 2) {
    mCommandEndpoint.store(endpoints[0]);
    mControlEndpoint.store(endpoints[1]);
  }
  if (pipes == 3 || pipes == 4) {
    mData1Endpoint.store(endpoints[2]);
  } else if (pipes >= 5) {
    // Five pipes (or more, of which the first five are used).
    mData1Endpoint.store(endpoints[3]);
    mData2Endpoint.store(endpoints[2]);
    mData3Endpoint.store(endpoints[4]);
    mFivePipeLayout.store(true);
  }
  return true;
}

// All device work runs under mCloseLock, but the failure report is made after the lock is
// released, so the listener's reaction does not run under it.
void cCameraManagerCamera::OpenRecord(bool defer) {
  bool failed = false;
  {
    std::lock_guard<std::mutex> close(mCloseLock);
    const sPipes pipes = Pipes();
    // After CloseRecord, mPipes is empty, so a null writer means the record is closed.
    if (!pipes.Writer) {
      return;  // closed
    }
    CUsbIo scratch(mDriver);
    failed = !mManager.OpenByPath(mPath, scratch);
    if (!failed) {
      uint32_t status = SelectConfiguration(scratch);
      // A device that is already configured is reset and selected once more; a second
      // already-configured answer is accepted as success.
      if (status == kUsbStatusAlreadyConfigured) {
        scratch.Request(kRequestResetDevice, nullptr, 0, nullptr, 0);
        status = SelectConfiguration(scratch);
        if (status == kUsbStatusAlreadyConfigured) {
          status = kUsbOk;
        }
      }
      failed = status != kUsbOk || !AssignEndpoints(scratch);
    }
    if (!failed) {
      // The control reader gets its endpoint and listener before it is bound.
      pipes.Control->SetTarget(mControlEndpoint.load(), mListener.load());
      failed = !mManager.BindByPath(mPath, static_cast<uint8_t>(mCommandEndpoint.load()),
                                    *pipes.Writer) ||
               !mManager.BindByPath(mPath, static_cast<uint8_t>(mControlEndpoint.load()),
                                    *pipes.Control);
    }
    if (!failed) {
      // On success the temporary handle is closed. If buffers or the worker cannot be set up, the
      // configuration is undone through that handle and the open fails.
      if (pipes.Control->CreateBuffers(kControlCapacity, kTransfersPerReader) &&
          pipes.Control->StartWorker(kReaderErrorBudget)) {
        scratch.CloseDevice();
      } else {
        scratch.Request(kRequestUndoConfiguration, nullptr, 0, nullptr, 0);
        failed = true;
      }
    }
  }
  if (failed) {
    ReportPipeError();
    return;
  }
  // With defer set, the data streams wait for an explicit OpenDataStreams call, such as the one
  // from cInputUSB::OpenDataPipes.
  if (!defer) {
    OpenDataStreams(true);  // reports its own failures
  }
}

void cCameraManagerCamera::OpenDataStreams(bool large) {
  // The flag is set before any work, so every later call returns at once, even if the first call
  // failed or found the record closed.
  if (mDataStreamsOpened.exchange(true)) {
    return;
  }
  bool failed = false;
  {
    std::lock_guard<std::mutex> close(mCloseLock);
    sPipes pipes;
    {
      std::lock_guard<std::mutex> lock(mPipesLock);
      // Checked under mPipesLock, so no reader is created after CloseRecord has taken its copy of
      // the pipes.
      if (mClosed) {
        return;
      }
      // Readers for the second and third data pipes exist only where the
      // device has them.
      if (mData2Endpoint.load() != 0 && !mPipes.Data[1]) {
        mPipes.Data[1] = std::make_shared<cCameraUSBIOReader>(mDriver);
      }
      if (mData3Endpoint.load() != 0 && !mPipes.Data[2]) {
        mPipes.Data[2] = std::make_shared<cCameraUSBIOReader>(mDriver);
      }
      pipes = mPipes;
    }
    CUsbIo scratch(mDriver);
    failed = !mManager.OpenByPath(mPath, scratch);
    // Slot i serves data endpoint i+1. A zero endpoint or a missing reader skips the slot, and the
    // first failed bind ends the loop.
    const int32_t endpoints[3] = {mData1Endpoint.load(), mData2Endpoint.load(),
                                  mData3Endpoint.load()};
    bool bound[3] = {false, false, false};
    for (int i = 0; i < 3 && !failed; ++i) {
      if (endpoints[i] == 0 || !pipes.Data[i]) {
        continue;
      }
      pipes.Data[i]->SetTarget(endpoints[i], mListener.load());
      failed = !mManager.BindByPath(mPath, static_cast<uint8_t>(endpoints[i]), *pipes.Data[i]);
      bound[i] = !failed;
    }
    // Each read holds capacity bytes and a joined packet may span four reads: 819200 × 4 = 3276800
    // bytes when large, and 32768 × 4 = 131072 when small.
    uint32_t capacity = kSmallDataCapacity;
    if (large) {
      capacity = PathNamesProduct(mPath, kPrimaryVendorId, kProductLargeTransfers)
                     ? kLargerDataCapacity
                     : kLargeDataCapacity;
    }
    // Only readers whose bind succeeded get buffers and a worker; the loop stops at the first
    // failure.
    for (int i = 0; i < 3 && !failed; ++i) {
      if (!bound[i]) {
        continue;
      }
      pipes.Data[i]->JoinContinuedTransfers(capacity * kMaxReadsPerDataPacket);
      failed = !pipes.Data[i]->CreateBuffers(capacity, kTransfersPerReader) ||
               !pipes.Data[i]->StartWorker(kReaderErrorBudget);
    }
    // The temporary handle is closed explicitly only when everything succeeded.
    if (!failed) {
      scratch.CloseDevice();
    }
  }
  if (failed) {
    ReportPipeError();
  }
}

void cCameraManagerCamera::CloseRecord() {
  // mClosed is set once under mPipesLock, so a repeat call returns at once, and the rest of the
  // work runs on the copy taken then. Order: pause the data readers, wait kPauseBeforeClosing,
  // close the writer, then stop and close the control reader and each data reader.
  std::lock_guard<std::mutex> close(mCloseLock);
  sPipes pipes;
  {
    std::lock_guard<std::mutex> lock(mPipesLock);
    if (mClosed) {
      return;
    }
    mClosed = true;
    pipes = mPipes;
  }
  PauseDataReaders();
  std::this_thread::sleep_for(kPauseBeforeClosing);
  if (pipes.Writer) {
    pipes.Writer->CloseDevice();
  }
  if (pipes.Control) {
    pipes.Control->StopWorker();
    pipes.Control->CloseDevice();
  }
  for (const auto& reader : pipes.Data) {
    if (reader) {
      reader->StopWorker();
      reader->CloseDevice();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mPipesLock);
    // Emptying the record's set makes Pipes() hand out null references, so SendToDevice returns 0
    // from now on.
    mPipes = sPipes{};
  }
  // A send under way keeps its writer until it returns; the rest go here.
  pipes = sPipes{};
  // Leaves the manager's record list last, after every pipe has been closed.
  mManager.RemoveRecord(this);
}

void cCameraManagerCamera::ReleaseHandles() {
  // First checks that the device can still be opened by path; if it cannot, a pipe error is
  // reported and nothing is closed. Unlike CloseRecord, this stops no worker and keeps mPipes, so
  // the workers stay paused over closed handles.
  CUsbIo scratch(mDriver);
  if (!mManager.OpenByPath(mPath, scratch)) {
    ReportPipeError();
    return;
  }
  const sPipes pipes = Pipes();
  PauseDataReaders();
  std::this_thread::sleep_for(kPauseBeforeClosing);
  if (pipes.Writer) {
    pipes.Writer->CloseDevice();
  }
  if (pipes.Control) {
    pipes.Control->SetRunning(false);
    pipes.Control->CloseDevice();
  }
  for (const auto& reader : pipes.Data) {
    if (reader) {
      reader->CloseDevice();
    }
  }
}

bool cCameraManagerCamera::StopFirstDataReader() {
  const sPipes pipes = Pipes();
  if (!pipes.Data[0]) {
    return false;
  }
  // Transfers are aborted before the worker is stopped. Returns false when there is no first data
  // reader, otherwise StopWorker's result.
  pipes.Data[0]->AbortTransfers();
  return pipes.Data[0]->StopWorker();
}

bool cCameraManagerCamera::RestartFirstDataReader() {
  const sPipes pipes = Pipes();
  if (!pipes.Data[0]) {
    return false;
  }
  // The endpoint is reset before the worker restarts, with the same error budget used at open.
  pipes.Data[0]->ResetEndpoint();
  return pipes.Data[0]->StartWorker(kReaderErrorBudget);
}

int32_t cCameraManagerCamera::SendToDevice(const uint8_t* data, int32_t length) {
  const std::shared_ptr<cUsbIoWriter> writer = Pipes().Writer;
  // A null writer (closed record), null data or a nonpositive length returns 0 without any report.
  if (!writer || data == nullptr || length <= 0) {
    return 0;
  }
  uint32_t written = static_cast<uint32_t>(length);
  // length is positive here, so the cast keeps its value. Success returns the requested length,
  // not a count from the driver.
  if (writer->WriteWithTimeout(data, written, kSendTimeLimitMs) == kUsbOk) {
    return length;
  }
  // The device did not take the command: the caller sees nothing sent, so a
  // command that awaits a reply is never counted as received. The writer is
  // the local reference taken above, and the report is the last use of the
  // record, which the listener (the input) keeps alive while it sends.
  writer->ResetEndpoint();
  ReportPipeError();
  return 0;
}

void cCameraManagerCamera::PauseDataReaders() {
  // Only the data readers are paused; the control reader keeps running.
  const sPipes pipes = Pipes();
  for (const auto& reader : pipes.Data) {
    if (reader) {
      reader->SetRunning(false);
    }
  }
}

}  // namespace CameraLibrary
