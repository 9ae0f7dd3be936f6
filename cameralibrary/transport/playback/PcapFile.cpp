/*
 * Writes and reads classic pcap files through libpcap. cPcapWriter opens a dead handle of the
 * chosen link type and a dumper on the path. Write stamps each record with the time RecordTime
 * gives, so the times in a file never go back. Close flushes the file and releases both handles.
 * ReadPcapRecords opens a file offline and lets the caller refuse its link type. It then passes
 * each record's time and stored bytes to a callback until the file ends or a read fails.
 */
#include "cameralibrary/transport/playback/PcapFile.h"

#include <pcap/pcap.h>

namespace CameraLibrary {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

// Keeps the link type numbers that callers use without including libpcap equal to libpcap's own.
static_assert(kPcapLinkRawIPv4 == DLT_RAW && kPcapLinkEthernet == DLT_EN10MB &&
                  kPcapLinkUsbLinuxMapped == DLT_USB_LINUX_MMAPPED,
              "link type numbers as libpcap has them");

cPcapWriter::~cPcapWriter() {
  Close();
}

bool cPcapWriter::Open(const std::string& path, int linkType, size_t snapshotBytes,
                       std::string& error) {
  // Only the dumper is checked, because a failed Open leaves both handles null.
  if (mDumper != nullptr) {
    error = "a capture is already open";
    return false;
  }
  // The snapshot length given here is the one the dumper writes into the file header.
  mPcap = pcap_open_dead(linkType, static_cast<int>(snapshotBytes));
  if (mPcap == nullptr) {
    error = "cannot make a capture handle";
    return false;
  }
  mDumper = pcap_dump_open(mPcap, path.c_str());
  if (mDumper == nullptr) {
    error = "cannot write " + path + ": " + pcap_geterr(mPcap);
    // The dead handle is released on failure, so the writer stays closed and can be opened again.
    pcap_close(mPcap);
    mPcap = nullptr;
    return false;
  }
  // Each file starts with no last time, so its times are not raised to the last time of the
  // previous file.
  mLastTime = 0;
  return true;
}

void cPcapWriter::Close() {
  if (mDumper != nullptr) {
    // Flushing before the close puts any buffered records on disk.
    pcap_dump_flush(mDumper);
    pcap_dump_close(mDumper);
    mDumper = nullptr;
  }
  if (mPcap != nullptr) {
    pcap_close(mPcap);
    mPcap = nullptr;
  }
}

void cPcapWriter::Write(int64_t timeMicroseconds, const uint8_t* data, size_t stored,
                        size_t length) {
  // A record written while the writer is closed is dropped without error.
  if (mDumper == nullptr) {
    return;
  }
  timeMicroseconds = RecordTime(timeMicroseconds);
  mLastTime = timeMicroseconds;
  pcap_pkthdr header = {};
  // Splits the microseconds into seconds and a remainder, e.g. 3500000 gives 3 s and 500000 µs.
  header.ts.tv_sec = static_cast<time_t>(timeMicroseconds / kMicrosecondsPerSecond);
  header.ts.tv_usec = static_cast<suseconds_t>(timeMicroseconds % kMicrosecondsPerSecond);
  header.caplen = static_cast<bpf_u_int32>(stored);
  // caplen is the number of bytes stored and len the packet's whole length, so a record cut short
  // still gives its full size.
  header.len = static_cast<bpf_u_int32>(length);
  pcap_dump(reinterpret_cast<u_char*>(mDumper), &header, data);
}

bool ReadPcapRecords(const std::string& path,
                     const std::function<std::string(int linkType)>& accept,
                     const std::function<void(int linkType, int64_t timeMicroseconds,
                                              const uint8_t* data, size_t stored)>& each,
                     std::string& error) {
  error.clear();
  char message[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_open_offline(path.c_str(), message);
  if (handle == nullptr) {
    error = "cannot read " + path + " as a capture: " + message;
    return false;
  }
  const int link = pcap_datalink(handle);
  const std::string refused = accept(link);
  if (!refused.empty()) {
    error = path + ": " + refused;
    pcap_close(handle);
    return false;
  }
  pcap_pkthdr* header = nullptr;
  const u_char* bytes = nullptr;
  size_t records = 0;
  int result;
  // pcap_next_ex gives 1 for each record; any other result, at the end of the file or on an error,
  // ends the loop.
  while ((result = pcap_next_ex(handle, &header, &bytes)) == 1) {
    const int64_t time =
        static_cast<int64_t>(header->ts.tv_sec) * kMicrosecondsPerSecond + header->ts.tv_usec;
    each(link, time, bytes, header->caplen);
    ++records;
  }
  // A read error still returns true with error set, so callers keep the records already passed to
  // each.
  if (result == PCAP_ERROR) {
    error = path + ": " + pcap_geterr(handle) + " (read " + std::to_string(records) +
            " records before it)";
  }
  pcap_close(handle);
  return true;
}

}  // namespace CameraLibrary
