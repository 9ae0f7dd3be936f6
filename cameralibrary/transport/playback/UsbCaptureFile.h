#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/transport/playback/PcapFile.h"
#include "cameralibrary/transport/usb/TransferObserver.h"

namespace CameraLibrary {

// Captures of USB camera traffic: the transfers a host exchanged with its
// USB devices, stored in a classic pcap file of link type "USB with Linux
// usbmon header, memory-mapped" (64-byte header before each transfer's
// data), which packet analysers decode as they would a usbmon capture.
//
// Each transfer is one record: a command the host wrote is a submission
// ('S') on the command pipe's endpoint with its bytes; what a reader received
// is a completion ('C') on the pipe's endpoint (bit 7 set) with its bytes;
// both are bulk transfers. Each device gets its own device number on bus 1,
// in the order its first transfer came, and before that first transfer a
// GET_DESCRIPTOR exchange on endpoint 0 whose 18-byte device descriptor
// names the device's vendor and product, so that a capture alone says which
// devices it holds. A record stores at most kUsbCaptureDataBytes of a
// transfer; the header's length field keeps the whole length.

constexpr size_t kUsbCaptureHeaderBytes = 64;
constexpr size_t kUsbCaptureSnapshotBytes = 262144;
constexpr size_t kUsbCaptureDataBytes = kUsbCaptureSnapshotBytes - kUsbCaptureHeaderBytes;

// One transfer of a capture.
struct sCapturedTransfer {
  int64_t TimeMicroseconds = 0;
  char Event = 0;            // 'S' submission, 'C' completion
  uint8_t TransferType = 0;  // 2 control, 3 bulk
  uint8_t Endpoint = 0;      // endpoint address, bit 7 set for device to host
  uint8_t Device = 0;
  uint16_t Bus = 0;
  uint32_t Length = 0;        // the whole transfer's length
  std::vector<uint8_t> Data;  // the bytes stored (at most kUsbCaptureDataBytes)
};

// Writes a capture; observes USB inputs (cTransferObserver).
class cUsbCaptureWriter final : public cTransferObserver {
 public:
  cUsbCaptureWriter();
  ~cUsbCaptureWriter() override;
  cUsbCaptureWriter(const cUsbCaptureWriter&) = delete;
  cUsbCaptureWriter& operator=(const cUsbCaptureWriter&) = delete;

  // Creates (or truncates) the file; false with error set when it cannot.
  bool Open(const std::string& path, std::string& error);
  // Flushes and closes the file; later transfers are not written.
  void Close();

  void OnTransfer(const cInputUSB& input, const sObservedTransfer& transfer) override;
  // Writes one transfer of the device at path (a device path naming its
  // vendor and product): the observer's path, and a way to make captures
  // without a device. False when the file is closed.
  bool Write(const std::string& path, const sObservedTransfer& transfer);

  // Transfers written, the descriptor exchanges not counted.
  uint64_t Transfers() const { return mTransfers.load(); }

 private:
  bool WriteLocked(const std::string& path, const sObservedTransfer& transfer);
  uint8_t DeviceNumberLocked(const std::string& path, int64_t time);
  void WriteRecordLocked(const sCapturedTransfer& record, const uint8_t* setup);

  std::mutex mLock;
  cPcapWriter mFile;
  std::map<std::string, uint8_t> mDevices;  // device number by device path
  uint64_t mNextTag = 1;                    // the records' transfer tags
  std::vector<uint8_t> mRecord;
  std::atomic<uint64_t> mTransfers{0};
};

// Reads every record of a USB capture in file order. Records shorter than
// their header, or whose header claims more stored bytes than the record
// holds, are skipped and counted in skipped. False with error set when the
// file cannot be opened or is not a capture of this link type; a file that
// ends in the middle of a record gives the records before it, true, and
// error set to say so.
bool ReadUsbCapture(const std::string& path, std::vector<sCapturedTransfer>& transfers,
                    uint64_t& skipped, std::string& error);

}  // namespace CameraLibrary
