/*
 * Replays a capture's network traffic as though it came from live Ethernet devices.
 * cInputManagerPlayback::Load reads the capture and groups datagrams by the source address of each
 * announcing device. It then builds one cInputPlayback per device, in the order of their first
 * announcements. Open starts each input's own thread, which waits under mPlayLock until Play or
 * Close. It then hands the device's datagrams to the listener, paced by their recorded times
 * unless asFastAsPossible is set. Close sets mClosed, wakes the waiting thread and stops it, and
 * the manager's destructor closes every input.
 */
#include "cameralibrary/transport/playback/InputPlayback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"

namespace CameraLibrary {

namespace {

// Room for the location text: snprintf writes at most this many characters plus a terminator and
// cuts a longer text short.
constexpr size_t kLocationCharacters = 255;
// A paced replay sleeps at most this long at a time, so that Close is quick.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

// The size is checked before parsing, so the parser only sees datagrams of exactly a discovery
// datagram's size; an announcement must also come from the device port.
bool IsAnnouncement(const sCapturedDatagram& datagram) {
  return datagram.Source.Port == kDevicePort && datagram.Data.size() == kDiscoveryDatagramBytes &&
         ParseDiscoveryDatagram(datagram.Data.data(), datagram.Data.size()).Kind ==
             sDiscoveryMessage::eKind::Announce;
}

}  // namespace

// ------------------------------------------------------------------ input

cInputPlayback::cInputPlayback(const DiscoveryDatagram& announcement, uint32_t deviceAddress,
                               int32_t hostPort, std::vector<sCapturedDatagram> datagrams,
                               bool asFastAsPossible)
    : mAnnouncement(announcement),
      mDatagrams(std::move(datagrams)),
      mAsFastAsPossible(asFastAsPossible),
      mSerial(SerialText(announcement.data() + kSerialOffset)) {
  char location[kLocationCharacters + 1];
  std::snprintf(location, sizeof(location), "Device://%s:%d/%s", AddressText(deviceAddress).c_str(),
                hostPort, mSerial.c_str());
  mLocation = location;
}

cInputPlayback::~cInputPlayback() {
  // Closing here stops the replay thread before the datagrams and other members it reads are
  // destroyed.
  Close();
}

uint8_t cInputPlayback::AnnouncedRevision() const {
  // Each announced value is one byte read at a fixed offset of the stored announcement.
  return mAnnouncement[kAnnounceRevisionOffset];
}
uint8_t cInputPlayback::AnnouncedVariant() const {
  return mAnnouncement[kAnnounceVariantOffset];
}
uint8_t cInputPlayback::AnnouncedOption() const {
  return mAnnouncement[kAnnounceOptionOffset];
}
uint8_t cInputPlayback::AnnouncedModelOption() const {
  return mAnnouncement[kAnnounceModelOptionOffset];
}

int32_t cInputPlayback::Open() {
  {
    std::lock_guard<std::mutex> lock(mPlayLock);
    // Once closed, Open returns -1, so a closed input cannot start its thread again; the lock is
    // released before the thread starts.
    if (mClosed) {
      return -1;
    }
  }
  if (!mThread.IsRunning()) {
    // The thread first blocks in Replay until Play or Close, so Open alone delivers nothing.
    mThread.Start("playback " + mSerial, [this](const std::atomic<bool>& stop) { Replay(stop); });
  }
  return 0;
}

void cInputPlayback::Close() {
  {
    std::lock_guard<std::mutex> lock(mPlayLock);
    // mClosed is set under the lock before the notify, so a Replay that is waiting sees it and
    // returns without delivering.
    mClosed = true;
  }
  mPlayChanged.notify_all();
  mThread.RequestStop();
  // Stop is not called from the replay thread itself, as when a listener closes the input from
  // OnDataReceived; RequestStop alone makes the loop return at its next check.
  if (!mThread.IsCurrent()) {
    mThread.Stop();
  }
}

int32_t cInputPlayback::SendCommand(const uint8_t* data, int32_t length) {
  // Nothing is sent: a non-null buffer of positive length reports its whole length as sent, and
  // anything else reports 0.
  return data != nullptr && length > 0 ? length : 0;
}

int32_t cInputPlayback::SendDatagram(const uint8_t* data, int32_t length) {
  return data != nullptr && length > 0 ? length : 0;
}

void cInputPlayback::Play() {
  {
    std::lock_guard<std::mutex> lock(mPlayLock);
    // Setting mPlaying under the lock means a Replay that starts waiting later sees it at once, so
    // Play may come before Open.
    mPlaying = true;
  }
  mPlayChanged.notify_all();
}

void cInputPlayback::Replay(const std::atomic<bool>& stop) {
  {
    std::unique_lock<std::mutex> lock(mPlayLock);
    // The predicate covers spurious wakeups and a Play or Close that came before the wait began.
    mPlayChanged.wait(lock, [&] { return mPlaying || mClosed; });
    if (mClosed) {
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // Each datagram is due at start plus its offset from the first datagram's time, e.g. recorded
  // times 1000000 and 1250000 make the second due 250 ms after start. With no datagrams the loop
  // is skipped and the input finishes at once.
  const int64_t firstTime = mDatagrams.empty() ? 0 : mDatagrams.front().TimeMicroseconds;
  for (const sCapturedDatagram& datagram : mDatagrams) {
    if (!mAsFastAsPossible) {
      // Times that run backwards (a clock step while recording) do not
      // hold the replay up: such a datagram goes at once.
      const auto due = start + std::chrono::microseconds(
                                   std::max<int64_t>(0, datagram.TimeMicroseconds - firstTime));
      // Sleeping in slices of at most kLongestSleep lets a stop request end the wait within about
      // 50 ms; the time left is recomputed on each pass.
      while (!stop.load() && Clock::now() < due) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kLongestSleep, due - Clock::now()));
      }
    }
    // Checked after pacing and before delivery, so a stop delivers nothing more and leaves
    // mFinished false.
    if (stop.load()) {
      return;
    }
    // Listener() is read for each datagram, so a listener set during the replay gets the datagrams
    // that follow; with no listener the datagram is still counted as delivered.
    if (cInputListener* listener = Listener()) {
      listener->OnDataReceived(datagram.Data.data(), static_cast<int32_t>(datagram.Data.size()));
    }
    mDelivered.fetch_add(1, std::memory_order_relaxed);
  }
  // Reached only when every datagram was handed over without a stop.
  mFinished.store(true);
}

