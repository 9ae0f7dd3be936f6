// Discovery and address assignment end to end: the library in a host
// network namespace, the device emulator in a device namespace, joined by
// veth pairs.
#include "cameralibrary/transport/network/InputManagerEthernet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "NetworkHarness.h"
#include "RecordingListeners.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"
#include "cameralibrary/transport/network/PortAuthority.h"
#include "support/FakeClock.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cRecordingManagerListener;
using Testing::cTestNetwork;
using Testing::Eventually;
using Testing::Words;

// Discovery listens 1.25 s before it takes devices; a device is then found
// within a few hundred milliseconds.
constexpr auto kFoundLimit = 8s;

// Counts the entries under /proc/self/fd. Every call counts the same way, so the test compares two
// counts taken at different moments and never relies on one count alone.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Fixture for the discovery tests and, by inheritance, for the two parameterised suites below.
// Every test is skipped where network namespaces cannot be made.
class EthernetDiscoveryTest : public ::testing::Test {
 protected:
  // Destroy runs before each test, so the host port assertions hold whichever test ran before.
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    // Host ports count from 13100 in a fresh authority.
    cPortAuthority::Destroy();
  }

  // A manager discovering in the network's host namespace.
  std::unique_ptr<cInputManagerEthernet> StartManager(const cTestNetwork& network,
                                                      sEthernetManagerOptions options = {}) {
    // The manager is constructed while the scope is alive, that is inside the host namespace; the
    // scope is left when this function returns. EXPECT is used rather than ASSERT because ASSERT
    // cannot be used in a function that returns a value.
    cNamespaceScope scope(network.HostNamespace());
    EXPECT_TRUE(scope.Entered());
    auto manager = std::make_unique<cInputManagerEthernet>(std::move(options));
    // Listener is a fixture member and outlives any manager a test body creates, so events
    // recorded after this point stay readable until the test ends.
    manager->SetListener(&Listener);
    return manager;
  }

  // Collects inputs by index from 0 to InputCount()-1. dynamic_cast gives nullptr for an input
  // that is not a cInputEthernet, and Input(i) itself may be nullptr once a camera has claimed it,
  // as the last test shows.
  static std::vector<cInputEthernet*> Inputs(cInputManagerEthernet& manager) {
    std::vector<cInputEthernet*> inputs;
    for (int32_t i = 0; i < manager.InputCount(); ++i) {
      inputs.push_back(dynamic_cast<cInputEthernet*>(manager.Input(i)));
    }
    return inputs;
  }

  // Sends datagrams to port 13013 from another host in the device namespace.
  static void SendFromDeviceSide(const cTestNetwork& network, const std::string& from,
                                 const std::string& to,
                                 const std::vector<std::vector<uint8_t>>& datagrams) {
    // The lambda runs in the device namespace. A failing ASSERT inside it only returns from the
    // lambda, so the caller goes on after the failure is recorded.
    Testing::RunInNamespace(network.DeviceNamespace(), [&] {
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(s, 0);
      const int on = 1;
      // Without SO_BROADCAST the kernel refuses sendto to a broadcast address such as 10.1.2.255.
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
      sockaddr_in local{};
      local.sin_family = AF_INET;
      // Binding to `from` with port 0 gives each datagram that source address and a port chosen by
      // the kernel. The host therefore sees a sender other than the emulator.
      local.sin_addr.s_addr = MakeAddress(from, 0).Address;
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      // Every datagram goes to kDevicePort on `to`, which may be the broadcast address or the
      // host's own unicast address.
      target.sin_port = htons(kDevicePort);
      target.sin_addr.s_addr = MakeAddress(to, 0).Address;
      for (const auto& datagram : datagrams) {
        sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&target),
               sizeof(target));
        // Paced, so that the host's receive buffer is not what limits.
        std::this_thread::sleep_for(1ms);
      }
      close(s);
    });
  }

  // Tests call Know or Refuse on it before StartManager, so the manager sees those settings from
  // the first announcement it hears.
  cRecordingManagerListener Listener;
};

// Builds a zero-filled datagram of the full discovery length, with the type at byte 0, a fixed
// byte at 2, the announce code at 4, and the revision and MAC at their offsets.
std::vector<uint8_t> Announcement(const std::string& serial, const uint8_t mac[6],
                                  uint8_t revision = 11) {
  std::vector<uint8_t> datagram(kDiscoveryDatagramBytes, 0);
  datagram[0] = kPacketTypeDiscovery;
  datagram[2] = 0x20;
  datagram[4] = kDiscoveryCodeAnnounce;
  // The serial is copied without a terminator and capped at 16 bytes. "FLOOD-123456" (12 bytes) is
  // copied whole; a 20-byte serial would lose its last 4.
  std::memcpy(datagram.data() + kSerialOffset, serial.data(), std::min<size_t>(serial.size(), 16));
  datagram[kAnnounceRevisionOffset] = revision;
  std::memcpy(datagram.data() + kAnnounceMACOffset, mac, 6);
  return datagram;
}

