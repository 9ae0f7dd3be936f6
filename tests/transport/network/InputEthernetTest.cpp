// The Ethernet connection against a device played by a plain UDP socket on
// the loopback of a private network namespace, so that every byte on the
// wire can be checked.
#include "cameralibrary/transport/network/InputEthernet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "NetworkHarness.h"
#include "RecordingListeners.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Testing::cNamespaceScope;
using Testing::cRecordingInputListener;
using Testing::cRecordingManagerListener;
using Testing::Eventually;

constexpr char kHostAddress[] = "127.0.0.1";
constexpr int32_t kHostPort = 13100;

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

Bytes Command(uint16_t type, int32_t code, size_t length = 8) {
  Bytes command(length, 0);
  NetPacketHeader header;
  header.Type = type;
  header.Code = code;
  header.Write(command.data());
  for (size_t i = 8; i < length; ++i) {
    command[i] = static_cast<uint8_t>(i);
  }
  return command;
}

Bytes Answer(uint16_t type, uint8_t flags, uint8_t sequence) {
  Bytes answer(8, 0);
  NetPacketHeader header;
  header.Type = type;
  header.Flags = flags;
  header.Sequence = sequence;
  header.Write(answer.data());
  return answer;
}

// A UDP socket bound to an address of the namespace's loopback.
class cPeer {
 public:
  cPeer(const char* address, uint16_t port) {
    mHandle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = MakeAddress(address, 0).Address;
    mBound = bind(mHandle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  }
  ~cPeer() { close(mHandle); }
  bool Bound() const { return mBound; }

  void SendTo(const Bytes& datagram, const char* address, uint16_t port) const {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = MakeAddress(address, 0).Address;
    sendto(mHandle, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
           sizeof(target));
  }
  void SendToHost(const Bytes& datagram) const { SendTo(datagram, kHostAddress, kHostPort); }

  // The next datagram within the limit.
  std::optional<Bytes> Receive(std::chrono::milliseconds limit) const {
    timeval timeout{static_cast<time_t>(limit.count() / 1000),
                    static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    setsockopt(mHandle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    Bytes buffer(4096);
    const ssize_t n = recv(mHandle, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }

 private:
  int mHandle = -1;
  bool mBound = false;
};

class InputEthernetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "private network namespaces need root";
    }
    mScope = std::make_unique<cNamespaceScope>();
    ASSERT_TRUE(mScope->Entered());
    mDevice = std::make_unique<cPeer>(kHostAddress, kDevicePort);
    ASSERT_TRUE(mDevice->Bound());
    mManager.SetListener(&mManagerListener);
  }

  void TearDown() override {
    // The input goes before the namespace its socket lives in is left.
    mInput.reset();
    mDevice.reset();
    mScope.reset();
  }

  cInputEthernet& MakeInput(uint8_t revision = 11) {
    cInputEthernet::Announcement announcement{};
    announcement[0] = kPacketTypeDiscovery;
    announcement[4] = 1;
    std::memcpy(announcement.data() + kSerialOffset, "LOOPBACK-DEVICE", 15);
    announcement[kAnnounceRevisionOffset] = revision;
    mInput = std::make_unique<cInputEthernet>(
        &mManager, kHostAddress, MakeAddress(kHostAddress, 0).Address, kHostPort, announcement);
    return *mInput;
  }

  // An input with the recording listener attached, receiving.
  cInputEthernet& OpenInput() {
    cInputEthernet& input = MakeInput();
    EXPECT_TRUE(input.IsConnected());
    input.Attach(&mListener);
    EXPECT_EQ(input.Open(), 0);
    return input;
  }

  std::unique_ptr<cNamespaceScope> mScope;
  std::unique_ptr<cPeer> mDevice;
  Testing::cScriptedInputManager mManager{"Ethernet Device"};
  cRecordingManagerListener mManagerListener;
  cRecordingInputListener mListener;
  std::unique_ptr<cInputEthernet> mInput;
};

TEST_F(InputEthernetTest, CommandsGoOutOneAtATimeWithHostFlagsAndSequenceNumbers) {
  cInputEthernet& input = OpenInput();
  const Bytes first = Command(5, 300, 12);
  const Bytes reset = Command(kPacketTypeReset, kResetCodeDevice, 24);
  const Bytes last = Command(6, 301);
  EXPECT_EQ(input.SendCommand(first.data(), static_cast<int32_t>(first.size())), 12);
  EXPECT_EQ(input.SendCommand(reset.data(), static_cast<int32_t>(reset.size())), 24);
  EXPECT_EQ(input.SendCommand(last.data(), static_cast<int32_t>(last.size())), 8);

  // Within one pass of the receive thread, which the command wakes.
  std::optional<Bytes> sent = mDevice->Receive(1000ms);
  ASSERT_TRUE(sent.has_value());
  Bytes expected = first;
  expected[2] = 0x12;  // host request, acknowledgement requested
  expected[3] = 2;
  EXPECT_EQ(*sent, expected);
  // The rest waits for the acknowledgement.
  EXPECT_FALSE(mDevice->Receive(300ms).has_value());

  mDevice->SendToHost(Answer(5, 0x28, 2));
  sent = mDevice->Receive(1000ms);
  ASSERT_TRUE(sent.has_value());
  expected = reset;
  expected[2] = 0x10;  // a reset asks for no acknowledgement...
  expected[3] = 3;
  EXPECT_EQ(*sent, expected);
  // ...and none is awaited: the next command follows at once.
  sent = mDevice->Receive(1000ms);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ((*sent)[3], 4);
  EXPECT_EQ(input.Retransmissions(), 0u);
}

TEST_F(InputEthernetTest, OnlyTheMatchingAcknowledgementFromTheDeviceFinishesACommand) {
  cInputEthernet& input = OpenInput();
  const Bytes command = Command(5, 1);
  input.SendCommand(command.data(), 8);
  std::optional<Bytes> sent = mDevice->Receive(1000ms);
  ASSERT_TRUE(sent.has_value());
  const auto firstSent = Clock::now();
  const uint8_t sequence = (*sent)[3];

  // A wrong sequence number, and the right one from another address.
  mDevice->SendToHost(Answer(5, 0x28, static_cast<uint8_t>(sequence + 1)));
  cPeer forger("127.0.0.2", kDevicePort);
  ASSERT_TRUE(forger.Bound());
  forger.SendToHost(Answer(5, 0x28, sequence));

  // Still unfinished: sent again, 2 to 2.5 s after the first time.
  sent = mDevice->Receive(3000ms);
  ASSERT_TRUE(sent.has_value());
  const double resendAfter = SecondsBetween(firstSent, Clock::now());
  EXPECT_GE(resendAfter, 2.0);
  EXPECT_LE(resendAfter, 2.6);
  EXPECT_EQ((*sent)[3], sequence);
  EXPECT_EQ(input.ForeignDatagrams(), 1u);
  EXPECT_EQ(input.Retransmissions(), 1u);

  // The forged answer never reached the camera; the wrong one did, but
  // finished nothing.
  std::vector<cRecordingInputListener::sDelivery> deliveries = mListener.Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].Data, Answer(5, 0x28, static_cast<uint8_t>(sequence + 1)));
}

