// The capture readers as a libFuzzer target: the first byte picks the link
// type (raw IPv4, Ethernet or USB usbmon), the rest are the file's records
// after a classic pcap header made here, so that mutations land in the
// records. Both readers read the file; every datagram and transfer they
// give is touched, so AddressSanitizer sees any read past a record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cameralibrary/transport/playback/CaptureFile.h"
#include "cameralibrary/transport/playback/UsbCaptureFile.h"

namespace {

constexpr uint32_t kLinkTypes[] = {12, 1, 220};
constexpr uint32_t kSnapshotBytes = 262144;
// Where the touched bytes' sum goes, so that the reads are not left out.
volatile uint64_t gSink = 0;

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  std::vector<uint8_t> file;
  PutLE32(file, 0xa1b2c3d4);      // microsecond times, this host's byte order
  PutLE32(file, 2 | (4u << 16));  // version 2.4
  PutLE32(file, 0);               // time zone
  PutLE32(file, 0);               // accuracy
  PutLE32(file, kSnapshotBytes);
  PutLE32(file, kLinkTypes[data[0] % 3]);
  file.insert(file.end(), data + 1, data + size);

  const int fd = memfd_create("capture", 0);
  if (fd < 0) {
    return 0;
  }
  size_t written = 0;
  while (written < file.size()) {
    const ssize_t n = write(fd, file.data() + written, file.size() - written);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  uint64_t sum = 0;
  uint64_t skipped = 0;
  std::string error;
  std::vector<CameraLibrary::sCapturedDatagram> datagrams;
  if (CameraLibrary::ReadCapture(path, datagrams, skipped, error)) {
    for (const auto& datagram : datagrams) {
      sum += datagram.Source.Port + datagram.Destination.Port;
      for (uint8_t byte : datagram.Data) {
        sum += byte;
      }
    }
  }
  std::vector<CameraLibrary::sCapturedTransfer> transfers;
  if (CameraLibrary::ReadUsbCapture(path, transfers, skipped, error)) {
    for (const auto& transfer : transfers) {
      sum += transfer.Length + transfer.Endpoint;
      for (uint8_t byte : transfer.Data) {
        sum += byte;
      }
    }
  }
  close(fd);
  gSink = sum;
  return 0;
}