TEST_F(EthernetDiscoveryTest, DevicesGetTheFirstFreeAddressesAndHostPortsInCreationOrder) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(network, {"--device", "revision=11,serial=CAM-ELEVEN", "--device",
                                      "revision=55,serial=CAM-FIFTYFIVE,variant=3", "--device",
                                      "revision=99,serial=CAM-UNKNOWN"});
  ASSERT_TRUE(emulator.Ready());
  auto manager = StartManager(network);

  // Waits for all three emulated devices, including revision 99, which no kind is known for.
  ASSERT_TRUE(Eventually([&] { return manager->InputCount() == 3; }, kFoundLimit));
  // Assignments go on being repeated only for devices that have not
  // accepted: nothing is published twice.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(manager->InputCount(), 3);
  // Changed() stays at one per device even after 2.5 s more of discovery traffic.
  EXPECT_EQ(Listener.Changed(), 3);

  // Host ports are handed out consecutively from 13100, so sorting by port restores creation order
  // without relying on the manager's index order.
  std::vector<cInputEthernet*> inputs = Inputs(*manager);
  std::sort(inputs.begin(), inputs.end(),
            [](auto* a, auto* b) { return a->HostPort() < b->HostPort(); });
  const char* const addresses[] = {"10.1.2.4", "10.1.2.6", "10.1.2.7"};  // .5 is the host
  std::map<std::string, std::string> assigned;                           // serial -> "address port"
  // Each "assigned" line has four words: event, serial, address, port. The map keyed by serial
  // catches a second assignment of one device.
  for (const auto& line : emulator.LinesStartingWith("assigned")) {
    const auto words = Words(line.Text);
    ASSERT_EQ(words.size(), 4u) << line.Text;
    EXPECT_EQ(assigned.count(words[1]), 0u) << "assigned twice: " << line.Text;
    assigned[words[1]] = words[2] + " " + words[3];
  }
  ASSERT_EQ(assigned.size(), 3u);
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]->SerialString());
    EXPECT_TRUE(inputs[i]->IsConnected());
    EXPECT_EQ(inputs[i]->HostPort(), 13100 + static_cast<int32_t>(i));
    EXPECT_EQ(AddressText(inputs[i]->DeviceAddress()), addresses[i]);
    EXPECT_EQ(inputs[i]->Location(), "Device://" + std::string(addresses[i]) + ":" +
                                         std::to_string(13100 + i) + "/" +
                                         inputs[i]->SerialString());
    EXPECT_EQ(assigned[inputs[i]->SerialString()],
              std::string(addresses[i]) + " " + std::to_string(13100 + i));
    EXPECT_EQ(inputs[i]->TransportType(), kTransportEthernet);
  }

  // The kind comes from the announced revision, with the variant for some.
  std::map<std::string, DeviceKind> kinds;
  for (int32_t i = 0; i < manager->InputCount(); ++i) {
    // Variant is preset to 77 to show whether InputKind writes it. It stays 77 for CAM-ELEVEN,
    // becomes the announced 3 for CAM-FIFTYFIVE, and revision 99 yields Kind -1.
    DeviceKind kind;
    kind.Variant = 77;
    manager->InputKind(i, kind);
    kinds[manager->Input(i)->SerialString()] = kind;
  }
  EXPECT_EQ(kinds["CAM-ELEVEN"].Kind, 8);
  EXPECT_EQ(kinds["CAM-ELEVEN"].Variant, 77);
  EXPECT_EQ(kinds["CAM-FIFTYFIVE"].Kind, 40);
  EXPECT_EQ(kinds["CAM-FIFTYFIVE"].Variant, 3);
  EXPECT_EQ(kinds["CAM-UNKNOWN"].Kind, -1);

  // Devices that answered the first query are reported as seen, and every
  // device was reset once at start.
  EXPECT_EQ(Listener.Seen(), (std::set<std::string>{"CAM-ELEVEN", "CAM-FIFTYFIVE", "CAM-UNKNOWN"}));
  // Exactly one start-up reset line for the device shows the reset is not repeated during
  // discovery.
  EXPECT_EQ(emulator.LinesStartingWith("reset CAM-ELEVEN startup").size(), 1u);
}

