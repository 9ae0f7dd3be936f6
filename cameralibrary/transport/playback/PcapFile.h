#pragma once

#include "cameralibrary/platform/Internal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// libpcap's handles, kept out of the callers' includes.
struct pcap;
struct pcap_dumper;

namespace CameraLibrary {

// Link types of the captures this library writes and reads.
constexpr int kPcapLinkEthernet = 1;
constexpr int kPcapLinkRawIPv4 = 12;          // DLT_RAW as libpcap numbers it
constexpr int kPcapLinkUsbLinuxMapped = 220;  // usbmon, 64-byte header

// A classic pcap file being written (libpcap writes no pcapng): records of
// one link type with their times. Calls are not serialised: its owner does
// that.
class cPcapWriter {
 public:
  cPcapWriter() = default;
  ~cPcapWriter();
  cPcapWriter(const cPcapWriter&) = delete;
  cPcapWriter& operator=(const cPcapWriter&) = delete;

  // Creates (or truncates) the file; false with error set when it cannot or
  // a file is already open.
  bool Open(const std::string& path, int linkType, size_t snapshotBytes, std::string& error);
  bool IsOpen() const { return mDumper != nullptr; }
  // Flushes and closes the file.
  void Close();
  // Writes one record of stored bytes, of a packet length bytes long, at
  // RecordTime(timeMicroseconds).
  void Write(int64_t timeMicroseconds, const uint8_t* data, size_t stored, size_t length);
  // The time a record observed at timeMicroseconds is written with: never
  // earlier than the record before it. Transfers are stamped by the threads
  // that saw them before they queue for the writer, so one stamped a few
  // microseconds earlier can reach the file second; readers expect records
  // in time order.
  int64_t RecordTime(int64_t timeMicroseconds) const {
    return timeMicroseconds < mLastTime ? mLastTime : timeMicroseconds;
  }

 private:
  pcap* mPcap = nullptr;
  pcap_dumper* mDumper = nullptr;
  int64_t mLastTime = 0;
};

// Reads a pcap file record by record. accept is given the file's link type
// and answers with an error text for one it does not take (empty: taken).
// Then each record goes to each with its link type, time and stored bytes.
// False with error set when the file cannot be opened as a capture or its
// link type is refused; a file that ends in the middle of a record gives
// the records before it, true, and error set to say so.
bool ReadPcapRecords(const std::string& path,
                     const std::function<std::string(int linkType)>& accept,
                     const std::function<void(int linkType, int64_t timeMicroseconds,
                                              const uint8_t* data, size_t stored)>& each,
                     std::string& error);

}  // namespace CameraLibrary