// ------------------------------------------------------------------ manager

cInputManagerPlayback::cInputManagerPlayback(bool asFastAsPossible)
    : mAsFastAsPossible(asFastAsPossible) {}

cInputManagerPlayback::~cInputManagerPlayback() {
  std::lock_guard<std::mutex> lock(mLock);
  // Closing every input stops each replay thread while the inputs are still alive.
  for (auto& input : mInputs) {
    input->Close();
  }
}

bool cInputManagerPlayback::Load(const std::string& path, std::string& error,
                                 std::string& warning) {
  std::vector<sCapturedDatagram> datagrams;
  uint64_t skipped = 0;
  // ReadCapture reports a failure through its warning argument, so that text is moved into error.
  if (!ReadCapture(path, datagrams, skipped, warning)) {
    error = warning;
    warning.clear();
    return false;
  }
  // Devices in the order of their announcements; each takes the datagrams
  // its address sent to a host port (not discovery traffic).
  struct sDevice {
    DiscoveryDatagram Announcement{};
    int32_t HostPort = 0;
    std::vector<sCapturedDatagram> Datagrams;
  };
  // Maps an announcing address to its index in devices, so the devices keep announcement order
  // while lookups go by address.
  std::map<uint32_t, size_t> byAddress;
  std::vector<std::pair<uint32_t, sDevice>> devices;
  for (sCapturedDatagram& datagram : datagrams) {
    const uint32_t address = datagram.Source.Address;
    auto found = byAddress.find(address);
    // Only the first announcement of an address creates a device; repeated announcements are
    // dropped, and no announcement goes into a device's datagrams.
    if (IsAnnouncement(datagram)) {
      if (found == byAddress.end()) {
        byAddress[address] = devices.size();
        devices.emplace_back(address, sDevice());
        std::copy(datagram.Data.begin(), datagram.Data.end(),
                  devices.back().second.Announcement.begin());
      }
      continue;
    }
    // A datagram is kept only if it comes from an address already announced, was sent from the
    // device port and went to some other port. Datagrams a device sent before its first
    // announcement are dropped.
    if (found == byAddress.end() || datagram.Source.Port != kDevicePort ||
        datagram.Destination.Port == kDevicePort) {
      continue;  // host to device, discovery, or a device not announced
    }
    sDevice& device = devices[found->second].second;
    // The first host port a device's data goes to becomes its port, and datagrams to other ports
    // are dropped, e.g. with a first port of 1510, later datagrams to 1511 are skipped.
    if (device.HostPort == 0) {
      device.HostPort = datagram.Destination.Port;
    }
    if (datagram.Destination.Port == device.HostPort) {
      device.Datagrams.push_back(std::move(datagram));
    }
  }
  // A capture with no announcement leaves mInputs unchanged.
  if (devices.empty()) {
    error = path + " holds no device announcement";
    return false;
  }
  // Inputs are appended, so a second Load adds its devices after those already loaded.
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& [address, device] : devices) {
    mInputs.push_back(std::make_unique<cInputPlayback>(device.Announcement, address,
                                                       device.HostPort, std::move(device.Datagrams),
                                                       mAsFastAsPossible));
  }
  // The skipped count is joined to any warning ReadCapture gave with "; ".
  if (skipped != 0) {
    warning += (warning.empty() ? "" : "; ") + std::to_string(skipped) +
               " records that are not IPv4/UDP datagrams skipped";
  }
  return true;
}

