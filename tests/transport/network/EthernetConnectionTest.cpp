// The Ethernet connection end to end: the device emulator, found and
// addressed by discovery in a device network namespace, carries the
// commands of an input opened in the host namespace.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "NetworkHarness.h"
#include "RecordingListeners.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "cameralibrary/transport/network/PortAuthority.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cRecordingInputListener;
using Testing::cRecordingManagerListener;
using Testing::cTestNetwork;
using Testing::Eventually;
using Testing::Words;

constexpr char kSerial[] = "CONNECTED";
// Another host in the device namespace.
constexpr char kForgerAddress[] = "10.1.2.200";

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

Bytes Command(uint16_t type, int32_t code) {
  Bytes command(12, 0);
  NetPacketHeader header;
  header.Type = type;
  header.Code = code;
  header.Write(command.data());
  return command;
}

bool IsAcknowledgement(const cRecordingInputListener::sDelivery& delivery) {
  return delivery.Data.size() >= 4 && delivery.Data[2] == 0x28;
}

class EthernetConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    cPortAuthority::Destroy();
  }

  void TearDown() override {
    mManager.reset();  // inputs first, then the network they live in
    mEmulator.reset();
    mNetwork.reset();
  }

  // The emulator plays one device with these faults; the test's listener
  // is attached to its input, which is open once this returns true.
  bool Connect(std::vector<std::string> faults) {
    mNetwork = std::make_unique<cTestNetwork>();
    if (!mNetwork->Ready() ||
        !mNetwork->IpInDevice({"addr", "add", std::string(kForgerAddress) + "/24", "dev", "d0"})) {
      ADD_FAILURE() << mNetwork->Error();
      return false;
    }
    std::vector<std::string> arguments = {"--device", std::string("revision=11,serial=") + kSerial};
    arguments.insert(arguments.end(), faults.begin(), faults.end());
    mEmulator = std::make_unique<cEmulatorProcess>(*mNetwork, arguments);
    if (!mEmulator->Ready()) {
      ADD_FAILURE() << "the emulator did not start";
      return false;
    }
    {
      cNamespaceScope scope(mNetwork->HostNamespace());
      mManager = std::make_unique<cInputManagerEthernet>();
    }
    mManager->SetListener(&mManagerListener);
    if (!Eventually([&] { return mManager->InputCount() == 1; }, 8s)) {
      ADD_FAILURE() << "the device was not found";
      return false;
    }
    mInput = dynamic_cast<cInputEthernet*>(mManager->Input(0));
    mInput->Attach(&mListener);
    mOpened = Clock::now();
    return mInput->Open() == 0;
  }

  void Send(const Bytes& command) {
    ASSERT_EQ(mInput->SendCommand(command.data(), static_cast<int32_t>(command.size())),
              static_cast<int32_t>(command.size()));
  }

  // Sends datagrams to the input's host port from another host.
  void Forge(const std::vector<Bytes>& datagrams) {
    const auto port = static_cast<uint16_t>(mInput->HostPort());
    Testing::RunInNamespace(mNetwork->DeviceNamespace(), [&] {
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(kDevicePort);
      local.sin_addr.s_addr = MakeAddress(kForgerAddress, 0).Address;
      bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local));
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = MakeAddress(cTestNetwork::HostAddress(0), 0).Address;
      for (const Bytes& datagram : datagrams) {
        sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target));
      }
      close(s);
    });
  }

  // The sequence numbers of the commands the device carried out.
  std::vector<int> ExecutedSequences(const std::string& event = "command") const {
    std::vector<int> sequences;
    for (const auto& line : mEmulator->LinesStartingWith(event + " " + kSerial)) {
      sequences.push_back(std::stoi(Words(line.Text).at(4)));
    }
    return sequences;
  }

  std::unique_ptr<cTestNetwork> mNetwork;
  std::unique_ptr<cEmulatorProcess> mEmulator;
  cRecordingManagerListener mManagerListener;
  cRecordingInputListener mListener;
  std::unique_ptr<cInputManagerEthernet> mManager;
  cInputEthernet* mInput = nullptr;
  Clock::time_point mOpened;
};

TEST_F(EthernetConnectionTest, SequenceNumbersRunFrom2To255ThenFrom1) {
  ASSERT_TRUE(Connect({}));
  constexpr int kCommands = 257;
  for (int i = 0; i < kCommands; ++i) {
    Send(Command(5, i));
  }
  ASSERT_TRUE(Eventually([&] { return ExecutedSequences().size() == kCommands; }, 20s))
      << ExecutedSequences().size() << " commands arrived";
  const std::vector<int> sequences = ExecutedSequences();
  EXPECT_EQ(sequences[0], 2);
  EXPECT_EQ(sequences[253], 255);
  EXPECT_EQ(sequences[254], 1);
  EXPECT_EQ(sequences[255], 2);
  EXPECT_EQ(sequences[256], 3);
  EXPECT_TRUE(ExecutedSequences("repeat").empty());
  // Each finished without reply data, and the camera was told so.
  size_t notices = 0;
  for (const auto& delivery : mListener.Deliveries()) {
    notices += delivery.NoReplyNotice ? 1 : 0;
  }
  EXPECT_EQ(notices, static_cast<size_t>(kCommands));
}

