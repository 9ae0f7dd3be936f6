#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/transport/usb/UsbDriver.h"

namespace CameraLibrary {

// The present devices of one interface class, as one scan saw them.
struct cUsbDeviceSet {
  int InterfaceClass = 0;
  std::vector<std::string> Paths;
};

// Driver request codes and the sizes of their records (little-endian).
constexpr uint32_t kRequestSelectConfiguration = 0x80942024;  // in 260
constexpr uint32_t kRequestUndoConfiguration = 0x80942028;
constexpr uint32_t kRequestActiveConfiguration = 0x80942050;  // out 776
constexpr uint32_t kRequestResetDevice = 0x80942054;
constexpr uint32_t kRequestDriverInfo = 0x8094206C;    // out 12
constexpr uint32_t kRequestBindEndpoint = 0x80942078;  // in 1
constexpr uint32_t kRequestResetEndpoint = 0x80942080;
constexpr uint32_t kRequestAbortTransfers = 0x80942084;
constexpr uint32_t kSelectConfigurationBytes = 260;
constexpr uint32_t kActiveConfigurationBytes = 776;
constexpr uint32_t kDriverInfoBytes = 12;
// In the active configuration record, pipe i's entry starts here + 16 i and
// its byte 10 is the endpoint address.
constexpr uint32_t kActiveConfigurationPipesOffset = 264;
constexpr uint32_t kActiveConfigurationMaxPipes = 32;

// The selection record for configuration 0 with one interface: interface 0
// at alternate setting 0, with transfers of up to maxTransferSize bytes.
std::vector<uint8_t> SelectConfigurationRecord(uint32_t maxTransferSize);
// The endpoint addresses of an active configuration record, in pipe order
// (at most kActiveConfigurationMaxPipes, whatever its pipe count says).
std::vector<uint8_t> ActiveConfigurationEndpoints(const uint8_t* record, uint32_t length);

// One open driver instance of one device. Synchronous requests are
// serialised by the instance's lock, so one instance may be used from
// several threads; the handle may be closed while another thread uses it
// (the user keeps the driver instance alive until its call returns).
class CUsbIo {
 public:
  explicit CUsbIo(cUsbDriver& driver);
  virtual ~CUsbIo();
  CUsbIo(const CUsbIo&) = delete;
  CUsbIo& operator=(const CUsbIo&) = delete;

  // Opens the number-th device of set; kUsbStatusNoSuchInstance past the
  // last one.
  uint32_t OpenDevice(uint32_t number, const cUsbDeviceSet& set, bool checkVersion);
  uint32_t OpenPath(const std::string& path, bool checkVersion);
  // Safe on a closed object and from any thread.
  void CloseDevice();
  bool IsOpen() const;
  // A driver request (codes above): in and out are the request's records.
  uint32_t Request(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                   uint32_t* returned = nullptr);
  // The path of the open device (kept after closing, for messages).
  std::string DevicePath() const;

  cUsbDriver& Driver() const { return mDriver; }

 protected:
  // The open instance, or null; callers keep the copy for one call.
  std::shared_ptr<cUsbDriverHandle> Handle() const;

 private:
  cUsbDriver& mDriver;
  mutable std::mutex mHandleLock;  // guards mHandle and mPath
  std::shared_ptr<cUsbDriverHandle> mHandle;
  std::string mPath;
  std::mutex mRequestLock;  // serialises synchronous requests
};

// An instance bound to one endpoint. An abort stays in force until the
// endpoint is reset (or bound again): reads submitted after it fail at once
// as cancelled, so a reader that is being stopped cannot start a read that
// nobody will abort.
class cUsbIoPipe : public CUsbIo {
 public:
  using CUsbIo::CUsbIo;

  // Opens the number-th device of set (with the version check) when not
  // open, then binds the endpoint.
  uint32_t BindEndpoint(uint32_t number, uint8_t endpoint, const cUsbDeviceSet& set);
  uint32_t AbortTransfers();
  uint32_t ResetEndpoint();
  bool IsAborted() const { return mAborted.load(); }
  // Writes synchronously within timeoutMs; length becomes the bytes written.
  // After a time-out the write has been cancelled and finished, so data is
  // free when this returns.
  uint32_t WriteWithTimeout(const uint8_t* data, uint32_t& length, uint32_t timeoutMs);

 protected:
  // Starts a read of up to length bytes on the open instance, unless an
  // abort is in force (kUsbStatusCancelled) or the object is closed
  // (kUsbStatusNoHandle); otherwise the driver's result. The check and the
  // submission are one step against AbortTransfers, so every read either
  // fails here or is pending when the driver's abort runs. On any result but
  // kUsbStatusPending the record is complete.
  uint32_t StartRead(uint8_t* data, uint32_t length, cUsbOverlapped& overlapped);

  std::atomic<bool> mAborted{false};

 private:
  std::mutex mAbortLock;  // orders StartRead against raising mAborted
};

}  // namespace CameraLibrary