TEST_F(InputEthernetTest, AnAcknowledgementWithoutReplyDataIsAnnouncedBeforeItIsPassedOn) {
  cInputEthernet& input = OpenInput();
  const Bytes plain = Command(5, 1);
  const Bytes asking = Command(9, 2);
  input.SendCommand(plain.data(), 8);
  input.SendCommand(asking.data(), 8);

  ASSERT_TRUE(mDevice->Receive(1000ms).has_value());
  mDevice->SendToHost(Answer(5, 0x28, 2));
  ASSERT_TRUE(mDevice->Receive(1000ms).has_value());
  // Reply data first (flags 0xA0), then the acknowledgement.
  mDevice->SendToHost(Answer(9, 0xA0, 3));
  mDevice->SendToHost(Answer(9, 0x28, 3));

  ASSERT_TRUE(Eventually([&] { return mListener.Deliveries().size() == 4; }, 2000ms));
  const auto deliveries = mListener.Deliveries();
  EXPECT_TRUE(deliveries[0].NoReplyNotice);
  EXPECT_EQ(deliveries[1].Data, Answer(5, 0x28, 2));
  EXPECT_EQ(deliveries[2].Data, Answer(9, 0xA0, 3));
  EXPECT_EQ(deliveries[3].Data, Answer(9, 0x28, 3));
}