TEST_F(EthernetConnectionTest, ALostAcknowledgementBringsAResendAndTheCommandRunsOnce) {
  // Every first acknowledgement is lost, every second one arrives.
  ASSERT_TRUE(Connect({"--drop-acks", "50"}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const size_t before = mListener.Deliveries().size();
    const auto sent = Clock::now();
    Send(Command(5, 100 + i));
    Clock::time_point acknowledged;
    ASSERT_TRUE(Eventually(
        [&] {
          const auto deliveries = mListener.Deliveries();
          for (size_t d = before; d < deliveries.size(); ++d) {
            if (IsAcknowledgement(deliveries[d])) {
              acknowledged = deliveries[d].Time;
              return true;
            }
          }
          return false;
        },
        4s));
    const double after = SecondsBetween(sent, acknowledged);
    EXPECT_GE(after, 2.0);
    EXPECT_LE(after, 2.6);
  }
  // The emulator's lines come through its output pipe and may be read after
  // the acknowledgement has arrived by the network.
  EXPECT_TRUE(Eventually([&] { return ExecutedSequences("repeat").size() >= 3; }, 2s));
  EXPECT_EQ(ExecutedSequences(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(ExecutedSequences("repeat"), (std::vector<int>{2, 3, 4}));
}

TEST_F(EthernetConnectionTest, ALateAcknowledgementWithinTheResendIntervalNeedsNoResend) {
  ASSERT_TRUE(Connect({"--delay-acks", "100,800"}));
  const auto sent = Clock::now();
  Send(Command(5, 1));
  ASSERT_TRUE(Eventually(
      [&] {
        for (const auto& delivery : mListener.Deliveries()) {
          if (IsAcknowledgement(delivery)) {
            return true;
          }
        }
        return false;
      },
      3s));
  EXPECT_GE(SecondsBetween(sent, Clock::now()), 0.8);
  EXPECT_EQ(mInput->Retransmissions(), 0u);
  EXPECT_TRUE(ExecutedSequences("repeat").empty());
}

TEST_F(EthernetConnectionTest, AForgedAcknowledgementFromAnotherAddressChangesNothing) {
  ASSERT_TRUE(Connect({"--drop-acks", "100"}));
  Send(Command(5, 7));
  ASSERT_FALSE(mEmulator->WaitForLine(std::string("command ") + kSerial, 2s).empty());
  const int sequence = ExecutedSequences().at(0);

  Bytes forged(8, 0);
  NetPacketHeader header;
  header.Type = 5;
  header.Flags = 0x28;
  header.Sequence = static_cast<uint8_t>(sequence);
  header.Code = 7;
  header.Write(forged.data());
  // With it, short and oversized datagrams from the same stranger.
  Forge({forged, Bytes{1}, Bytes(3000, 0x28)});

  // The oversized one is dropped before anyone looks at where it came from.
  ASSERT_TRUE(Eventually([&] { return mInput->ForeignDatagrams() == 2; }, 2s));
  // The command is still in flight: the device hears it again.
  EXPECT_FALSE(mEmulator->WaitForLine(std::string("repeat ") + kSerial, 3s).empty());
  for (const auto& delivery : mListener.Deliveries()) {
    EXPECT_FALSE(delivery.NoReplyNotice);
    EXPECT_FALSE(IsAcknowledgement(delivery));
  }
  EXPECT_EQ(ExecutedSequences().size(), 1u);
}

TEST_F(EthernetConnectionTest, SilenceAfterTrafficIsALostConnectionAfter6To7Seconds) {
  // Status reports for 2 seconds, then nothing; meanwhile a stranger keeps
  // sending to the host port, which must not keep the connection alive.
  ASSERT_TRUE(Connect({"--silent-after", "2"}));
  std::atomic<bool> forging{true};
  std::thread forger([&] {
    while (forging.load()) {
      Forge({Bytes{7, 0, 0x20, 0, 0, 0, 0, 0}});
      std::this_thread::sleep_for(300ms);
    }
  });
  const bool lost = Eventually([&] { return !mListener.LostTimes().empty(); }, 12s);
  forging.store(false);
  forger.join();
  ASSERT_TRUE(lost);
  const auto deliveries = mListener.Deliveries();
  ASSERT_FALSE(deliveries.empty()) << "the device sent nothing before falling silent";
  const double silence = SecondsBetween(deliveries.back().Time, mListener.LostTimes()[0]);
  EXPECT_GT(silence, 6.0);
  EXPECT_LE(silence, 7.2);

  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(mListener.LostTimes().size(), 1u);
  EXPECT_EQ(mManagerListener.Lost(), std::vector<std::string>{""});
  EXPECT_EQ(mInput->Open(), -1);
}

TEST_F(EthernetConnectionTest, ADeviceThatNeverSendsIsLostAfter15To16Seconds) {
  ASSERT_TRUE(Connect({"--silent-after", "0"}));
  ASSERT_TRUE(Eventually([&] { return !mListener.LostTimes().empty(); }, 18s));
  const double silence = SecondsBetween(mOpened, mListener.LostTimes()[0]);
  EXPECT_GT(silence, 15.0);
  EXPECT_LE(silence, 16.2);
  EXPECT_TRUE(mListener.Deliveries().empty());
}

}  // namespace
}  // namespace CameraLibrary
