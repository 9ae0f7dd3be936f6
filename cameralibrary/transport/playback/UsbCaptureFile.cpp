/*
 * Writes USB transfers into a pcap file in the memory-mapped usbmon format and reads such files
 * back. cUsbCaptureWriter takes transfers from observed USB inputs or from direct Write calls, all
 * under one mutex. Each new device path first gets a device number and a generated GET_DESCRIPTOR
 * submission and completion. The transfer is then written as a bulk record, whose 64-byte header
 * WriteRecordLocked builds. ReadUsbCapture goes through ReadPcapRecords, accepts only this link
 * type, and turns each record's header and stored bytes back into an sCapturedTransfer.
 */
#include "cameralibrary/transport/playback/UsbCaptureFile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cameralibrary/transport/usb/InputUSB.h"

namespace CameraLibrary {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
// All devices are put on this one bus.
constexpr uint16_t kBus = 1;
// Device numbers stop rising here: from the 127th device on, all devices share this number.
constexpr uint8_t kLastDeviceNumber = 127;
constexpr uint8_t kTransferControl = 2;
constexpr uint8_t kTransferBulk = 3;
constexpr uint8_t kDirectionIn = 0x80;
constexpr char kSubmission = 'S';
constexpr char kCompletion = 'C';
// Header flags: no setup packet ('-'), data present (0).
constexpr uint8_t kNoSetup = '-';
constexpr uint8_t kSetupPresent = 0;
constexpr uint8_t kDataPresent = 0;
constexpr uint8_t kNoData = '<';
// The status of a submission still under way (-EINPROGRESS).
constexpr int32_t kInProgress = -115;
// Offsets in the 64-byte header.
constexpr size_t kTagOffset = 0;
constexpr size_t kEventOffset = 8;
constexpr size_t kTransferTypeOffset = 9;
constexpr size_t kEndpointOffset = 10;
constexpr size_t kDeviceOffset = 11;
constexpr size_t kBusOffset = 12;
constexpr size_t kSetupFlagOffset = 14;
constexpr size_t kDataFlagOffset = 15;
constexpr size_t kSecondsOffset = 16;
constexpr size_t kMicrosecondsOffset = 24;
constexpr size_t kStatusOffset = 28;
constexpr size_t kLengthOffset = 32;
constexpr size_t kStoredOffset = 36;
constexpr size_t kSetupOffset = 40;
constexpr size_t kSetupBytes = 8;
// GET_DESCRIPTOR of the device descriptor, 18 bytes.
constexpr uint8_t kGetDeviceDescriptor[kSetupBytes] = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 18, 0};
constexpr size_t kDeviceDescriptorBytes = 18;

// Writes value's low bytes, least significant first, e.g. 0x0200 over 2 bytes gives 00 02.
void PutLE(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Reads bytes little-endian into a 64-bit value; the callers here read 2 or 4 bytes.
uint64_t GetLE(const uint8_t* in, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) {
    value |= static_cast<uint64_t>(in[i]) << (8 * i);
  }
  return value;
}

// The vendor and product a device path names ("vid_xxxx&pid_xxxx"); zeros
// when it names none.
void VendorAndProduct(const std::string& path, uint16_t& vendor, uint16_t& product) {
  vendor = 0;
  product = 0;
  // Lowercasing lets "VID_" and "PID_" match in any case.
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The last "vid_" is used; its four hex digits, "&pid_" at at+8 and four more digits at at+13
  // make 17 characters, e.g. "...vid_1234&pid_abcd" gives vendor 0x1234 and product 0xabcd.
  const size_t at = lower.rfind("vid_");
  if (at == std::string::npos || lower.compare(at + 8, 5, "&pid_") != 0 || lower.size() < at + 17) {
    return;
  }
  vendor = static_cast<uint16_t>(std::strtoul(lower.substr(at + 4, 4).c_str(), nullptr, 16));
  product = static_cast<uint16_t>(std::strtoul(lower.substr(at + 13, 4).c_str(), nullptr, 16));
}

}  // namespace

cUsbCaptureWriter::cUsbCaptureWriter() = default;

cUsbCaptureWriter::~cUsbCaptureWriter() {
  Close();
}

bool cUsbCaptureWriter::Open(const std::string& path, std::string& error) {
  // Open and Close take the same lock as Write, so they never overlap a record being written.
  std::lock_guard<std::mutex> lock(mLock);
  return mFile.Open(path, kPcapLinkUsbLinuxMapped, kUsbCaptureSnapshotBytes, error);
}

