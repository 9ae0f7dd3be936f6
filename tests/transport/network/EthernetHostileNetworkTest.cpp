// Discovery against hosts on the segment that pretend to be devices, and
// under bursts: the library in a host network namespace, forged datagrams
// and the device emulator in a device namespace.
#include <gtest/gtest.h>

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>

#include "ForgedDevices.h"
#include "NetworkHarness.h"
#include "RecordingListeners.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/EthernetAdapter.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/PortAuthority.h"
#include "support/ProcessFigures.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cRecordingManagerListener;
using Testing::cTestNetwork;
using Testing::Datagram;
using Testing::Describe;
using Testing::Eventually;
using Testing::ForgedAccept;
using Testing::ForgedAnnouncement;
using Testing::kUnderSanitizer;
using Testing::ReadProcessFigures;
using Testing::SendFrom;
using Testing::sProcessFigures;

// Hosts in the device namespace that forge devices.
constexpr char kForger[] = "10.1.2.200";
constexpr char kOtherForger[] = "10.1.2.201";
constexpr char kBroadcast[] = "10.1.2.255";
constexpr char kHost[] = "10.1.2.5";
// Discovery listens 1.25 s before it takes devices.
constexpr auto kListening = 2s;

// Octets 4 and 5 of a forged MAC count the devices.
void ForgedMAC(int i, uint8_t mac[6]) {
  const uint8_t bytes[6] = {
      0x02, 0xF0, 0x0F, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  std::memcpy(mac, bytes, 6);
}

class EthernetHostileNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "network namespaces need root";
    }
    cPortAuthority::Destroy();
    mNetwork = std::make_unique<cTestNetwork>();
    ASSERT_TRUE(mNetwork->Ready()) << mNetwork->Error();
    for (const char* forger : {kForger, kOtherForger}) {
      ASSERT_TRUE(mNetwork->IpInDevice({"addr", "add", std::string(forger) + "/24", "dev", "d0"}))
          << mNetwork->Error();
    }
  }

  void TearDown() override {
    if (mCameras != nullptr) {
      mCameras->Shutdown();
    }
    mCameras.reset();
    mTransport.reset();
    mEmulator.reset();
    mNetwork.reset();
  }

  // The transport alone, discovering in the host namespace with the
  // listener given, and past its first listening phase.
  void StartTransport(cInputManagerListener& listener) {
    {
      cNamespaceScope scope(mNetwork->HostNamespace());
      ASSERT_TRUE(scope.Entered());
      mTransport = std::make_unique<cInputManagerEthernet>();
    }
    mTransport->SetListener(&listener);
    ASSERT_TRUE(Eventually([&] { return mTransport->AdapterAddresses().size() == 1; }, 5s));
    std::this_thread::sleep_for(kListening);
  }

  // The transport under a camera manager with the built-in device classes.
  void StartLibrary() {
    {
      cNamespaceScope scope(mNetwork->HostNamespace());
      ASSERT_TRUE(scope.Entered());
      mTransport = std::make_unique<cInputManagerEthernet>();
      mCameras = std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                                 std::vector<cInputManager*>{mTransport.get()},
                                                 BuiltInRevisionFactory());
      mCameras->Start();
    }
    ASSERT_TRUE(Eventually([&] { return mTransport->AdapterAddresses().size() == 1; }, 5s));
    std::this_thread::sleep_for(kListening);
  }

  std::shared_ptr<Camera> InitializedCamera(const std::string& serial) {
    for (const auto& camera : mCameras->Cameras()) {
      if (camera->SerialText() == serial && camera->IsInitialized()) {
        return camera;
      }
    }
    return nullptr;
  }

  std::unique_ptr<cTestNetwork> mNetwork;
  std::unique_ptr<cEmulatorProcess> mEmulator;
  std::unique_ptr<cInputManagerEthernet> mTransport;
  std::unique_ptr<CameraManager> mCameras;
};

