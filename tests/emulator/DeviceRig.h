#pragma once

// One emulated network device in-process, driven by datagrams as a host
// sends them and by the clock the test moves, with everything it sends and
// says recorded.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HostReassembly.h"
#include "HostUpload.h"
#include "network/EmulatedDevice.h"

namespace EmulatorTesting {

using namespace DeviceEmulator;
using Bytes = std::vector<uint8_t>;

// Addresses as they travel: first octet in the lowest byte.
inline constexpr uint32_t kHostIP = 10u | (1u << 8) | (2u << 16) | (5u << 24);
inline constexpr uint32_t kDeviceIP = 10u | (1u << 8) | (2u << 16) | (100u << 24);
inline constexpr uint16_t kHostPort = 13100;
inline constexpr char kSerial[] = "EMU-11";

inline int32_t FloatCode(float value) {
  int32_t code;
  std::memcpy(&code, &value, sizeof(code));
  return code;
}

inline float FloatAt(const uint8_t* p) {
  const uint32_t bits = LE32(p);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

inline Bytes Image(size_t size, uint8_t seed) {
  Bytes image(size);
  for (size_t i = 0; i < size; ++i) {
    image[i] = static_cast<uint8_t>(seed * 17 + i * 7 + i / 300);
  }
  return image;
}

// The device with everything it sends and says recorded.
class cDeviceRig {
 public:
  static sDeviceConfig Revision11() {
    sDeviceConfig config;
    config.Revision = 11;
    config.Serial = kSerial;
    config.Address = MAC{0x02, 0, 0, 0, 0, 0x11};
    return config;
  }

  explicit cDeviceRig(const sFaults& faults = {}, const sStreamOptions& stream = {},
                      bool truth = false, const sDeviceConfig& config = Revision11())
      : mSerial(config.Serial) {
    cEmulatedDevice::EventSink truthSink;
    if (truth) {
      truthSink = [this](const std::string& line) { mTruth.push_back(line); };
    }
    mDevice = std::make_unique<cEmulatedDevice>(
        config, faults, [this](sOutgoing d) { mSent.push_back(std::move(d)); },
        [this](const std::string& line) { mEvents.push_back(line); }, stream, truthSink);
    mDevice->Start(0);
  }

  // Discovery hands the device its address and the host port.
  void Assign(double now) {
    Bytes assign(44, 0);
    PutLE16(assign.data(), kTypeDiscovery);
    assign[2] = kHostRequest;
    PutLE32(assign.data() + 4, kCodeAssign);
    std::memcpy(assign.data() + 8, &kDeviceIP, 4);
    std::memcpy(assign.data() + 12, mSerial.data(), std::min<size_t>(mSerial.size(), 16));
    PutLE32(assign.data() + 32, kHostPort);
    mDevice->OnDatagram(now, kHostIP, kBroadcastIP, assign.data(), assign.size());
  }

  // A command as the host's connection sends it; its sequence number.
  uint8_t Send(double now, Bytes command) {
    command[2] = kHostRequest | kAckRequested;
    command[3] = mSequence;
    mDevice->OnDatagram(now, kHostIP, kDeviceIP, command.data(), command.size());
    const uint8_t sent = mSequence;
    mSequence = static_cast<uint8_t>(mSequence == 255 ? 1 : mSequence + 1);
    return sent;
  }
  // A copy of an earlier command, with the sequence number it went out with.
  void Repeat(double now, uint16_t type, int32_t code, uint8_t sequence) {
    Bytes command = EmulatorTesting::Datagram(type, code, 8);
    command[2] = kHostRequest | kAckRequested;
    command[3] = sequence;
    mDevice->OnDatagram(now, kHostIP, kDeviceIP, command.data(), command.size());
  }
  uint8_t Command(double now, uint16_t type, int32_t code) {
    return Send(now, EmulatorTesting::Datagram(type, code, 8));
  }
  void Upload(double now, eUploadKind kind, const Bytes& bytes) {
    for (const Bytes& d : HostUpload(kind, bytes)) {
      Send(now, d);
    }
  }

  // Ticks every millisecond from `from` up to and including `to`.
  void Run(double from, double to) {
    for (int ms = 0; from + ms / 1000.0 <= to + 1e-9; ++ms) {
      mDevice->Tick(from + ms / 1000.0);
    }
  }

  // Datagrams to the host port: answers (type below 0x1000) and frames.
  std::vector<const sOutgoing*> ToHost(bool frames) const {
    std::vector<const sOutgoing*> out;
    for (const sOutgoing& d : mSent) {
      if (d.DestinationIP == kHostIP && d.DestinationPort == kHostPort &&
          (LE16(d.Payload.data()) >= 0x1000) == frames) {
        out.push_back(&d);
      }
    }
    return out;
  }
  std::vector<Bytes> FrameDatagrams() const {
    std::vector<Bytes> out;
    for (const sOutgoing* d : ToHost(true)) {
      out.push_back(d->Payload);
    }
    return out;
  }
  std::vector<Bytes> Frames() const {
    cHostReassembly host;
    for (const Bytes& d : FrameDatagrams()) {
      host.Add(d);
    }
    return host.Frames();
  }
  // The answers to the command with this sequence number.
  std::vector<Bytes> Answers(uint8_t sequence) const {
    std::vector<Bytes> out;
    for (const sOutgoing* d : ToHost(false)) {
      if (d->Payload.size() >= 8 && d->Payload[3] == sequence && (d->Payload[2] & kResponse)) {
        out.push_back(d->Payload);
      }
    }
    return out;
  }
  std::vector<std::string> EventsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : mEvents) {
      if (e.rfind(prefix, 0) == 0) {
        out.push_back(e);
      }
    }
    return out;
  }

  cEmulatedDevice& Device() { return *mDevice; }
  const std::vector<std::string>& Events() const { return mEvents; }
  const std::vector<std::string>& Truth() const { return mTruth; }
  std::vector<sOutgoing>& Sent() { return mSent; }

 private:
  std::string mSerial;
  std::unique_ptr<cEmulatedDevice> mDevice;
  std::vector<sOutgoing> mSent;
  std::vector<std::string> mEvents;
  std::vector<std::string> mTruth;
  uint8_t mSequence = 2;
};

}  // namespace EmulatorTesting
