#include "cameralibrary/transport/network/InputEthernet.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cameralibrary/platform/Identity.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"

namespace CameraLibrary {

namespace {

// The receive thread waits at most this long, so that silence is noticed.
constexpr double kReceiveWaitSeconds = 1.0;
// A device that has sent something is lost after this much silence...
constexpr double kSilenceAfterTrafficSeconds = 6.0;
// ...and one that never has, after this long.
constexpr double kSilenceBeforeTrafficSeconds = 15.0;
// An unacknowledged command goes out again after a random interval spread
// uniformly over 2.0 to 2.5 seconds in 1024 steps.
constexpr double kResendBaseSeconds = 2.0;
constexpr double kResendSpreadSeconds = 0.5;
constexpr uint32_t kResendSteps = 0x3FF;
// The largest UDP payload over IPv4.
constexpr int32_t kMaxDatagramBytes = 65507;
constexpr size_t kLocationCharacters = 255;
// Host ports are 16-bit.
constexpr int32_t kLargestPort = 0xFFFF;

double RandomResendInterval() {
  const uint32_t r = RandomValue() & kResendSteps;
  return kResendBaseSeconds + kResendSpreadSeconds * r / kResendSteps;
}

uint16_t PacketType(const uint8_t* data) {
  return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

// Whether a command leaves the queue right after it is first sent: a reset
// (type 23) goes out without the acknowledgement request, so no answer can
// ever finish it, and a device reset reboots the device besides.
bool IsUnacknowledged(const std::vector<uint8_t>& data) {
  return PacketType(data.data()) == kPacketTypeReset;
}

// A shortfall is told once per process: it is a system setting.
std::atomic<bool> gBufferShortfallLogged{false};

}  // namespace

bool ReadCommandAnswer(const uint8_t* data, size_t length, uint8_t& flags, uint8_t& sequence) {
  if (data == nullptr || length < 4 || PacketType(data) > kLastCommandPacketType) {
    return false;
  }
  flags = data[2];
  sequence = data[3];
  return true;
}

void cInputEthernet::SetDatagramObserver(std::shared_ptr<cDatagramObserver> observer) {
  std::lock_guard<std::mutex> lock(mObserverLock);
  mObserved.store(observer != nullptr);
  mObserver = std::move(observer);
}

void cInputEthernet::Observe(sObservedDatagram::eDirection direction, const uint8_t* data,
                             int32_t length) {
  if (!mObserved.load(std::memory_order_relaxed)) {
    return;
  }
  std::shared_ptr<cDatagramObserver> observer;
  {
    std::lock_guard<std::mutex> lock(mObserverLock);
    observer = mObserver;
  }
  if (!observer) {
    return;
  }
  sObservedDatagram datagram;
  datagram.Direction = direction;
  datagram.TimeMicroseconds = WallClockMicroseconds();
  const sSocketAddress device{mDeviceAddress, kDevicePort};
  const sSocketAddress host{mLocalAddress.Address, static_cast<uint16_t>(mHostPort)};
  const bool fromDevice = direction == sObservedDatagram::eDirection::DeviceToHost;
  datagram.Source = fromDevice ? device : host;
  datagram.Destination = fromDevice ? host : device;
  datagram.Data = data;
  datagram.Length = length;
  observer->OnDatagram(*this, datagram);
}

int32_t cInputEthernet::ReceiveBufferSizeFor(uint8_t revision) {
  switch (revision) {
    case 55:
    case 56:
    case 64:
    case 65:
      return kLargeReceiveBufferBytes;
    case 36:
    case 37:
      return kMediumReceiveBufferBytes;
    default:
      break;
  }
  if ((revision >= 49 && revision <= 54) || (revision >= 59 && revision <= 63) ||
      (revision >= 66 && revision <= 73)) {
    return kMediumReceiveBufferBytes;
  }
  return kDefaultReceiveBufferBytes;
}

cInputEthernet::cInputEthernet(cInputManager* manager, const std::string& adapterText,
                               uint32_t deviceAddress, int32_t hostPort,
                               const Announcement& announcement)
    : mManager(manager),
      mAdapterText(adapterText),
      mDeviceAddress(deviceAddress),
      mHostPort(hostPort),
      mAnnouncement(announcement),
      mSerialText(SerialText(announcement.data() + kSerialOffset)),
      mLastReceiveTimer(mClock) {
  char location[kLocationCharacters + 1];
  std::snprintf(location, sizeof(location), "Device://%s:%d/%s",
                AddressText(mDeviceAddress).c_str(), mHostPort, mSerialText.c_str());
  mLocationText = location;

  if (hostPort <= 0 || hostPort > kLargestPort) {
    return;
  }
  mLocalAddress = MakeAddress(adapterText, static_cast<uint16_t>(hostPort));
  if (mLocalAddress.Address == 0 || !mSocket.Create(SOCK_DGRAM, IPPROTO_UDP)) {
    return;
  }
  SetReceiveBuffer(mAnnouncement[kAnnounceRevisionOffset]);
  if (mSocket.Bind(mLocalAddress) != 0) {
    mSocket.Close();
    return;
  }
  mConnected.store(true);
}

cInputEthernet::~cInputEthernet() {
  Close();
  mReceiveThread.Stop();
  std::unique_lock<std::shared_mutex> lock(mSocketLock);
  mSocket.Close();
}

void cInputEthernet::SetReceiveBuffer(uint8_t revision) {
  const int32_t wanted = ReceiveBufferSizeFor(revision);
  // The forced variant passes the system's limit where the process may; the
  // plain one is capped by it.
  if (mSocket.SetOption(SOL_SOCKET, SO_RCVBUFFORCE, wanted) != 0) {
    mSocket.SetOption(SOL_SOCKET, SO_RCVBUF, wanted);
  }
  int granted = 0;
  mSocket.GetOption(SOL_SOCKET, SO_RCVBUF, granted);
  mReceiveBufferBytes = granted;
  if (granted < wanted && !gBufferShortfallLogged.exchange(true)) {
    LogMessage(
        "network receive buffer of %d bytes asked, %d granted; frames may be lost "
        "(raise net.core.rmem_max)",
        wanted, granted);
  }
}

SerialBytes cInputEthernet::RawSerial() const {
  SerialBytes serial;
  std::memcpy(serial.data(), mAnnouncement.data() + kSerialOffset, kSerialBytes);
  return serial;
}

bool cInputEthernet::Reserved26() const {
  return AddressOctet(mDeviceAddress, 3) == 1;
}

int32_t cInputEthernet::Open() {
  if (!mConnected.load() || mLostReported.load()) {
    return -1;
  }
  if (mReceiveThread.IsRunning()) {
    return 0;
  }
  {
    std::shared_lock<std::shared_mutex> lock(mSocketLock);
    if (!mBatch.Open(mSocket.Handle())) {
      return -1;
    }
  }
  mReceiveThread.Start(
      "receive " + mSerialText, [this](const std::atomic<bool>& stop) { ReceiveThread(stop); },
      cThread::ePriority::Highest);
  return 0;
}

void cInputEthernet::Close() {
  mConnected.store(false);
  mReceiveThread.RequestStop();
  if (mReceiveThread.IsCurrent()) {
    return;  // the thread ends after this pass; it is joined by the destructor
  }
  WakeReceiveThread();
  mReceiveThread.Stop();
  std::unique_lock<std::shared_mutex> lock(mSocketLock);
  mSocket.Close();
}

void cInputEthernet::DropConnection() {
  mConnected.store(false);
  if (!mReceiveThread.IsCurrent()) {
    // Stopped first, so that the listener hears of the loss on one thread
    // only.
    mReceiveThread.RequestStop();
    WakeReceiveThread();
    mReceiveThread.Stop();
    std::unique_lock<std::shared_mutex> lock(mSocketLock);
    mSocket.Close();
  }
  ConnectionLost();
}

int32_t cInputEthernet::SendCommand(const uint8_t* data, int32_t length) {
  return SendTrackedCommand(data, length, 0);
}

int32_t cInputEthernet::SendTrackedCommand(const uint8_t* data, int32_t length, uint64_t token) {
  if (data == nullptr || length < 4 || length > kMaxDatagramBytes || !mConnected.load()) {
    return 0;
  }
  sPendingCommand command(mClock);
  command.Token = token;
  command.Data.assign(data, data + length);
  command.Data[2] = PacketType(data) == kPacketTypeReset ? kResetCommandFlags : kCommandFlags;
  command.Data[3] = 0;
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    mPendingCommands.push_back(std::move(command));
  }
  WakeReceiveThread();
  return length;
}

void cInputEthernet::WakeReceiveThread() {
  std::shared_lock<std::shared_mutex> lock(mSocketLock);
  mBatch.Wake(mSocket.Handle());
}

int32_t cInputEthernet::PendingCommands() const {
  std::lock_guard<std::mutex> lock(mQueueLock);
  return static_cast<int32_t>(mPendingCommands.size());
}

int32_t cInputEthernet::SendDatagram(const uint8_t* data, int32_t length) {
  if (data == nullptr || length <= 0 || length > kMaxDatagramBytes) {
    return 0;
  }
  int32_t sent;
  {
    std::shared_lock<std::shared_mutex> lock(mSocketLock);
    sent = mSocket.SendTo(data, length, sSocketAddress{mDeviceAddress, kDevicePort});
  }
  if (sent == length) {
    Observe(sObservedDatagram::eDirection::HostToDevice, data, length);
  }
  return sent;
}

bool cInputEthernet::ServiceQueue() {
  bool firstSend = false;
  uint64_t token = 0;
  uint8_t sequence = 0;
  const bool sent = SendFront(firstSend, token, sequence);
  // Outside the queue lock, before anything further is received: answers
  // from now on may be for this command.
  if (firstSend) {
    if (cInputListener* listener = Listener()) {
      listener->OnCommandSent(token, sequence);
    }
  }
  return sent;
}

bool cInputEthernet::SendFront(bool& firstSend, uint64_t& token, uint8_t& sequence) {
  std::lock_guard<std::mutex> lock(mQueueLock);
  if (mPendingCommands.empty()) {
    return true;
  }
  sPendingCommand& front = mPendingCommands.front();
  bool send = false;
  if (!front.Sent) {
    front.Data[3] = static_cast<uint8_t>(mNextSequence);
    front.Sequence = static_cast<uint8_t>(mNextSequence);
    front.Sent = true;
    front.HasReply = false;
    front.ResendInterval = RandomResendInterval();
    // 2, 3, ..., 255, 1, 2, ...: 0 is never used.
    mNextSequence = (mNextSequence + 1) % 256;
    if (mNextSequence == 0) {
      mNextSequence = 1;
    }
    front.Retries = 0;
    front.SendTimer.Restart();
    send = true;
    firstSend = true;
    token = front.Token;
    sequence = front.Sequence;
  } else if (front.SendTimer.Seconds() > front.ResendInterval) {
    front.SendTimer.Restart();
    front.ResendInterval = RandomResendInterval();
    ++front.Retries;
    mRetransmissions.fetch_add(1);
    LogDebug(eLogCategory::Network, "%s: command %u unanswered; sending it again (retry %d)",
             mLocationText.c_str(), static_cast<unsigned>(front.Sequence),
             static_cast<int>(front.Retries));
    send = true;
  }
  if (!send) {
    return true;
  }
  const auto length = static_cast<int32_t>(front.Data.size());
  // The receive thread is the only one that sends here, and the socket is
  // closed only after it has ended: no socket lock is needed.
  const int32_t sent =
      mSocket.SendTo(front.Data.data(), length, sSocketAddress{mDeviceAddress, kDevicePort});
  if (sent == length) {
    Observe(sObservedDatagram::eDirection::HostToDevice, front.Data.data(), length);
  }
  if (IsUnacknowledged(front.Data)) {
    mPendingCommands.pop_front();
  }
  return sent >= length;
}

bool cInputEthernet::HandleAnswer(uint8_t flags, uint8_t sequence) {
  bool finished = false;
  bool withoutReply = false;
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mPendingCommands.empty() || !mPendingCommands.front().Sent ||
        (flags & kFlagResponse) == 0) {
      return false;
    }
    sPendingCommand& front = mPendingCommands.front();
    if ((flags & kFlagHasData) != 0 && sequence == front.Sequence) {
      front.HasReply = true;
    }
    if ((flags & kFlagDone) != 0 && sequence == front.Sequence) {
      withoutReply = !front.HasReply;
      mPendingCommands.pop_front();
      if (!mPendingCommands.empty() && mPendingCommands.front().Sent) {
        mPendingCommands.front().SendTimer.Restart();
      }
      finished = true;
    }
  }
  // Outside the queue lock: the camera may queue its next command from here.
  if (withoutReply) {
    if (cInputListener* listener = Listener()) {
      listener->OnDataReceived(nullptr, 0);
    }
  }
  return finished;
}