cInputBase* cInputManagerPlayback::Input(int32_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  // A claimed input is not handed out again; out-of-range indices also give null.
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size() ||
      mInputs[static_cast<size_t>(index)]->IsClaimed()) {
    return nullptr;
  }
  return mInputs[static_cast<size_t>(index)].get();
}

int32_t cInputManagerPlayback::InputCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return static_cast<int32_t>(mInputs.size());
}

void cInputManagerPlayback::InputKind(int32_t index, DeviceKind& kind) {
  std::lock_guard<std::mutex> lock(mLock);
  // An index out of range reports Kind -1; otherwise the kind comes from the announced revision
  // and variant, as for a live Ethernet device.
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    kind.Kind = -1;
    return;
  }
  const cInputPlayback& input = *mInputs[static_cast<size_t>(index)];
  EthernetDeviceKind(input.AnnouncedRevision(), input.AnnouncedVariant(), kind);
}

void cInputManagerPlayback::Play() {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto& input : mInputs) {
    input->Play();
  }
}

bool cInputManagerPlayback::Finished() const {
  std::lock_guard<std::mutex> lock(mLock);
  // all_of is true for no inputs, so an empty manager counts as finished.
  return std::all_of(mInputs.begin(), mInputs.end(),
                     [](const auto& input) { return input->Finished(); });
}

uint64_t cInputManagerPlayback::Delivered() const {
  std::lock_guard<std::mutex> lock(mLock);
  uint64_t delivered = 0;
  // Each count is read atomically, but the counts may still be growing on their replay threads
  // while they are summed.
  for (const auto& input : mInputs) {
    delivered += input->Delivered();
  }
  return delivered;
}

cInputPlayback* cInputManagerPlayback::Playback(int32_t index) {
  std::lock_guard<std::mutex> lock(mLock);
  // Unlike Input, this returns an input whether or not it is claimed.
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    return nullptr;
  }
  return mInputs[static_cast<size_t>(index)].get();
}

}  // namespace CameraLibrary