TEST_F(EthernetHostileNetworkTest, AFloodOfForgedDevicesLeavesRoomForARealCamera) {
  ASSERT_NO_FATAL_FAILURE(StartLibrary());
  const sProcessFigures before = ReadProcessFigures();

  // 1,000 devices that announce themselves and accept at once, from the
  // forger's own address; none of them ever answers a command.
  constexpr int kForged = 1000;
  std::vector<Datagram> flood;
  for (int i = 0; i < kForged; ++i) {
    uint8_t mac[6];
    ForgedMAC(i, mac);
    const std::string serial = "FORGED-" + std::to_string(i);
    flood.push_back(ForgedAnnouncement(serial, mac));
    flood.push_back(ForgedAccept(serial));
  }
  testing::internal::CaptureStderr();
  SendFrom(mNetwork->DeviceNamespace(), kForger, kBroadcast, flood, 50);
  const size_t cap = cCameraLibraryStartupSettings().MaxEthernetInputsPerAdapter;
  const bool capped =
      Eventually([&] { return mTransport->InputCount() == static_cast<int32_t>(cap); }, 10s);
  std::this_thread::sleep_for(1s);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(capped) << mTransport->InputCount() << " inputs";
  EXPECT_EQ(mTransport->InputCount(), static_cast<int32_t>(cap));
  EXPECT_NE(log.find("the most allowed; refusing FORGED-"), std::string::npos) << log;

  // While the forged cameras live, what they cost is bounded by the cap.
  const sProcessFigures peak = ReadProcessFigures();
  EXPECT_LE(peak.Threads, before.Threads + 3 * static_cast<long>(cap)) << Describe(peak);
  EXPECT_LE(peak.Descriptors, before.Descriptors + 2 * static_cast<long>(cap)) << Describe(peak);
  if (!kUnderSanitizer) {
    EXPECT_LE(peak.ResidentKB, before.ResidentKB + 512 * 1024) << Describe(peak);
  }

  // A real camera joins once the forged ones are found dead, and takes an
  // address and a host port one of them gave back.
  mEmulator = std::make_unique<cEmulatorProcess>(
      *mNetwork, std::vector<std::string>{"--device", "revision=11,serial=REAL-CAMERA"});
  ASSERT_TRUE(mEmulator->Ready());
  std::shared_ptr<Camera> real;
  ASSERT_TRUE(Eventually([&] { return (real = InitializedCamera("REAL-CAMERA")) != nullptr; }, 60s))
      << "the real camera did not come up; " << mTransport->InputCount() << " inputs";
  const std::string location = real->Location();
  const size_t colon = location.rfind(':');
  const std::string address = location.substr(9, colon - 9);  // after "Device://"
  const int port = std::stoi(location.substr(colon + 1));
  EXPECT_LT(port, 13100 + static_cast<int>(cap)) << location;
  const int fourth = std::stoi(address.substr(address.rfind('.') + 1));
  EXPECT_EQ(address.substr(0, 7), "10.1.2.") << location;
  EXPECT_LE(fourth, 4 + static_cast<int>(cap)) << location;

  // The forged inputs are all gone; threads, descriptors and memory are
  // back near where they were.
  ASSERT_TRUE(Eventually([&] { return mTransport->InputCount() == 1; }, 10s))
      << mTransport->InputCount() << " inputs";
  ASSERT_TRUE(Eventually([&] { return mCameras->PendingShutdownCount() == 0; }, 5s));
  std::this_thread::sleep_for(2500ms);  // a scan pass destroys what was given back
  const sProcessFigures after = ReadProcessFigures();
  std::cout << "before the flood: " << Describe(before)
            << "\nwith the forged cameras: " << Describe(peak)
            << "\nafter they went: " << Describe(after) << "\n";
  EXPECT_LE(after.Threads, before.Threads + 8) << Describe(before) << " → " << Describe(after);
  EXPECT_LE(after.Descriptors, before.Descriptors + 8)
      << Describe(before) << " → " << Describe(after);
  if (!kUnderSanitizer) {
    EXPECT_LE(after.ResidentKB, before.ResidentKB + 128 * 1024)
        << Describe(before) << " → " << Describe(after);
  }
}

TEST_F(EthernetHostileNetworkTest, ADeviceMayAcceptFromTheAddressItAnnouncedFrom) {
  cRecordingManagerListener listener;
  ASSERT_NO_FATAL_FAILURE(StartTransport(listener));
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x21};
  const uint8_t victimMAC[6] = {0x02, 0, 0, 0, 0, 0x22};

  testing::internal::CaptureStderr();
  // One announces and accepts from its own address; another host accepts
  // for a second device three times.
  SendFrom(mNetwork->DeviceNamespace(), kForger, kBroadcast,
           {ForgedAnnouncement("FROM-SOURCE", mac), ForgedAccept("FROM-SOURCE"),
            ForgedAnnouncement("VICTIM", victimMAC)});
  ASSERT_TRUE(Eventually([&] { return mTransport->PendingCount() == 1; }, 3s));
  SendFrom(mNetwork->DeviceNamespace(), kOtherForger, kHost,
           {ForgedAccept("VICTIM"), ForgedAccept("VICTIM"), ForgedAccept("VICTIM")});
  std::this_thread::sleep_for(500ms);
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(mTransport->InputCount(), 1);
  EXPECT_EQ(mTransport->Input(0)->SerialString(), "FROM-SOURCE");
  EXPECT_EQ(mTransport->PendingCount(), 1u);
  // The refusal is told once, with who sent it and who was expected.
  const std::string refusal =
      "refused an acceptance of VICTIM from 10.1.2.201: expected it from 10.1.2.";
  const size_t first = log.find(refusal);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(refusal, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("or 10.1.2.200", first), std::string::npos) << log;
}