double cInputEthernet::WaitSeconds() {
  std::lock_guard<std::mutex> lock(mQueueLock);
  if (mPendingCommands.empty()) {
    return kReceiveWaitSeconds;
  }
  const sPendingCommand& front = mPendingCommands.front();
  if (!front.Sent) {
    return 0;
  }
  // Woken in time for the resend, so that it leaves within its interval.
  const double due = front.ResendInterval - front.SendTimer.Seconds();
  return std::clamp(due, 0.0, kReceiveWaitSeconds);
}

void cInputEthernet::ReceiveThread(const std::atomic<bool>& stop) {
  // Silence counts from the start of receiving, not from when the input was
  // made: a camera may open it a while after discovery.
  mLastReceiveTimer.Restart();
  // After a full batch more datagrams are likely waiting: the next pass
  // takes them without waiting first.
  bool fullBatch = false;
  while (!stop.load()) {
    const int handle = mSocket.Handle();
    const unsigned count = mBatch.Receive(handle, fullBatch ? 0.0 : WaitSeconds());
    fullBatch = count == cDatagramBatch::kSlots;
    bool received = false;
    for (unsigned i = 0; i < count; ++i) {
      const int32_t n = mBatch.Length(i);
      if (n <= 0) {
        continue;  // empty, or too long for the buffer
      }
      if (mBatch.Source(i) != mDeviceAddress) {
        mForeignDatagrams.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      received = true;
      const uint8_t* data = mBatch.Data(i);
      Observe(sObservedDatagram::eDirection::DeviceToHost, data, n);
      uint8_t flags = 0;
      uint8_t sequence = 0;
      if (ReadCommandAnswer(data, static_cast<size_t>(n), flags, sequence) &&
          HandleAnswer(flags, sequence) && !ServiceQueue()) {
        ConnectionLost();
        return;
      }
      if (cInputListener* listener = Listener()) {
        listener->OnDataReceived(data, n);
      }
    }
    if (received) {
      mHasReceived = true;
      mLastReceiveTimer.Restart();
    } else {
      const double limit =
          mHasReceived ? kSilenceAfterTrafficSeconds : kSilenceBeforeTrafficSeconds;
      if (mLastReceiveTimer.Seconds() > limit) {
        ConnectionLost();
        return;
      }
    }
    if (stop.load()) {
      return;
    }
    if (!ServiceQueue()) {
      ConnectionLost();
      return;
    }
  }
}

void cInputEthernet::ConnectionLost() {
  if (mLostReported.exchange(true)) {
    return;
  }
  LogMessage("lost the connection to %s", mLocationText.c_str());
  if (cInputListener* listener = Listener()) {
    listener->OnInputLost();
  }
  if (mManager != nullptr) {
    mManager->NotifyListener(
        [](cInputManagerListener& listener) { listener.OnInputLost(std::string()); });
  }
  mReceiveThread.RequestStop();
}

}  // namespace CameraLibrary
