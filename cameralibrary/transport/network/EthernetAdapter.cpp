#include "cameralibrary/transport/network/EthernetAdapter.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/network/ARPManager.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "cameralibrary/transport/network/PortAuthority.h"

namespace CameraLibrary {

namespace {

// The adapter first only listens this long: devices heard are reported as
// seen, none is taken.
constexpr double kFirstListenSeconds = 1.25;
constexpr double kReceiveWaitSeconds = 1.0;
// An assignment the device has not accepted goes out again after this long.
constexpr double kAssignResendSeconds = 2.0;
// A device that has not accepted its address after this long is let go, with
// its socket, its host port and (when it was free) its address.
constexpr double kPendingExpirySeconds = 30.0;
// Attempts at making a device's input, each with a new host port.
constexpr int kCreateAttempts = 11;
// A discovery socket that cannot be made is tried again after this long.
constexpr auto kSocketRetryStep = std::chrono::milliseconds(100);
constexpr int kSocketRetrySteps = 20;

}  // namespace

EthernetAdapter::EthernetAdapter(cInputManagerEthernet& manager, uint64_t id,
                                 const sAdapterInfo& info, std::shared_ptr<cARPManager> arp,
                                 const cClock& clock)
    : mManager(manager),
      mId(id),
      mInfo(info),
      mClock(clock),
      mARP(std::move(arp)),
      mAddresses(std::make_shared<AddressTable>(info.Address, info.Mask, mARP)),
      mResetRequests(clock) {}

EthernetAdapter::~EthernetAdapter() {
  mThread.RequestStop();
  {
    std::lock_guard<std::mutex> lock(mSocketLock);
    mSocket.Wake();
  }
  mThread.Stop();
  {
    std::lock_guard<std::mutex> lock(mSocketLock);
    mSocket.Close();
  }
  // The pending inputs were never opened: they close their sockets as they
  // go, and their ports go back.
  for (sPending& pending : mPending) {
    DiscardPending(pending);
  }
  mPending.clear();
}

void EthernetAdapter::Start() {
  mThread.Start("discovery " + AddressText(),
                [this](const std::atomic<bool>& stop) { DiscoveryThread(stop); });
}

bool EthernetAdapter::OpenSocket() {
  std::lock_guard<std::mutex> lock(mSocketLock);
  if (!mSocket.Create(SOCK_DGRAM, IPPROTO_UDP) || !mSocket.EnableWake()) {
    mSocket.Close();
    return false;
  }
  // Linux hands broadcasts only to sockets bound to the wildcard address, so
  // the socket takes the wildcard and is tied to the adapter's interface
  // instead; other adapters' sockets share the port.
  mSocket.SetOption(SOL_SOCKET, SO_REUSEADDR, 1);
  if (!mSocket.BindToDevice(mInfo.InterfaceName)) {
    // Receive still filters on the arrival interface.
    LogMessage("discovery on %s hears every interface: it cannot be tied to %s",
               mInfo.AddressText.c_str(), mInfo.InterfaceName.c_str());
  }
  mSocket.SetOption(SOL_SOCKET, SO_BROADCAST, 1);
  // Devices powered up together announce themselves at once; what does not
  // fit the buffer is lost, and counted.
  const int32_t granted = mSocket.SetReceiveBuffer(kDiscoveryBufferBytes);
  mBufferBytes.store(granted);
  if (granted < kDiscoveryBufferBytes) {
    LogMessage("discovery on %s has a receive buffer of %d bytes, %d asked",
               mInfo.AddressText.c_str(), granted, kDiscoveryBufferBytes);
  }
  mSocket.EnableDropCount();
  if (!mSocket.EnablePacketInfo() || mSocket.Bind(sSocketAddress{0, kDevicePort}) != 0) {
    mSocket.Close();
    return false;
  }
  return true;
}

int32_t EthernetAdapter::Receive(uint8_t* buffer, int32_t size, double timeoutSeconds,
                                 sSocketAddress& from) {
  sReceiveInfo info;
  const int32_t n = mSocket.ReceiveFrom(buffer, size, from, timeoutSeconds, &info);
  if (n <= 0) {
    return 0;
  }
  NoteDrops(info.KernelDrops);
  // Our own broadcasts come back to us.
  if (from.Address == mInfo.Address) {
    return 0;
  }
  if (mInfo.InterfaceIndex != 0 && info.InterfaceIndex != mInfo.InterfaceIndex) {
    return 0;
  }
  if (info.Destination != mInfo.Address && info.Destination != mInfo.Broadcast &&
      info.Destination != kLimitedBroadcast) {
    return 0;
  }
  return n;
}

void EthernetAdapter::NoteDrops(uint32_t kernelDrops) {
  // The kernel's count only grows (it is absent while it is 0).
  const uint64_t before = mDrops.load();
  if (kernelDrops <= before) {
    return;
  }
  mDrops.store(kernelDrops);
  if (before == 0) {
    LogMessage("discovery on %s lost %u datagrams to a full receive buffer",
               mInfo.AddressText.c_str(), kernelDrops);
  }
}

void EthernetAdapter::DiscoveryThread(const std::atomic<bool>& stop) {
  bool failureLogged = false;
  while (!OpenSocket()) {
    if (!failureLogged) {
      LogMessage("cannot listen for devices on %s; trying again", mInfo.AddressText.c_str());
      failureLogged = true;
    }
    for (int step = 0; step < kSocketRetrySteps; ++step) {
      if (stop.load()) {
        return;
      }
      std::this_thread::sleep_for(kSocketRetryStep);
    }
  }

  std::vector<uint8_t> buffer(kReceiveBufferBytes);
  const auto size = static_cast<int32_t>(buffer.size());
  sSocketAddress from;

  const DiscoveryDatagram query = BuildDiscoveryQuery();
  Broadcast(query.data(), query.size());
  // The listening phase runs on real time whatever clock the timers use.
  const cSteadyClock realTime;
  while (!stop.load()) {
    const double remaining = kFirstListenSeconds - realTime.Now();
    if (remaining <= 0) {
      break;
    }
    const int32_t n = Receive(buffer.data(), size, std::min(remaining, kReceiveWaitSeconds), from);
    std::string serial;
    if (n > 0 && IsDeviceSighting(buffer.data(), static_cast<size_t>(n), serial)) {
      mManager.NoteDeviceSeen(serial);
    }
  }
  if (stop.load()) {
    return;
  }
  const ResetDatagram reset = BuildStartupReset();
  Broadcast(reset.data(), reset.size());

  while (!stop.load()) {
    const int32_t n = Receive(buffer.data(), size, kReceiveWaitSeconds, from);
    std::lock_guard<std::mutex> lock(mLock);
    if (n > 0) {
      HandleDatagram(buffer.data(), static_cast<size_t>(n), from);
    }
    ServicePending();
  }
}

void EthernetAdapter::HandleDatagram(const uint8_t* data, size_t length,
                                     const sSocketAddress& from) {
  const sDiscoveryMessage message = ParseDiscoveryDatagram(data, length);
  switch (message.Kind) {
    case sDiscoveryMessage::eKind::Announce:
      HandleAnnouncement(data, message, from);
      break;
    case sDiscoveryMessage::eKind::Accept:
      HandleAccept(message, from);
      break;
    case sDiscoveryMessage::eKind::ResetRequest:
      HandleResetRequest(message);
      break;
    case sDiscoveryMessage::eKind::None:
      break;
  }
}

bool EthernetAdapter::HasRoomForInput(const std::string& serial) {
  const size_t live = mManager.LiveInputs(mId);
  const size_t most = mManager.MaxLiveInputs();
  if (live < most) {
    mLiveCapLogged = false;
    return true;
  }
  if (!mLiveCapLogged) {
    LogMessage(
        "%zu devices on %s are in use, the most allowed; refusing %s and others until one "
        "goes",
        live, mInfo.AddressText.c_str(), serial.c_str());
    mLiveCapLogged = true;
  }
  return false;
}

void EthernetAdapter::HandleAnnouncement(const uint8_t* data, const sDiscoveryMessage& message,
                                         const sSocketAddress& from) {
  const std::string& serial = message.SerialText;
  const bool pendingHere = std::any_of(mPending.begin(), mPending.end(), [&](const sPending& p) {
    return p.Input->SerialString() == serial;
  });
  const bool known =
      pendingHere || mManager.IsPendingElsewhere(mId, serial) || mManager.IsKnown(serial);
  if (known) {
    return;
  }
  if (!mManager.MayConnect(mInfo.AddressText, serial)) {
    LogDebug(eLogCategory::Discovery, "announcement of %s from %s on %s: not to be connected",
             serial.c_str(), CameraLibrary::AddressText(from.Address).c_str(),
             mInfo.AddressText.c_str());
    return;
  }
  LogDebug(eLogCategory::Discovery, "announcement of %s from %s on %s", serial.c_str(),
           CameraLibrary::AddressText(from.Address).c_str(), mInfo.AddressText.c_str());
  if (!HasRoomForInput(serial)) {
    return;
  }
  if (mPending.size() >= kMaxPending) {
    if (!mPendingCapLogged) {
      LogMessage("%zu devices on %s have not accepted their addresses; ignoring more",
                 mPending.size(), mInfo.AddressText.c_str());
      mPendingCapLogged = true;
    }
    return;
  }
  if (!mManager.ReservePending(mId, serial)) {
    return;  // another adapter took it meanwhile
  }
  cInputEthernet::Announcement announcement;
  std::memcpy(announcement.data(), data, announcement.size());
  AddressTable::sAssignment assignment;
  std::unique_ptr<cInputEthernet> input = CreateInput(announcement, assignment);
  if (input == nullptr) {
    mManager.ReleasePending(mId, serial);
    return;
  }
  mPending.emplace_back(std::move(input), assignment, from.Address, mClock);
  mPendingCount.store(mPending.size());
  SendAssign(mPending.back());
}

std::unique_ptr<cInputEthernet> EthernetAdapter::CreateInput(
    const cInputEthernet::Announcement& announcement, AddressTable::sAssignment& assignment) {
  const uint8_t* mac = announcement.data() + kAnnounceMACOffset;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (!mAddresses->Assign(mac, assignment)) {
      return nullptr;
    }
    const int32_t port = cPortAuthority::Instance().TakePort();
    if (port == 0) {
      mAddresses->Release(assignment);
      return nullptr;
    }
    auto input = std::make_unique<cInputEthernet>(&mManager, mInfo.AddressText, assignment.Address,
                                                  port, announcement);
    if (input->IsConnected()) {
      return input;
    }
    // The port could not be had (it is not given back: whatever holds it may
    // hold it still); the address is not to blame and goes back.
    mAddresses->Release(assignment);
  }
  return nullptr;
}