void cUsbCaptureWriter::Close() {
  std::lock_guard<std::mutex> lock(mLock);
  mFile.Close();
}

void cUsbCaptureWriter::OnTransfer(const cInputUSB& input, const sObservedTransfer& transfer) {
  // The input's location serves as the device path, so each location gets its own device number.
  Write(input.Location(), transfer);
}

bool cUsbCaptureWriter::Write(const std::string& path, const sObservedTransfer& transfer) {
  std::lock_guard<std::mutex> lock(mLock);
  return WriteLocked(path, transfer);
}

bool cUsbCaptureWriter::WriteLocked(const std::string& path, const sObservedTransfer& transfer) {
  // A closed file, a negative length, or a positive length with no data is refused.
  if (!mFile.IsOpen() || transfer.Length < 0 || (transfer.Data == nullptr && transfer.Length > 0)) {
    return false;
  }
  sCapturedTransfer record;
  // The header repeats the record's time, so it takes the time the record
  // is written with.
  record.TimeMicroseconds = mFile.RecordTime(transfer.TimeMicroseconds);
  // The device number is found first, because a new device's descriptor exchange must be written
  // before the transfer, at the same time.
  record.Device = DeviceNumberLocked(path, record.TimeMicroseconds);
  record.Bus = kBus;
  record.TransferType = kTransferBulk;
  // A device-to-host transfer becomes a completion on the endpoint with bit 7 set, e.g. endpoint
  // 0x01 becomes 0x81; a host-to-device transfer becomes a submission with bit 7 cleared.
  const bool in = transfer.Direction == sObservedTransfer::eDirection::DeviceToHost;
  record.Event = in ? kCompletion : kSubmission;
  record.Endpoint = static_cast<uint8_t>(in ? (transfer.Endpoint | kDirectionIn)
                                            : (transfer.Endpoint & ~kDirectionIn));
  record.Length = static_cast<uint32_t>(transfer.Length);
  // At most kUsbCaptureDataBytes are stored, so the header and data fit the snapshot length, while
  // Length keeps the whole size.
  const size_t stored = std::min(static_cast<size_t>(transfer.Length), kUsbCaptureDataBytes);
  record.Data.assign(transfer.Data, transfer.Data + stored);
  WriteRecordLocked(record, nullptr);
  // Only transfers are counted; the descriptor records go straight to WriteRecordLocked.
  mTransfers.fetch_add(1);
  return true;
}

uint8_t cUsbCaptureWriter::DeviceNumberLocked(const std::string& path, int64_t time) {
  const auto known = mDevices.find(path);
  if (known != mDevices.end()) {
    return known->second;
  }
  // Numbers run 1, 2, 3 in the order of each path's first transfer, and a path keeps its number
  // for the writer's life.
  const uint8_t number =
      static_cast<uint8_t>(std::min<size_t>(mDevices.size() + 1, kLastDeviceNumber));
  mDevices[path] = number;

  // The device descriptor's exchange, so that the capture names the device.
  uint16_t vendor = 0;
  uint16_t product = 0;
  VendorAndProduct(path, vendor, product);
  // The request has a Length of 18 but no data; its 8 setup bytes go into the header.
  sCapturedTransfer request;
  request.TimeMicroseconds = time;
  request.Event = kSubmission;
  request.TransferType = kTransferControl;
  request.Endpoint = kDirectionIn;
  request.Device = number;
  request.Bus = kBus;
  request.Length = kDeviceDescriptorBytes;
  WriteRecordLocked(request, kGetDeviceDescriptor);
  // The reply keeps the request's fields and time, and holds the 18-byte descriptor as its data.
  sCapturedTransfer reply = request;
  reply.Event = kCompletion;
  reply.Data.assign(kDeviceDescriptorBytes, 0);
  uint8_t* d = reply.Data.data();
  d[0] = kDeviceDescriptorBytes;  // bLength
  d[1] = 1;                       // bDescriptorType: device
  PutLE(d + 2, 0x0200, 2);        // bcdUSB 2.0
  d[4] = 0xFF;                    // bDeviceClass: vendor specific
  d[7] = 64;                      // bMaxPacketSize0
  // The vendor and product come from the path, or stay 0 when it names none.
  PutLE(d + 8, vendor, 2);
  PutLE(d + 10, product, 2);
  d[17] = 1;  // bNumConfigurations
  WriteRecordLocked(reply, nullptr);
  return number;
}