TEST_F(EthernetDiscoveryTest, ADeviceInTheNeighbourTableGetsItsAddressBack) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  ASSERT_TRUE(network.IpInHost({"neigh", "add", "10.1.2.57", "lladdr", "02:aa:bb:cc:dd:39", "dev",
                                "h0", "nud", "permanent"}))
      << network.Error();
  // An address another host is seen using is never handed out.
  ASSERT_TRUE(network.IpInHost(
      {"neigh", "add", "10.1.2.4", "lladdr", "02:11:11:11:11:11", "dev", "h0", "nud", "permanent"}))
      << network.Error();
  cEmulatorProcess emulator(network,
                            {"--device", "revision=11,serial=RETURNING,mac=02:aa:bb:cc:dd:39"});
  ASSERT_TRUE(emulator.Ready());
  auto manager = StartManager(network);

  ASSERT_TRUE(Eventually([&] { return manager->InputCount() == 1; }, kFoundLimit));
  EXPECT_EQ(AddressText(Inputs(*manager)[0]->DeviceAddress()), "10.1.2.57");

  cEmulatorProcess newcomer(network, {"--device", "revision=11,serial=NEWCOMER"});
  ASSERT_TRUE(newcomer.Ready());
  ASSERT_TRUE(Eventually([&] { return manager->InputCount() == 2; }, kFoundLimit));
  // .4 belongs to another MAC in the neighbour table and .5 is the host, so the newcomer gets .6.
  // Index 1 assumes the newcomer's input is listed after the first device's.
  EXPECT_EQ(AddressText(Inputs(*manager)[1]->DeviceAddress()), "10.1.2.6");
}

TEST_F(EthernetDiscoveryTest, TwoAdaptersHearingOneDeviceHoldItOnce) {
  cTestNetwork network(2);
  ASSERT_TRUE(network.Ready()) << network.Error();
  // The device never accepts, so it stays pending and keeps announcing.
  cEmulatorProcess emulator(network, {"--device", "revision=11,serial=SHARED", "--never-accept"});
  ASSERT_TRUE(emulator.Ready());
  auto manager = StartManager(network);

  // Waiting until both adapters are watched makes the single-pending check below cover
  // announcements heard on both.
  ASSERT_TRUE(Eventually([&] { return manager->AdapterAddresses().size() == 2; }, 3s));
  ASSERT_TRUE(Eventually([&] { return manager->PendingCount() == 1; }, kFoundLimit));
  // Several more announcements, heard by both adapters.
  std::this_thread::sleep_for(3s);
  // After several more announcements on both adapters, one pending entry and no input remain,
  // because the device never accepts.
  EXPECT_EQ(manager->PendingCount(), 1u);
  EXPECT_EQ(manager->InputCount(), 0);
}

TEST_F(EthernetDiscoveryTest, EachAddressIsWatchedOnceAndLocalOnesNever) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  std::atomic<int> scans{0};
  sEthernetManagerOptions options;
  // Returns the real adapters plus a duplicate of the first and the two local addresses. The
  // counter shows how often the manager lists adapters.
  options.ListAdapters = [&] {
    std::vector<sAdapterInfo> adapters = cAdapterManager::ListAdapters();
    adapters.push_back(adapters.at(0));
    for (const char* local : {"0.0.0.0", "127.0.0.1"}) {
      sAdapterInfo adapter;
      adapter.AddressText = local;
      adapter.Address = MakeAddress(local, 0).Address;
      adapters.push_back(adapter);
    }
    ++scans;
    return adapters;
  };
  auto manager = StartManager(network, options);
  // Two scans means at least one relisting after the first, so the duplicate and local entries
  // have been offered more than once.
  ASSERT_TRUE(Eventually([&] { return scans.load() >= 2; }, 5s));
  EXPECT_EQ(manager->AdapterAddresses(), std::vector<std::string>{"10.1.2.5"});
}

// Burst is passed to the emulator as --reset-burst; Resets says whether the host must answer the
// burst with a device reset.
struct sResetCase {
  const char* Burst;  // requests,milliseconds apart
  bool Resets;
};

class EthernetResetRequestTest : public EthernetDiscoveryTest,
                                 public ::testing::WithParamInterface<sResetCase> {};