void EthernetAdapter::HandleAccept(const sDiscoveryMessage& message, const sSocketAddress& from) {
  auto found = std::find_if(mPending.begin(), mPending.end(), [&](const sPending& p) {
    return p.Input->SerialString() == message.SerialText;
  });
  if (found == mPending.end()) {
    return;
  }
  // Only the device itself can accept: from its new address, from the
  // address it announced from, or before it has any.
  const uint32_t expected = found->Input->DeviceAddress();
  if (from.Address != expected && from.Address != found->AnnouncedFrom && from.Address != 0) {
    if (!found->RefusalLogged) {
      LogMessage("refused an acceptance of %s from %s: expected it from %s or %s",
                 message.SerialText.c_str(), CameraLibrary::AddressText(from.Address).c_str(),
                 CameraLibrary::AddressText(expected).c_str(),
                 CameraLibrary::AddressText(found->AnnouncedFrom).c_str());
      found->RefusalLogged = true;
    }
    return;
  }
  // At the cap the device stays pending: its assignment is repeated, and it
  // is taken when it accepts again once there is room.
  if (!HasRoomForInput(message.SerialText)) {
    return;
  }
  std::unique_ptr<cInputEthernet> input = std::move(found->Input);
  const AddressTable::sAssignment assignment = found->Assignment;
  mPending.erase(found);
  mPendingCount.store(mPending.size());
  LogDebug(eLogCategory::Discovery, "%s accepted address %s from %s", message.SerialText.c_str(),
           CameraLibrary::AddressText(input->DeviceAddress()).c_str(),
           CameraLibrary::AddressText(from.Address).c_str());
  LogMessage("found %s at %s", input->SerialString().c_str(), input->Location().c_str());
  const std::string serial = input->SerialString();
  // Published while still marked pending, so that no other adapter takes
  // the device before its camera exists.
  mManager.PublishInput(std::move(input), mId, mAddresses, assignment);
  mManager.ReleasePending(mId, serial);
}