TEST_F(InputEthernetTest, DatagramsReachTheListenerWholeOrNotAtAll) {
  OpenInput();
  mDevice->SendToHost(Bytes{});
  mDevice->SendToHost(Bytes{0x42});
  mDevice->SendToHost(Bytes(kReceiveBufferBytes + 1, 0x11));  // would be cut: dropped
  mDevice->SendToHost(Bytes(kReceiveBufferBytes, 0x22));      // fits exactly
  mDevice->SendToHost(Bytes(3000, 0x33));
  mDevice->SendToHost(Answer(7, 0x20, 0));

  ASSERT_TRUE(Eventually([&] { return mListener.Deliveries().size() >= 3; }, 2000ms));
  std::this_thread::sleep_for(200ms);
  const auto deliveries = mListener.Deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].Data, Bytes{0x42});
  EXPECT_EQ(deliveries[1].Data, Bytes(kReceiveBufferBytes, 0x22));
  EXPECT_EQ(deliveries[2].Data, Answer(7, 0x20, 0));
}

// A listener held up on its first datagram, so that the rest pile up in the
// socket; it records each datagram and the bytes just past its end.
class cHeldListener : public cRecordingInputListener {
 public:
  static constexpr int32_t kPeekBytes = 16;

  void OnDataReceived(const uint8_t* data, int32_t length) override {
    if (!mReleased.load()) {
      std::unique_lock<std::mutex> lock(mHoldLock);
      mHeld.store(true);
      mHoldChanged.wait(lock, [&] { return mReleased.load(); });
    }
    if (data != nullptr) {
      std::lock_guard<std::mutex> lock(mPeekLock);
      mPastEnd.emplace_back(data + length, data + length + kPeekBytes);
    }
    cRecordingInputListener::OnDataReceived(data, length);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mHoldLock);
    mReleased.store(true);
    mHoldChanged.notify_all();
  }
  bool Held() const { return mHeld.load(); }
  std::vector<Bytes> PastEnd() const {
    std::lock_guard<std::mutex> lock(mPeekLock);
    return mPastEnd;
  }

 private:
  std::mutex mHoldLock;
  std::condition_variable mHoldChanged;
  std::atomic<bool> mHeld{false};
  std::atomic<bool> mReleased{false};
  mutable std::mutex mPeekLock;
  std::vector<Bytes> mPastEnd;
};

// Datagrams that wait in the socket are taken many per system call, in
// order, with foreign ones still dropped; long datagrams before short ones
// in a batch leave no bytes behind for a reader that strays past the end.
TEST_F(InputEthernetTest, WaitingDatagramsAreTakenInBatchesInOrder) {
  cHeldListener listener;
  cInputEthernet& input = MakeInput();
  ASSERT_TRUE(input.IsConnected());
  input.Attach(&listener);
  ASSERT_EQ(input.Open(), 0);
  mDevice->SendToHost(Answer(200, 0, 0));
  ASSERT_TRUE(Eventually([&] { return listener.Held(); }, 2000ms));
  const uint64_t callsBefore = input.ReceiveBatches();

  cPeer forger("127.0.0.2", kDevicePort);
  ASSERT_TRUE(forger.Bound());
  constexpr int kDatagrams = 256;
  for (int i = 0; i < kDatagrams; ++i) {
    // Alternately long and short, each carrying its number.
    Bytes datagram(i % 2 == 0 ? 1000 : 6, 0xEE);
    datagram[0] = 0x00;
    datagram[1] = 0x20;
    datagram[4] = static_cast<uint8_t>(i);
    datagram[5] = static_cast<uint8_t>(i >> 8);
    mDevice->SendToHost(datagram);
    if (i % 50 == 0) {
      forger.SendToHost(Answer(5, 0x28, 2));
    }
  }
  listener.Release();
  ASSERT_TRUE(Eventually([&] { return listener.Deliveries().size() == kDatagrams + 1; }, 5000ms))
      << listener.Deliveries().size();

  const auto deliveries = listener.Deliveries();
  for (int i = 0; i < kDatagrams; ++i) {
    const Bytes& data = deliveries[static_cast<size_t>(i) + 1].Data;
    ASSERT_EQ(data.size(), i % 2 == 0 ? 1000u : 6u) << i;
    EXPECT_EQ(data[4] | (data[5] << 8), i);
  }
  const auto pastEnd = listener.PastEnd();
  for (size_t i = 1; i < pastEnd.size(); i += 2) {
    EXPECT_EQ(pastEnd[i], Bytes(cHeldListener::kPeekBytes, 0)) << "after datagram " << i;
  }
  EXPECT_EQ(input.ForeignDatagrams(), 6u);
  // Far fewer receive calls than datagrams.
  const uint64_t calls = input.ReceiveBatches() - callsBefore;
  EXPECT_LE(calls, static_cast<uint64_t>(kDatagrams / 16)) << calls << " calls";
}

