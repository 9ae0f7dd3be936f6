#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace CameraLibrary {

class cCaptureWriter;
class cUsbCaptureWriter;

// Records the traffic between the library and its devices into a capture
// file (classic pcap), to send a misbehaving device's session to a
// colleague: for network devices every datagram both ways as IPv4/UDP
// packets, which frame-dump --replay plays back; for USB devices every
// transfer both ways with the Linux usbmon header. Start it before the
// camera manager is first used, so that the capture holds the devices'
// bring-up.
class cCaptureRecorder {
 public:
  enum class eTransport { Network, Usb };

  // Opens path and taps the transport; none, with error naming the cause,
  // when the file cannot be written.
  static std::unique_ptr<cCaptureRecorder> Start(eTransport transport, const std::string& path,
                                                 std::string& error);
  // Closes the file (as Close does).
  ~cCaptureRecorder();
  cCaptureRecorder(const cCaptureRecorder&) = delete;
  cCaptureRecorder& operator=(const cCaptureRecorder&) = delete;

  // Network: from now on only the traffic of the device with this serial
  // text is recorded (empty: every device's). Nothing for USB.
  void SetSerialFilter(const std::string& serial);
  // Records in the file so far: datagrams or transfers.
  uint64_t Records() const;
  // Network: the datagrams of those that the devices sent. USB: 0.
  uint64_t DeviceRecords() const;
  // Stops recording and completes the file; calling it again does nothing.
  void Close();

 private:
  cCaptureRecorder() = default;

  std::shared_ptr<cCaptureWriter> mNetwork;
  std::shared_ptr<cUsbCaptureWriter> mUsb;
};

}  // namespace CameraLibrary