void EthernetAdapter::HandleResetRequest(const sDiscoveryMessage& message) {
  if (mResetRequests.Note(message.Serial)) {
    LogMessage("resetting device %s on %s at its request", message.SerialText.c_str(),
               mInfo.AddressText.c_str());
    const ResetDatagram reset = BuildDeviceReset(message.Serial);
    Broadcast(reset.data(), reset.size());
  }
}

void EthernetAdapter::ServicePending() {
  for (auto it = mPending.begin(); it != mPending.end();) {
    if (it->Age.Seconds() > kPendingExpirySeconds) {
      if (it->Input != nullptr) {
        LogDebug(eLogCategory::Discovery, "%s did not accept address %s in time; forgotten",
                 it->Input->SerialString().c_str(),
                 CameraLibrary::AddressText(it->Input->DeviceAddress()).c_str());
      }
      DiscardPending(*it);
      it = mPending.erase(it);
      continue;
    }
    if (it->AssignTimer.Seconds() > kAssignResendSeconds) {
      SendAssign(*it);
    }
    ++it;
  }
  if (mPending.size() < kMaxPending) {
    mPendingCapLogged = false;
  }
  mPendingCount.store(mPending.size());
}

void EthernetAdapter::DiscardPending(sPending& pending) {
  if (pending.Input == nullptr) {
    return;
  }
  mManager.ReleasePending(mId, pending.Input->SerialString());
  const int32_t port = pending.Input->HostPort();
  pending.Input.reset();  // closes its socket
  cPortAuthority::Instance().ReturnPort(port);
  mAddresses->Release(pending.Assignment);
}

void EthernetAdapter::SendAssign(sPending& pending) {
  const DiscoveryDatagram assign = BuildDiscoveryAssign(
      pending.Input->DeviceAddress(), pending.Input->RawSerial(), pending.Input->HostPort());
  LogDebug(eLogCategory::Discovery, "assigning %s to %s (host port %d) on %s",
           CameraLibrary::AddressText(pending.Input->DeviceAddress()).c_str(),
           pending.Input->SerialString().c_str(), static_cast<int>(pending.Input->HostPort()),
           mInfo.AddressText.c_str());
  Broadcast(assign.data(), assign.size());
  pending.AssignTimer.Restart();
}

void EthernetAdapter::Broadcast(const uint8_t* data, size_t length) {
  // Send failures are ignored: the conversation repeats itself.
  mSocket.SendTo(data, static_cast<int32_t>(length), sSocketAddress{mInfo.Broadcast, kDevicePort},
                 mInfo.Address);
}

}  // namespace CameraLibrary
