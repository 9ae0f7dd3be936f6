// The socket wrapper on the loopback of a private network namespace, and the
// port authority.
#include "cameralibrary/transport/network/Socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/transport/network/PortAuthority.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Seconds elapsed on the steady clock, with fractions.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class SocketTest : public ::testing::Test {
 protected:
  // Each test gets its own private namespace, so the fixed ports below meet nothing else on the
  // machine and only the loopback exists.
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "private network namespaces need root";
    }
    mScope = std::make_unique<Testing::cNamespaceScope>();
    ASSERT_TRUE(mScope->Entered());
  }
  // Sockets are closed before the scope leaves the namespace they were made in.
  void TearDown() override {
    mSockets.clear();
    mScope.reset();
  }

  // EXPECT rather than ASSERT lets this return a socket reference even when creating or binding
  // fails; the fixture owns the socket.
  cSocket& Bound(const char* address, uint16_t port) {
    mSockets.push_back(std::make_unique<cSocket>());
    cSocket& socket = *mSockets.back();
    EXPECT_TRUE(socket.Create(SOCK_DGRAM, IPPROTO_UDP));
    EXPECT_EQ(socket.Bind(MakeAddress(address, port)), 0);
    return socket;
  }

  std::unique_ptr<Testing::cNamespaceScope> mScope;
  std::vector<std::unique_ptr<cSocket>> mSockets;
};

// With nothing sent, a 1.0 s timeout gives 0 bytes after at least about 1 s and well under 1.5 s.
TEST_F(SocketTest, AnIdleReceiveReturnsNothingAfterItsTimeout) {
  cSocket& socket = Bound("127.0.0.1", 20000);
  Bytes buffer(64);
  sSocketAddress from;
  const auto start = Clock::now();
  EXPECT_EQ(socket.ReceiveFrom(buffer.data(), 64, from, 1.0), 0);
  EXPECT_GE(SecondsSince(start), 0.99);
  EXPECT_LT(SecondsSince(start), 1.5);
}

// A Wake from another thread 100 ms in cuts a 5 s receive short.
TEST_F(SocketTest, WakeEndsAWaitAtOnce) {
  cSocket& socket = Bound("127.0.0.1", 20000);
  ASSERT_TRUE(socket.EnableWake());
  std::thread waker([&] {
    std::this_thread::sleep_for(100ms);
    socket.Wake();
  });
  Bytes buffer(64);
  sSocketAddress from;
  const auto start = Clock::now();
  EXPECT_EQ(socket.ReceiveFrom(buffer.data(), 64, from, 5.0), 0);
  EXPECT_LT(SecondsSince(start), 1.0);
  waker.join();
}

TEST_F(SocketTest, DatagramsArriveWholeWithWhereTheyCameFromAndWereSent) {
  cSocket& receiver = Bound("127.0.0.1", 20000);
  ASSERT_TRUE(receiver.EnablePacketInfo());
  cSocket& sender = Bound("0.0.0.0", 20001);
  const sSocketAddress to = MakeAddress("127.0.0.1", 20000);

  // One byte more than the receive buffer holds.
  const Bytes oversized(kReceiveBufferBytes + 1, 0xAB);
  const Bytes fitting = {1, 2, 3};
  EXPECT_EQ(sender.SendTo(nullptr, 0, to), 0);
  EXPECT_EQ(sender.SendTo(oversized.data(), static_cast<int32_t>(oversized.size()), to),
            static_cast<int32_t>(oversized.size()));
  // Sent from a chosen address of the sender's.
  EXPECT_EQ(sender.SendTo(fitting.data(), 3, to, MakeAddress("127.0.0.2", 0).Address), 3);

  Bytes buffer(kReceiveBufferBytes);
  sSocketAddress from;
  sReceiveInfo info;
  const auto size = static_cast<int32_t>(buffer.size());
  // The oversized datagram is discarded and counted, not delivered cut short.
  EXPECT_EQ(receiver.ReceiveFrom(buffer.data(), size, from, 1.0, &info), 0);  // too long
  EXPECT_EQ(receiver.OversizeDrops(), 1u);
  ASSERT_EQ(receiver.ReceiveFrom(buffer.data(), size, from, 1.0, &info), 3);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), fitting);
  EXPECT_EQ(from, MakeAddress("127.0.0.2", 20001));
  EXPECT_EQ(info.Destination, to.Address);
  EXPECT_EQ(info.InterfaceIndex, 1u);  // the loopback
}

// For a socket that was never created, each call returns 0 or -1 at once without blocking, and
// closing twice is harmless.
TEST(SocketWithoutHandleTest, EveryOperationAnswersNothing) {
  cSocket socket;
  const uint8_t byte = 1;
  uint8_t buffer[4];
  sSocketAddress from;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.Handle(), -1);
  EXPECT_EQ(socket.SendTo(&byte, 1, MakeAddress("127.0.0.1", 9)), 0);
  const auto start = Clock::now();
  EXPECT_EQ(socket.ReceiveFrom(buffer, 4, from, 1.0), 0);
  EXPECT_LT(SecondsSince(start), 0.1);
  EXPECT_EQ(socket.Bind(MakeAddress("127.0.0.1", 9)), -1);
  EXPECT_EQ(socket.SetOption(SOL_SOCKET, SO_BROADCAST, 1), -1);
  socket.Wake();
  socket.Close();
  socket.Close();
}

TEST(SocketAddressTest, DottedTextAndOctets) {
  const sSocketAddress address = MakeAddress("10.1.2.57", 13013);
  EXPECT_EQ(address.Port, 13013);
  EXPECT_EQ(AddressText(address.Address), "10.1.2.57");
  EXPECT_EQ(address.Address, AddressOfOctets(10, 1, 2, 57));
  EXPECT_EQ(AddressOctet(address.Address, 0), 10);
  EXPECT_EQ(AddressOctet(address.Address, 3), 57);
  // Text that is not a dotted quad, or one with an octet above 255, gives address 0.
  EXPECT_EQ(MakeAddress("not an address", 1).Address, 0u);
  EXPECT_EQ(MakeAddress("10.1.2.300", 1).Address, 0u);
}

TEST(PortAuthorityTest, PortsAreHandedOutOnceFrom13100Upward) {
  // The singleton is destroyed first so counting restarts at 13100 whatever ran before.
  cPortAuthority::Destroy();
  cPortAuthority& authority = cPortAuthority::Instance();
  EXPECT_EQ(authority.TakePort(), 13100);
  EXPECT_EQ(authority.TakePort(), 13101);

  // From many threads at once: every port once, none skipped.
  std::vector<std::vector<int32_t>> taken(4);
  std::vector<std::thread> threads;
  // Four threads take 200 ports each; once sorted, the 800 must be exactly 13102 to 13901.
  for (auto& list : taken) {
    threads.emplace_back([&list, &authority] {
      for (int i = 0; i < 200; ++i) {
        list.push_back(authority.TakePort());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::vector<int32_t> all;
  for (const auto& list : taken) {
    all.insert(all.end(), list.begin(), list.end());
  }
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], 13102 + static_cast<int32_t>(i));
  }

  // When every port is gone, none is handed out.
  int32_t last = 0;
  // Drains the rest; 0 means none are left, and the last port handed out must be 65535.
  for (int32_t port = authority.TakePort(); port != 0; port = authority.TakePort()) {
    last = port;
  }
  EXPECT_EQ(last, 65535);
  EXPECT_EQ(authority.TakePort(), 0);
  cPortAuthority::Destroy();
}

}  // namespace
}  // namespace CameraLibrary