TEST_P(EthernetResetRequestTest, ADeviceAskingOftenEnoughIsReset) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(
      network, {"--device", "revision=11,serial=ASKER", "--reset-burst", GetParam().Burst});
  ASSERT_TRUE(emulator.Ready());
  auto manager = StartManager(network);

  // The burst starts with the host's start-up reset.
  ASSERT_FALSE(emulator.WaitForLine("reset ASKER startup", kFoundLimit).empty());
  // Within 3.5 s after the start-up reset, a "reset ASKER device" line must appear exactly when
  // the case says so.
  const bool reset = !emulator.WaitForLine("reset ASKER device", 3500ms).empty();
  EXPECT_EQ(reset, GetParam().Resets);
}

// The name generator gives each case a distinct suffix, "Spaced" or "Close".
INSTANTIATE_TEST_SUITE_P(Timing, EthernetResetRequestTest,
                         ::testing::Values(sResetCase{"4,500", true},     // 0, 0.5, 1.0, 1.5 s
                                           sResetCase{"20,100", false}),  // never far enough apart
                         [](const auto& info) { return info.param.Resets ? "Spaced" : "Close"; });

// Known makes the listener treat DEVICE as already known and Refused makes it refuse DEVICE.
// EmulatorArguments adds faults, and Name becomes the case name.
struct sRefusalCase {
  const char* Name;
  std::vector<std::string> EmulatorArguments;
  bool Known;
  bool Refused;
};

class EthernetRefusalTest : public EthernetDiscoveryTest,
                            public ::testing::WithParamInterface<sRefusalCase> {};