// A manager listener that holds the discovery thread inside ShouldConnect
// until released, so that datagrams pile up in the socket.
class cStallingListener : public cRecordingManagerListener {
 public:
  bool ShouldConnect(const std::string& adapter, const std::string& serial) override {
    std::unique_lock<std::mutex> lock(mStallLock);
    mStalled = true;
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return mReleased; });
    return cRecordingManagerListener::ShouldConnect(adapter, serial);
  }
  bool WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mStallLock);
    return mChanged.wait_for(lock, 3s, [&] { return mStalled; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mStallLock);
    mReleased = true;
    mChanged.notify_all();
  }

 private:
  std::mutex mStallLock;
  std::condition_variable mChanged;
  bool mStalled = false;
  bool mReleased = false;
};

TEST_F(EthernetHostileNetworkTest, DiscoveryHasRoomForBurstsAndCountsWhatItDrops) {
  cStallingListener listener;
  ASSERT_NO_FATAL_FAILURE(StartTransport(listener));
  EXPECT_GE(mTransport->DiscoveryBufferBytes(), EthernetAdapter::kDiscoveryBufferBytes);

  // A burst of announcements and acceptances, with the discovery thread
  // held up, all fits.
  constexpr int kDevices = 60;
  std::vector<Datagram> burst;
  for (int i = 0; i < kDevices; ++i) {
    uint8_t mac[6];
    ForgedMAC(i, mac);
    const std::string serial = "BURST-" + std::to_string(i);
    burst.push_back(ForgedAnnouncement(serial, mac));
    burst.push_back(ForgedAccept(serial));
  }
  // Ignored datagrams (code 5) around them, 2,000 of them.
  std::vector<Datagram> stream(1000, Testing::DiscoveryDatagram(5, "NOISE"));
  stream.insert(stream.end(), burst.begin(), burst.end());
  stream.insert(stream.end(), 1000, Testing::DiscoveryDatagram(5, "NOISE"));
  // The first announcement stalls the thread; the rest piles up.
  SendFrom(mNetwork->DeviceNamespace(), kForger, kBroadcast, {burst[0]});
  ASSERT_TRUE(listener.WaitUntilStalled());
  SendFrom(mNetwork->DeviceNamespace(), kForger, kHost, stream);
  listener.Release();
  ASSERT_TRUE(Eventually([&] { return mTransport->InputCount() == kDevices; }, 5s))
      << mTransport->InputCount() << " of " << kDevices << " devices published";
  EXPECT_EQ(mTransport->DiscoveryDrops(), 0u);
}

TEST_F(EthernetHostileNetworkTest, DatagramsDroppedOnAFullDiscoverySocketAreCountedAndToldOnce) {
  cStallingListener listener;
  ASSERT_NO_FATAL_FAILURE(StartTransport(listener));
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x31};
  SendFrom(mNetwork->DeviceNamespace(), kForger, kBroadcast, {ForgedAnnouncement("STALL", mac)});
  ASSERT_TRUE(listener.WaitUntilStalled());
  // Far more than the buffer holds.
  testing::internal::CaptureStderr();
  SendFrom(mNetwork->DeviceNamespace(), kForger, kHost,
           std::vector<Datagram>(40000, Testing::DiscoveryDatagram(5, "NOISE")));
  listener.Release();
  const bool counted = Eventually([&] { return mTransport->DiscoveryDrops() > 0; }, 5s);
  std::this_thread::sleep_for(500ms);  // the rest of the pile is read
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counted);
  const std::string told = "to a full receive buffer";
  const size_t first = log.find(told);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(told, first + 1), std::string::npos) << log;
}

}  // namespace
}  // namespace CameraLibrary
