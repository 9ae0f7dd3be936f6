#include "EmulatedDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace DeviceEmulator {

namespace {

constexpr double kAnnounceIntervalSeconds = 1.0;
constexpr double kStatusIntervalSeconds = 1.0;
constexpr float kLinkValue = 1.0f;
constexpr uint8_t kStatusLevel = 1;
constexpr size_t kReplyPayloadBytes = 8;

std::string IPText(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &value, text, sizeof(text));
  return text;
}

std::vector<uint8_t> Header(uint16_t type, uint8_t flags, uint8_t sequence, int32_t code,
                            size_t length) {
  std::vector<uint8_t> datagram(std::max(length, kHeaderBytes), 0);
  PutLE16(datagram.data(), type);
  datagram[2] = flags;
  datagram[3] = sequence;
  PutLE32(datagram.data() + 4, static_cast<uint32_t>(code));
  return datagram;
}

}  // namespace

cEmulatedDevice::cEmulatedDevice(sDeviceConfig config, const sFaults& faults, Sink sink,
                                 EventSink events)
    : mConfig(std::move(config)),
      mFaults(faults),
      mSink(std::move(sink)),
      mEvents(std::move(events)),
      // The first acknowledgement of a non-zero share is the first one hit.
      mDropAccumulator(100 - std::clamp(faults.DropAckPercent, 0, 100)),
      mDelayAccumulator(100 - std::clamp(faults.DelayAckPercent, 0, 100)) {}

std::array<uint8_t, kSerialBytes> cEmulatedDevice::SerialField() const {
  std::array<uint8_t, kSerialBytes> field{};
  std::memcpy(field.data(), mConfig.Serial.data(), std::min(mConfig.Serial.size(), kSerialBytes));
  return field;
}

void cEmulatedDevice::Start(double now) {
  mNextAnnounce = now;
}

double cEmulatedDevice::NextDue() const {
  double due = mAddress == 0 ? mNextAnnounce : mNextStatus;
  if (mBurstRemaining > 0) {
    due = std::min(due, mNextBurst);
  }
  return due;
}

void cEmulatedDevice::Tick(double now) {
  if (mAddress == 0 && now >= mNextAnnounce) {
    Announce(now, kResponse, kBroadcastIP);
    mNextAnnounce = now + kAnnounceIntervalSeconds;
  }
  if (mAddress != 0 && now >= mNextStatus) {
    std::vector<uint8_t> status = Header(kTypeStatus, kResponse, 0, 0, kStatusBytes);
    status[kStatusFlagOffset] = 1;
    uint32_t link;
    std::memcpy(&link, &kLinkValue, sizeof(link));
    PutLE32(status.data() + kStatusLinkOffset, link);
    status[kStatusLevelOffset] = kStatusLevel;
    SendToHost(now, std::move(status));
    mNextStatus = now + kStatusIntervalSeconds;
  }
  if (mBurstRemaining > 0 && now >= mNextBurst) {
    std::vector<uint8_t> request =
        Header(kTypeDiscovery, kResponse, 0, kCodeResetRequest, kDiscoveryBytes);
    const auto key = SerialField();
    std::memcpy(request.data() + kSerialOffset, key.data(), key.size());
    sOutgoing out{mConfig.Address, mAddress, kBroadcastIP, kDevicePort, std::move(request), now};
    mSink(std::move(out));
    --mBurstRemaining;
    mNextBurst += mFaults.ResetBurstIntervalMilliseconds / 1000.0;
  }
}

void cEmulatedDevice::Announce(double now, uint8_t flags, uint32_t destination) {
  std::vector<uint8_t> announcement =
      Header(kTypeDiscovery, flags, 0, kCodeAnnounce, kDiscoveryBytes);
  const auto serial = SerialField();
  std::memcpy(announcement.data() + kSerialOffset, serial.data(), serial.size());
  announcement[kRevisionOffset] = mConfig.Revision;
  announcement[kVariantOffset] = mConfig.Variant;
  announcement[kOptionOffset] = mConfig.Option;
  announcement[kModelOptionOffset] = mConfig.ModelOption;
  std::memcpy(announcement.data() + kMACOffset, mConfig.Address.data(), mConfig.Address.size());
  if (mFaults.ShortAnnounce) {
    announcement.resize(kShortAnnounceBytes);
  }
  sOutgoing out{mConfig.Address, mAddress, destination, kDevicePort, std::move(announcement), now};
  mSink(std::move(out));
  Event("announce " + mConfig.Serial);
}

void cEmulatedDevice::Reboot(double now, const char* why) {
  mAddress = 0;
  mHostIP = 0;
  mHostPort = 0;
  mHasLast = false;
  mLastAnswers.clear();
  mNextAnnounce = now;
  Event("reset " + mConfig.Serial + " " + why);
}