TEST_P(EthernetRefusalTest, AnnouncementsThatMustNotBeTaken) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  if (GetParam().Known) {
    Listener.Know("DEVICE");
  }
  if (GetParam().Refused) {
    Listener.Refuse("DEVICE");
  }
  std::vector<std::string> arguments = {"--device", "revision=11,serial=DEVICE"};
  arguments.insert(arguments.end(), GetParam().EmulatorArguments.begin(),
                   GetParam().EmulatorArguments.end());
  cEmulatorProcess emulator(network, arguments);
  ASSERT_TRUE(emulator.Ready());
  auto manager = StartManager(network);

  // The start-up reset proves discovery has reached the device. Without this wait, the empty
  // checks below could pass simply because discovery had not begun.
  ASSERT_FALSE(emulator.WaitForLine("reset DEVICE startup", kFoundLimit).empty());
  std::this_thread::sleep_for(2500ms);  // more than two announcements
  EXPECT_EQ(manager->PendingCount(), 0u);
  EXPECT_EQ(manager->InputCount(), 0);
  EXPECT_TRUE(emulator.LinesStartingWith("assigned").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EthernetRefusalTest,
    ::testing::Values(sRefusalCase{"ShortAnnouncement", {"--short-announce"}, false, false},
                      sRefusalCase{"KnownSerial", {}, true, false},
                      sRefusalCase{"RefusedByTheListener", {}, false, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EthernetDiscoveryTest, HostileDatagramsLeaveResourcesBounded) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  // The extra address on the device side plays the stranger that sends garbage, the flood and the
  // forged acceptance.
  ASSERT_TRUE(network.IpInDevice({"addr", "add", "10.1.2.200/24", "dev", "d0"})) << network.Error();
  // A device that never accepts, whose acceptance another host will forge.
  cEmulatorProcess emulator(network, {"--device", "revision=11,serial=VICTIM", "--never-accept"});
  ASSERT_TRUE(emulator.Ready());
  // With the fake clock, the 30-second pending limit can be crossed with Advance instead of real
  // waiting.
  Testing::cFakeClock clock;
  sEthernetManagerOptions options;
  options.Clock = &clock;
  auto manager = StartManager(network, options);
  ASSERT_TRUE(Eventually([&] { return manager->PendingCount() == 1; }, kFoundLimit));
  // The baseline is taken once the victim is pending, so its own descriptors are already counted.
  const size_t descriptorsBefore = OpenDescriptors();

  // Garbage of every length, one datagram longer than the receive buffer,
  // and an acceptance of the victim from an address that is not its own.
  std::vector<std::vector<uint8_t>> garbage;
  // The fixed seed makes the garbage and the flood serials the same on every run.
  std::mt19937 random(7);
  for (size_t length = 0; length <= kDiscoveryDatagramBytes + 4; ++length) {
    std::vector<uint8_t> datagram(length);
    for (auto& byte : datagram) {
      byte = static_cast<uint8_t>(random());
    }
    // Datagrams of 8 bytes or more get a discovery type and a cycling code. For example, length 10
    // gives 10 % 3 = 1 and so an accept. Shorter ones stay fully random.
    if (length >= 8) {
      datagram[0] = kPacketTypeDiscovery;
      datagram[1] = 0;
      std::memset(datagram.data() + 4, 0, 4);
      datagram[4] = static_cast<uint8_t>(length % 3 == 0   ? kDiscoveryCodeAnnounce
                                         : length % 3 == 1 ? kDiscoveryCodeAccept
                                                           : kDiscoveryCodeResetRequest);
    }
    garbage.push_back(datagram);
  }
  // A 3000-byte datagram, longer than the receive buffer.
  garbage.push_back(std::vector<uint8_t>(3000, 0x04));
  std::vector<uint8_t> forgedAccept(kDiscoveryDatagramBytes, 0);
  forgedAccept[0] = kPacketTypeDiscovery;
  forgedAccept[2] = 0x20;
  forgedAccept[4] = kDiscoveryCodeAccept;
  std::memcpy(forgedAccept.data() + kSerialOffset, "VICTIM", 6);
  garbage.push_back(forgedAccept);
  SendFromDeviceSide(network, "10.1.2.200", "10.1.2.255", garbage);
  // The same garbage goes both to the broadcast address and straight to the host's address.
  SendFromDeviceSide(network, "10.1.2.200", "10.1.2.5", garbage);

  // A flood of announcements with invented serials: at most 64 devices are
  // held per adapter.
  std::vector<std::vector<uint8_t>> flood;
  for (int i = 0; i < 200; ++i) {
    // The MAC's last two bytes follow i, so all 200 MACs differ. Serials are random below 1000000
    // and may repeat.
    uint8_t mac[6] = {0x02, 0xEE, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    flood.push_back(Announcement("FLOOD-" + std::to_string(random() % 1000000), mac));
  }
  SendFromDeviceSide(network, "10.1.2.200", "10.1.2.255", flood);
  // The count must reach exactly 64 and still be 64 after 500 ms more.
  ASSERT_TRUE(Eventually([&] { return manager->PendingCount() == 64; }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(manager->PendingCount(), 64u);
  EXPECT_EQ(manager->InputCount(), 0) << "a forged acceptance was taken";
  // At most one extra descriptor per held device is allowed.
  EXPECT_LE(OpenDescriptors(), descriptorsBefore + 64);

  // Devices that never accept are let go after 30 seconds, sockets and all.
  clock.Advance(31);
  ASSERT_TRUE(Eventually([&] { return manager->PendingCount() <= 1; }, 3s));
  EXPECT_LE(OpenDescriptors(), descriptorsBefore + 1);
}

// The camera manager over the Ethernet transport: a discovered device
// becomes a camera of its kind's class, which claims and opens its input.
TEST_F(EthernetDiscoveryTest, ADiscoveredDeviceBecomesACameraOfItsKind) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(network, {"--device", "revision=11,serial=LIVE-CAMERA"});
  ASSERT_TRUE(emulator.Ready());
  auto transport = StartManager(network);
  // KindsOnly plus a registration for revision 11 lets the test count how many cameras the factory
  // builds.
  cRevisionFactory factory = BuiltInRevisionFactory().KindsOnly();
  std::atomic<int> built{0};
  factory.Register(11, [&](const sRevisionArguments&) {
    ++built;
    return std::make_shared<cCameraDevice>();
  });
  cCameraLibraryStartupSettings settings;
  CameraManager manager(settings, {transport.get()}, factory);
  manager.Start();

  // The camera joins the manager's list before its input is attached to it;
  // its location comes with the input.
  std::vector<std::shared_ptr<Camera>> cameras;
  // Waiting for a non-empty location, not just a listed camera, covers the gap before the input is
  // attached.
  ASSERT_TRUE(Eventually(
      [&] {
        cameras = manager.Cameras();
        return cameras.size() == 1 && !cameras[0]->Location().empty();
      },
      kFoundLimit));
  EXPECT_EQ(built.load(), 1);
  EXPECT_EQ(cameras[0]->Location(), "Device://10.1.2.4:13100/LIVE-CAMERA");
  EXPECT_EQ(cameras[0]->TransportType(), kTransportEthernet);
  // Claimed: the transport offers it to nobody else.
  EXPECT_EQ(transport->InputCount(), 1);
  EXPECT_EQ(transport->Input(0), nullptr);
  // Shutdown runs while the transport is still alive; the transport is declared before the
  // manager, so it is destroyed after it.
  manager.Shutdown();
}

}  // namespace
}  // namespace CameraLibrary