void cUsbCaptureWriter::WriteRecordLocked(const sCapturedTransfer& record, const uint8_t* setup) {
  // mRecord is reused for every record, and assign zeroes it each time, so fields not set below
  // are 0.
  mRecord.assign(kUsbCaptureHeaderBytes + record.Data.size(), 0);
  uint8_t* h = mRecord.data();
  // Submission and completion of one exchange share a tag; every transfer
  // here is its own exchange but the descriptor's.
  const uint64_t tag = record.Event == kCompletion && record.TransferType == kTransferControl
                           ? mNextTag - 1
                           : mNextTag++;
  PutLE(h + kTagOffset, tag, 8);
  h[kEventOffset] = static_cast<uint8_t>(record.Event);
  h[kTransferTypeOffset] = record.TransferType;
  h[kEndpointOffset] = record.Endpoint;
  h[kDeviceOffset] = record.Device;
  PutLE(h + kBusOffset, record.Bus, 2);
  h[kSetupFlagOffset] = setup != nullptr ? kSetupPresent : kNoSetup;
  h[kDataFlagOffset] = record.Data.empty() ? kNoData : kDataPresent;
  // The record's time, already held back by RecordTime, fills 8 bytes of seconds and 4 of
  // microseconds.
  PutLE(h + kSecondsOffset, static_cast<uint64_t>(record.TimeMicroseconds / kMicrosecondsPerSecond),
        8);
  PutLE(h + kMicrosecondsOffset,
        static_cast<uint64_t>(record.TimeMicroseconds % kMicrosecondsPerSecond), 4);
  // A submission carries the in-progress status and a completion carries 0.
  PutLE(h + kStatusOffset, static_cast<uint32_t>(record.Event == kSubmission ? kInProgress : 0), 4);
  PutLE(h + kLengthOffset, record.Length, 4);
  PutLE(h + kStoredOffset, record.Data.size(), 4);
  if (setup != nullptr) {
    std::memcpy(h + kSetupOffset, setup, kSetupBytes);
  }
  if (!record.Data.empty()) {
    std::memcpy(h + kUsbCaptureHeaderBytes, record.Data.data(), record.Data.size());
  }
  // The length given to the file is the header plus the whole transfer, while only the header and
  // stored bytes are written.
  mFile.Write(record.TimeMicroseconds, mRecord.data(), mRecord.size(),
              kUsbCaptureHeaderBytes + record.Length);
}

bool ReadUsbCapture(const std::string& path, std::vector<sCapturedTransfer>& transfers,
                    uint64_t& skipped, std::string& error) {
  // The outputs are cleared first, so nothing from an earlier call remains.
  transfers.clear();
  skipped = 0;
  // Any link type other than memory-mapped usbmon refuses the whole file.
  const auto accept = [](int link) -> std::string {
    if (link != kPcapLinkUsbLinuxMapped) {
      return "link type " + std::to_string(link) +
             " is not USB with the memory-mapped usbmon header";
    }
    return {};
  };
  const auto each = [&](int /*link*/, int64_t time, const uint8_t* bytes, size_t length) {
    if (length < kUsbCaptureHeaderBytes) {
      ++skipped;
      return;
    }
    // The stored bytes the header claims must be the ones the record holds.
    const uint64_t stored = GetLE(bytes + kStoredOffset, 4);
    // Compared with the bytes after the header, e.g. a 100-byte record leaves 36 bytes, so a
    // header that claims 40 stored bytes is skipped.
    if (stored > length - kUsbCaptureHeaderBytes) {
      ++skipped;
      return;
    }
    sCapturedTransfer transfer;
    // The record's time, which the header repeats; the header's own fields
    // are not trusted to make a time that fits.
    transfer.TimeMicroseconds = time;
    // The header fields are copied as stored; Event is not checked to be 'S' or 'C'.
    transfer.Event = static_cast<char>(bytes[kEventOffset]);
    transfer.TransferType = bytes[kTransferTypeOffset];
    transfer.Endpoint = bytes[kEndpointOffset];
    transfer.Device = bytes[kDeviceOffset];
    transfer.Bus = static_cast<uint16_t>(GetLE(bytes + kBusOffset, 2));
    transfer.Length = static_cast<uint32_t>(GetLE(bytes + kLengthOffset, 4));
    transfer.Data.assign(bytes + kUsbCaptureHeaderBytes, bytes + kUsbCaptureHeaderBytes + stored);
    transfers.push_back(std::move(transfer));
  };
  return ReadPcapRecords(path, accept, each, error);
}

}  // namespace CameraLibrary