TEST_F(InputEthernetTest, SendDatagramGoesOutAsGivenAndNothingAfterClose) {
  cInputEthernet& input = OpenInput();
  const Bytes acknowledgement = {0x07, 0x00, 0x90, 0x00};
  EXPECT_EQ(input.SendDatagram(acknowledgement.data(), 4), 4);
  const std::optional<Bytes> sent = mDevice->Receive(1000ms);
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, acknowledgement);

  input.Close();
  EXPECT_FALSE(input.IsConnected());
  const Bytes command = Command(5, 1);
  EXPECT_EQ(input.SendCommand(command.data(), 8), 0);
  EXPECT_EQ(input.SendDatagram(acknowledgement.data(), 4), 0);
  EXPECT_EQ(input.Open(), -1);
  EXPECT_FALSE(mDevice->Receive(300ms).has_value());
}

// A camera may close its input from a listener call on the receive thread.
class cClosingListener : public cRecordingInputListener {
 public:
  void OnDataReceived(const uint8_t* data, int32_t length) override {
    cRecordingInputListener::OnDataReceived(data, length);
    Input->Close();
  }
  cInputEthernet* Input = nullptr;
};

TEST_F(InputEthernetTest, CloseFromTheReceiveThreadEndsItWithoutWaitingForItself) {
  cInputEthernet& input = MakeInput();
  cClosingListener listener;
  listener.Input = &input;
  input.Attach(&listener);
  ASSERT_EQ(input.Open(), 0);
  mDevice->SendToHost(Answer(7, 0x20, 0));
  ASSERT_TRUE(Eventually([&] { return !input.IsConnected(); }, 2000ms));
  mDevice->SendToHost(Answer(7, 0x20, 0));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener.Deliveries().size(), 1u);
  // The destructor, on this thread, joins the thread and closes the socket.
}

TEST(InputEthernetBufferTest, ReceiveBufferFollowsTheAnnouncedRevision) {
  struct sCase {
    uint8_t Revision;
    int32_t Bytes;
  };
  const sCase cases[] = {
      {55, 0x400000}, {56, 0x400000}, {64, 0x400000}, {65, 0x400000}, {36, 0x100000},
      {37, 0x100000}, {49, 0x100000}, {54, 0x100000}, {59, 0x100000}, {63, 0x100000},
      {66, 0x100000}, {73, 0x100000}, {11, 0x80000},  {48, 0x80000},  {57, 0x80000},
      {58, 0x80000},  {74, 0x80000},
  };
  for (const sCase& c : cases) {
    EXPECT_EQ(cInputEthernet::ReceiveBufferSizeFor(c.Revision), c.Bytes)
        << "revision " << int{c.Revision};
  }
}

TEST_F(InputEthernetTest, TheSocketGetsTheBufferItAsksFor) {
  // As root the limit of the system does not apply.
  EXPECT_GE(MakeInput(55).ReceiveBufferBytes(), 0x400000);
  mInput.reset();
  EXPECT_GE(MakeInput(11).ReceiveBufferBytes(), 0x80000);
}

}  // namespace
}  // namespace CameraLibrary