void cEmulatedDevice::OnDatagram(double now, uint32_t sourceIP, uint32_t destinationIP,
                                 const uint8_t* data, size_t length) {
  if (data == nullptr || length < kHeaderBytes) {
    return;
  }
  const uint16_t type = GetLE16(data);
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  if (type == kTypeDiscovery) {
    HandleDiscovery(now, sourceIP, code, data, length);
    return;
  }
  if (type == kTypeReset) {
    if (length < kResetBytes) {
      return;
    }
    const uint8_t* key = data + kResetKeyOffset;
    std::array<uint8_t, kSerialBytes> startup{};
    std::memcpy(startup.data(), kStartupResetText, sizeof(kStartupResetText) - 1);
    const auto serial = SerialField();
    if (code == kCodeStartupReset && std::memcmp(key, startup.data(), kSerialBytes) == 0) {
      Reboot(now, "startup");
      if (!mBurstStarted && mFaults.ResetBurstCount > 0) {
        mBurstStarted = true;
        mBurstRemaining = mFaults.ResetBurstCount;
        mNextBurst = now;
      }
    } else if (code == kCodeDeviceReset && std::memcmp(key, serial.data(), kSerialBytes) == 0) {
      Reboot(now, "device");
    }
    return;
  }
  if (mAddress != 0 && destinationIP == mAddress) {
    HandleCommand(now, data, length);
  }
}

void cEmulatedDevice::HandleDiscovery(double now, uint32_t sourceIP, int32_t code,
                                      const uint8_t* data, size_t length) {
  if (code == kCodeQuery) {
    // A device with an address answers the asking host; one without can
    // only broadcast.
    Announce(now, kResponse | kHasData, mAddress != 0 && sourceIP != 0 ? sourceIP : kBroadcastIP);
    return;
  }
  if (code != kCodeAssign || length < kDiscoveryBytes || mFaults.NeverAccept) {
    return;
  }
  const auto serial = SerialField();
  if (std::memcmp(data + kSerialOffset, serial.data(), kSerialBytes) != 0) {
    return;
  }
  uint32_t address;
  std::memcpy(&address, data + kAddressOffset, sizeof(address));
  const auto port = static_cast<uint16_t>(GetLE32(data + kHostPortOffset));
  if (address == 0 || sourceIP == 0) {
    return;
  }
  if (address != mAddress || port != mHostPort || sourceIP != mHostIP) {
    mAddress = address;
    mHostPort = port;
    mHostIP = sourceIP;
    mAssignedAt = now;
    mNextStatus = now + kStatusIntervalSeconds;
    mHasLast = false;
    mLastAnswers.clear();
    Event("assigned " + mConfig.Serial + " " + IPText(address) + " " + std::to_string(port));
  }
  // Accepted from the new address, also when the host repeats itself.
  std::vector<uint8_t> accept = Header(kTypeDiscovery, kResponse, 0, kCodeAccept, kDiscoveryBytes);
  std::memcpy(accept.data() + kAddressOffset, &address, sizeof(address));
  std::memcpy(accept.data() + kSerialOffset, serial.data(), serial.size());
  sOutgoing out{mConfig.Address, mAddress, mHostIP, kDevicePort, std::move(accept), now};
  mSink(std::move(out));
}

void cEmulatedDevice::HandleCommand(double now, const uint8_t* data, size_t length) {
  const uint16_t type = GetLE16(data);
  const uint8_t sequence = data[3];
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  const std::string description = mConfig.Serial + " " + std::to_string(type) + " " +
                                  std::to_string(code) + " " + std::to_string(sequence);
  if (mHasLast && sequence == mLastSequence) {
    // The host did not hear the answer: it gets the same one again, and the
    // command is not carried out twice.
    Event("repeat " + description);
    SendAnswers(now);
    return;
  }
  Event("command " + description);
  mHasLast = true;
  mLastSequence = sequence;
  mLastAnswers.clear();
  if (mFaults.ReplyType >= 0 && type == mFaults.ReplyType) {
    std::vector<uint8_t> reply =
        Header(type, kReplyFlags, sequence, code, kHeaderBytes + kReplyPayloadBytes);
    const size_t echoed = std::min(length - kHeaderBytes, kReplyPayloadBytes);
    std::memcpy(reply.data() + kHeaderBytes, data + kHeaderBytes, echoed);
    mLastAnswers.push_back(std::move(reply));
  }
  mLastAnswers.push_back(Header(type, kAckFlags, sequence, code, kHeaderBytes));
  SendAnswers(now);
}

void cEmulatedDevice::SendAnswers(double now) {
  for (const std::vector<uint8_t>& answer : mLastAnswers) {
    const bool acknowledgement = answer[2] == kAckFlags;
    if (acknowledgement && HitsShare(mFaults.DropAckPercent, mDropAccumulator)) {
      continue;
    }
    double delay = 0;
    if (acknowledgement && HitsShare(mFaults.DelayAckPercent, mDelayAccumulator)) {
      delay = mFaults.DelayMilliseconds / 1000.0;
    }
    SendToHost(now, answer, delay);
  }
}

bool cEmulatedDevice::HitsShare(int percent, int& accumulator) {
  if (percent <= 0) {
    return false;
  }
  accumulator += std::min(percent, 100);
  if (accumulator >= 100) {
    accumulator -= 100;
    return true;
  }
  return false;
}

bool cEmulatedDevice::Silent(double now) const {
  return mFaults.SilentAfterSeconds >= 0 && now - mAssignedAt >= mFaults.SilentAfterSeconds;
}

void cEmulatedDevice::SendToHost(double now, std::vector<uint8_t> payload, double delay) {
  if (mAddress == 0 || mHostPort == 0 || Silent(now)) {
    return;
  }
  sOutgoing out{mConfig.Address, mAddress, mHostIP, mHostPort, std::move(payload), now + delay};
  mSink(std::move(out));
}

}  // namespace DeviceEmulator
