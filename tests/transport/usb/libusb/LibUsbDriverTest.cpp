// The libusb driver against the real libusb, with the device tree and the
// devices' usbfs nodes mocked by umockdev (the test runs under its preload
// library).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "MockUsbBus.h"
#include "cameralibrary/transport/usb/UsbDriver.h"
#include "cameralibrary/transport/usb/UsbIoThread.h"
#include "cameralibrary/transport/usb/UsbStatus.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "transport/usb/TestUsbModels.h"

namespace CameraLibrary::Testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Endpoint addresses with bit 0x80 set are IN endpoints; the mock sorts submitted transfers by
// that bit, so kOut is the only endpoint that Write can use.
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kSecondBulkIn = 0x82;
constexpr uint8_t kInterruptIn = 0x83;
constexpr uint16_t kSomeProduct = 0x0127;
// How long each test waits for a single read to complete before failing, in milliseconds.
constexpr uint32_t kReadLimitMs = 5000;

// Builds a device spec on the given bus, port path and address, by default of the primary vendor
// and kSomeProduct, so tests differ only in where the camera sits or whose it is.
cMockUsbBus::sDeviceSpec Camera(uint8_t bus, const std::string& ports, uint8_t address,
                                uint16_t vendor = kPrimaryVendorId,
                                uint16_t product = kSomeProduct) {
  cMockUsbBus::sDeviceSpec spec;
  spec.Bus = bus;
  spec.Ports = ports;
  spec.Address = address;
  spec.Vendor = vendor;
  spec.Product = product;
  // Listed in this order, which is also the order ActiveEndpoints is expected to report; the
  // second number is the endpoint type, and only the interrupt endpoint gets type 3.
  spec.Endpoints = {{kOut, 2}, {kBulkIn, 2}, {kSecondBulkIn, 2}, {kInterruptIn, 3}};
  return spec;
}

// Collects the driver's notifications for the test thread.
class cEventRecorder {
 public:
  // Runs on whichever thread the driver delivers notifications on, so it takes the lock and wakes
  // any waiting WaitFor.
  void Record(const sUsbDeviceEvent& event) {
    std::lock_guard<std::mutex> lock(mLock);
    mEvents.push_back(event);
    mChanged.notify_all();
  }
  // The events so far, once count have arrived or after limit.
  std::vector<sUsbDeviceEvent> WaitFor(size_t count, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock<std::mutex> lock(mLock);
    // On timeout this returns fewer than count events, which is why callers check the size with
    // ASSERT before indexing.
    mChanged.wait_for(lock, limit, [&] { return mEvents.size() >= count; });
    return mEvents;
  }

 private:
  // mChanged is signalled under mLock whenever mEvents grows.
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<sUsbDeviceEvent> mEvents;
};

class LibUsbDriverTest : public ::testing::Test {
 protected:
  // Without the preload library the libusb calls would reach the real /dev and /sys, so the whole
  // suite is skipped.
  void SetUp() override {
    if (!cMockUsbBus::Active()) {
      GTEST_SKIP() << "needs the umockdev preload library: run through umockdev-wrapper";
    }
    mBus = std::make_unique<cMockUsbBus>();
    // Two root hubs, so devices can sit on bus 1 or bus 2; their serials are what the Parent test
    // reads back.
    mBus->AddRootHub(1, "0000:00:14.0");
    mBus->AddRootHub(2, "0000:00:1d.0");
  }

  // The driver enumerates at start, so devices present at start are added
  // before it is made.
  void StartDriver() {
    // Devices added after this point are only seen through hot-plug, and only if they are
    // announced.
    mDriver = MakeLibUsbDriver();
    ASSERT_NE(mDriver, nullptr);
  }

  // An open instance bound to endpoint, the device configured.
  std::unique_ptr<cUsbDriverHandle> OpenBound(const std::string& path, uint8_t endpoint) {
    // Open's status and the configuration and bind steps are checked as non-fatal expectations;
    // nullptr comes back only when Open produced no handle.
    std::unique_ptr<cUsbDriverHandle> handle;
    EXPECT_EQ(mDriver->Open(path, handle), kUsbOk);
    if (!handle) {
      return nullptr;
    }
    EXPECT_EQ(handle->SelectConfiguration(), kUsbOk);
    EXPECT_EQ(handle->BindEndpoint(endpoint), kUsbOk);
    return handle;
  }

  std::unique_ptr<cMockUsbBus> mBus;
  std::unique_ptr<cUsbDriver> mDriver;
};

// Adding in shuffled order checks that the listing is sorted: bus 1 port 2, then bus 1 port 4,
// then bus 2 port 1, whatever order they were added in.
TEST_F(LibUsbDriverTest, ListsOurVendorsDevicesPerClassInBusAndPortOrder) {
  const auto late = Camera(2, "1", 7);
  const auto fourth = Camera(1, "4", 5, kPrimaryVendorId, 0x0130);
  const auto second = Camera(1, "2", 3);
  const auto secondary = Camera(1, "3", 4, kSecondaryVendorId, 0x0005);
  const auto foreign = Camera(1, "5", 6, 0x1234, 0x5678);
  // foreign has a vendor that belongs to no class, so it appears in no list.
  for (const auto& spec : {late, fourth, second, secondary, foreign}) {
    mBus->AddDevice(spec);
  }
  StartDriver();

  EXPECT_EQ(mDriver->Name(), "libusb");
  // Class 0 lists only primary-vendor devices and class 1 only secondary-vendor ones; class 2 has
  // none.
  EXPECT_EQ(mDriver->PresentDevices(0),
            (std::vector<std::string>{cMockUsbBus::ExpectedPath(second),
                                      cMockUsbBus::ExpectedPath(fourth),
                                      cMockUsbBus::ExpectedPath(late)}));
  EXPECT_EQ(mDriver->PresentDevices(1),
            std::vector<std::string>{cMockUsbBus::ExpectedPath(secondary)});
  EXPECT_EQ(cMockUsbBus::ExpectedPath(secondary), "usb:1-3@4/vid_3a7d&pid_0005");
  EXPECT_TRUE(mDriver->PresentDevices(2).empty());

  std::unique_ptr<cUsbDriverHandle> handle;
  // A path of a foreign vendor and a path of no present device both fail the same way, and handle
  // stays null.
  EXPECT_EQ(mDriver->Open(cMockUsbBus::ExpectedPath(foreign), handle), kUsbStatusNotFound);
  EXPECT_EQ(mDriver->Open("usb:1-9@9/vid_3a7c&pid_0127", handle), kUsbStatusNotFound);
  EXPECT_EQ(handle, nullptr);
  // Paths are matched without regard to letter case.
  EXPECT_EQ(mDriver->Open("usb:1-3@4/VID_3A7D&PID_0005", handle), kUsbOk);
  ASSERT_NE(handle, nullptr);
  // The upper-case path opened the same device as its lower-case form.
  EXPECT_EQ(handle->InterfaceVersion(), 0x0231);
}

// The device is added with announce set, which raises an add uevent; a device added without it
// would not be reported.
TEST_F(LibUsbDriverTest, HotPlugReportsArrivalAndRemovalUnderOnePathAndReplugUnderANewOne) {
  StartDriver();
  cEventRecorder events;
  ASSERT_TRUE(mDriver->StartNotifications([&](const sUsbDeviceEvent& e) { events.Record(e); }));

  const auto spec = Camera(1, "2", 3);
  cMockUsbDevice& device = mBus->AddDevice(spec, /*announce=*/true);
  auto seen = events.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Arrived);
  EXPECT_EQ(seen[0].Path, cMockUsbBus::ExpectedPath(spec));
  EXPECT_EQ(mDriver->PresentDevices(0), std::vector<std::string>{seen[0].Path});

  mBus->RemoveDevice(device);
  seen = events.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].Arrived);
  EXPECT_EQ(seen[1].Path, seen[0].Path);

  // Plugged in again: the bus gives it a new address, so a new path.
  const auto again = Camera(1, "2", 4);
  mBus->AddDevice(again, /*announce=*/true);
  seen = events.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].Arrived);
  EXPECT_EQ(seen[2].Path, cMockUsbBus::ExpectedPath(again));
  EXPECT_NE(seen[2].Path, seen[0].Path);

  // Devices of other vendors are not reported.
  mBus->AddDevice(Camera(1, "5", 9, 0x1234, 0x5678), /*announce=*/true);
  // The foreign device was announced while notifications were on and is still expected to give no
  // event; after StopNotifications not even our vendor's device is reported, so the count stays at
  // 3.
  mDriver->StopNotifications();
  mBus->AddDevice(Camera(1, "6", 10), /*announce=*/true);
  // 500ms is only a grace period for a stray event; reaching it is the expected outcome here.
  EXPECT_EQ(events.WaitFor(4, 500ms).size(), 3u);
}

// ActiveConfiguration is the sysfs bConfigurationValue the device starts with; ConfigurationsSet
// is how many SETCONFIGURATION ioctls the mock should then see.
struct sConfigurationCase {
  const char* Name;
  std::string ActiveConfiguration;
  int ConfigurationsSet;
  // Lets gtest print a case by its name instead of its bytes.
  friend void PrintTo(const sConfigurationCase& c, std::ostream* out) { *out << c.Name; }
};

class LibUsbDriverConfigurationTest : public LibUsbDriverTest,
                                      public ::testing::WithParamInterface<sConfigurationCase> {};

TEST_P(LibUsbDriverConfigurationTest, SelectsTheConfigurationOnlyWhenNotActiveAndClaimsOnce) {
  auto spec = Camera(1, "2", 3);
  // Set before the device is added, since the descriptor and sysfs record are built from it.
  spec.ActiveConfiguration = GetParam().ActiveConfiguration;
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  const std::string path = cMockUsbBus::ExpectedPath(spec);

  std::unique_ptr<cUsbDriverHandle> scratch;
  std::unique_ptr<cUsbDriverHandle> reader;
  ASSERT_EQ(mDriver->Open(path, scratch), kUsbOk);
  ASSERT_EQ(mDriver->Open(path, reader), kUsbOk);
  EXPECT_EQ(scratch->SelectConfiguration(), kUsbOk);
  EXPECT_EQ(reader->SelectConfiguration(), kUsbOk);
  // With "1" already active no SETCONFIGURATION is sent; with an empty value exactly one is sent,
  // although both handles asked.
  EXPECT_EQ(device.ConfigurationsSet(), GetParam().ConfigurationsSet);
  EXPECT_EQ(device.Claims(), 1);
  // Both instances share one open of the device node.
  EXPECT_EQ(device.Connections(), 1);

  std::vector<uint8_t> endpoints;
  EXPECT_EQ(reader->ActiveEndpoints(endpoints), kUsbOk);
  EXPECT_EQ(endpoints, (std::vector<uint8_t>{kOut, kBulkIn, kSecondBulkIn, kInterruptIn}));
  EXPECT_EQ(reader->BindEndpoint(kBulkIn), kUsbOk);
  // 0x84 is not in the device's descriptor, so the bind is refused.
  EXPECT_EQ(reader->BindEndpoint(0x84), kUsbStatusInvalidParameter);
  EXPECT_EQ(reader->ResetEndpoint(), kUsbOk);

  // Once every instance is closed the device node is let go; a new open
  // opens it again and claims again.
  scratch.reset();
  reader.reset();
  // The reopen has to reach the mock again: Connections and Claims each go from 1 to 2.
  ASSERT_EQ(mDriver->Open(path, reader), kUsbOk);
  EXPECT_EQ(reader->SelectConfiguration(), kUsbOk);
  EXPECT_EQ(device.Connections(), 2);
  EXPECT_EQ(device.Claims(), 2);
}

// The third argument names each instance AlreadyActive or Unconfigured.
INSTANTIATE_TEST_SUITE_P(ActiveOrNot, LibUsbDriverConfigurationTest,
                         ::testing::Values(sConfigurationCase{"AlreadyActive", "1", 0},
                                           sConfigurationCase{"Unconfigured", "", 1}),
                         [](const ::testing::TestParamInfo<sConfigurationCase>& info) {
                           return info.param.Name;
                         });

TEST_F(LibUsbDriverTest, WriteDeliversItsBytesOrTimesOutAtItsLimitWithNothingInFlight) {
  const auto spec = Camera(1, "2", 3);
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  auto writer = OpenBound(cMockUsbBus::ExpectedPath(spec), kOut);
  ASSERT_NE(writer, nullptr);

  const std::vector<uint8_t> command = {0x10, 0x20, 0x30, 0x40, 0x50};
  uint32_t length = static_cast<uint32_t>(command.size());
  EXPECT_EQ(writer->Write(command.data(), length, 1000), kUsbOk);
  EXPECT_EQ(length, command.size());
  EXPECT_EQ(device.Written(), command);

  // From here the mock keeps write URBs in flight instead of completing them, so the next Write
  // can only end by its timeout.
  device.AcceptWrites(false);
  length = static_cast<uint32_t>(command.size());
  const auto start = Clock::now();
  // A 300ms limit: the elapsed time must be at least that and well under 3s, which shows the limit
  // is what ended the call.
  EXPECT_EQ(writer->Write(command.data(), length, 300), kUsbStatusTimeout);
  const auto elapsed = Clock::now() - start;
  // A timed-out write reports no bytes written.
  EXPECT_EQ(length, 0u);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
  // The write was cancelled and reaped before Write returned.
  EXPECT_EQ(device.Discards(), 1);
  EXPECT_EQ(device.Flying(), 0);

  // Writing through an IN endpoint is refused.
  auto reader = OpenBound(cMockUsbBus::ExpectedPath(spec), kBulkIn);
  length = 1;
  // The handle is bound to kBulkIn, so Write fails with an invalid parameter before anything is
  // submitted.
  EXPECT_EQ(reader->Write(command.data(), length, 100), kUsbStatusInvalidParameter);
}

class LibUsbDriverReadTest : public LibUsbDriverTest,
                             public ::testing::WithParamInterface<uint8_t> {};

TEST_P(LibUsbDriverReadTest, ReadsCompleteInOrderWithTheDevicesBytes) {
  const uint8_t endpoint = GetParam();
  const auto spec = Camera(1, "2", 3);
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  auto reader = OpenBound(cMockUsbBus::ExpectedPath(spec), endpoint);
  ASSERT_NE(reader, nullptr);

  // The first buffer is larger than anything fed, and the second is smaller than the second feed.
  std::vector<uint8_t> first(64, 0);
  std::vector<uint8_t> second(8, 0);
  cUsbOverlapped firstDone;
  cUsbOverlapped secondDone;
  // Both reads are queued before any data exists, so they complete in submission order as data
  // arrives.
  ASSERT_EQ(reader->SubmitRead(first.data(), 64, firstDone), kUsbStatusPending);
  ASSERT_EQ(reader->SubmitRead(second.data(), 8, secondDone), kUsbStatusPending);
  EXPECT_FALSE(firstDone.IsComplete());

  device.Feed(endpoint, {1, 2, 3, 4, 5});
  // Longer than the read: the read takes what fits.
  device.Feed(endpoint, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  // The 10-byte feed into the 8-byte read keeps the first 8 bytes; 8 is not a multiple of 512, so
  // the mock drops the other 2 rather than saving them for a later read.
  ASSERT_TRUE(firstDone.Wait(kReadLimitMs));
  ASSERT_TRUE(secondDone.Wait(kReadLimitMs));
  EXPECT_EQ(firstDone.Status(), kUsbOk);
  EXPECT_EQ(firstDone.Transferred(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(secondDone.Status(), kUsbOk);
  EXPECT_EQ(secondDone.Transferred(), 8u);
  // Here the whole buffer is compared, because all 8 bytes were written.
  EXPECT_EQ(second, (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));

  // A record is reused for the next read.
  ASSERT_EQ(reader->SubmitRead(first.data(), 64, firstDone), kUsbStatusPending);
  device.Feed(endpoint, {42});
  ASSERT_TRUE(firstDone.Wait(kReadLimitMs));
  EXPECT_EQ(firstDone.Transferred(), 1u);
  EXPECT_EQ(first[0], 42);
}

INSTANTIATE_TEST_SUITE_P(BulkAndInterrupt, LibUsbDriverReadTest,
                         ::testing::Values(kBulkIn, kInterruptIn),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           // Names the instances Bulk and Interrupt, from the endpoint parameter.
                           return info.param == kBulkIn ? "Bulk" : "Interrupt";
                         });

TEST_F(LibUsbDriverTest, AbortAndCloseCompletePendingReadsAsCancelled) {
  const auto spec = Camera(1, "2", 3);
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  auto reader = OpenBound(cMockUsbBus::ExpectedPath(spec), kBulkIn);
  auto other = OpenBound(cMockUsbBus::ExpectedPath(spec), kSecondBulkIn);
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(other, nullptr);

  // The reads take disjoint 64-byte slices: 0, 64 and 128.
  std::vector<uint8_t> buffers(4 * 64, 0);
  cUsbOverlapped a;
  cUsbOverlapped b;
  cUsbOverlapped untouched;
  ASSERT_EQ(reader->SubmitRead(buffers.data(), 64, a), kUsbStatusPending);
  ASSERT_EQ(reader->SubmitRead(buffers.data() + 64, 64, b), kUsbStatusPending);
  ASSERT_EQ(other->SubmitRead(buffers.data() + 128, 64, untouched), kUsbStatusPending);

  // Each read is discarded through the mock and comes back as cancelled with 0 bytes.
  EXPECT_EQ(reader->AbortTransfers(), kUsbOk);
  ASSERT_TRUE(a.Wait(kReadLimitMs));
  ASSERT_TRUE(b.Wait(kReadLimitMs));
  EXPECT_EQ(a.Status(), kUsbStatusCancelled);
  EXPECT_EQ(b.Status(), kUsbStatusCancelled);
  EXPECT_EQ(a.Transferred(), 0u);
  // Only this instance's reads are aborted.
  EXPECT_FALSE(untouched.Wait(100));

  // Closing an instance completes its reads before it returns.
  other.reset();
  // No Wait here: the reset itself must have completed the read, and Flying of 0 means every URB
  // was reaped.
  EXPECT_TRUE(untouched.IsComplete());
  EXPECT_EQ(untouched.Status(), kUsbStatusCancelled);
  EXPECT_EQ(device.Flying(), 0);

  // The instance still reads after an abort.
  ASSERT_EQ(reader->SubmitRead(buffers.data(), 64, a), kUsbStatusPending);
  device.Feed(kBulkIn, {7});
  ASSERT_TRUE(a.Wait(kReadLimitMs));
  EXPECT_EQ(a.Status(), kUsbOk);
}

TEST_F(LibUsbDriverTest, RemovalEndsReadsWithNotFoundAndLaterCallsFindNoDevice) {
  const auto spec = Camera(1, "2", 3);
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  cEventRecorder events;
  ASSERT_TRUE(mDriver->StartNotifications([&](const sUsbDeviceEvent& e) { events.Record(e); }));
  const std::string path = cMockUsbBus::ExpectedPath(spec);
  auto reader = OpenBound(path, kBulkIn);
  auto writer = OpenBound(path, kOut);
  ASSERT_NE(reader, nullptr);

  std::vector<uint8_t> buffer(64, 0);
  cUsbOverlapped pending;
  ASSERT_EQ(reader->SubmitRead(buffer.data(), 64, pending), kUsbStatusPending);

  // RemoveDevice marks the mock gone first, so the pending URB is reaped with a shutdown status,
  // which the driver reports as not found.
  mBus->RemoveDevice(device);
  ASSERT_TRUE(pending.Wait(kReadLimitMs));
  EXPECT_EQ(pending.Status(), kUsbStatusNotFound);
  // Only the removal is counted: the device was present before notifications started, so its
  // arrival was never announced.
  ASSERT_EQ(events.WaitFor(1).size(), 1u);

  cUsbOverlapped later;
  // A submit on a removed device fails at once and still completes its record, so a waiter never
  // hangs.
  EXPECT_EQ(reader->SubmitRead(buffer.data(), 64, later), kUsbStatusNotFound);
  EXPECT_TRUE(later.IsComplete());
  EXPECT_EQ(later.Status(), kUsbStatusNotFound);
  uint32_t length = 4;
  EXPECT_EQ(writer->Write(buffer.data(), length, 500), kUsbStatusNotFound);

  std::unique_ptr<cUsbDriverHandle> again;
  EXPECT_EQ(mDriver->Open(path, again), kUsbStatusNotFound);
  // The removed device is no longer listed, though its handles still exist.
  EXPECT_TRUE(mDriver->PresentDevices(0).empty());
}

// A camera reader of large reads over the real libusb, as a revision 27
// camera's data pipe reads: the device sends a full-sensor grayscale frame
// as one bulk packet longer than a read, which fills one read and goes on
// in the next, and the reader delivers it whole, then a short packet after
// it on its own.
TEST_F(LibUsbDriverTest, AJoiningReaderDeliversAPacketThatSpansReadsWhole) {
  // 819200 is 1600 packets of 512 bytes, so the mock continues a longer transfer in the next read:
  // the frame arrives as 819200 bytes and then 491532, and the short second part ends it.
  constexpr uint32_t kRead = 819200;
  // 1310732 bytes is longer than one read and shorter than the join limit of 4 * kRead, 3276800
  // bytes.
  constexpr size_t kFrameBytes = 1310732;  // 1280 x 1024 pixels and 12 bytes around them
  const auto spec = Camera(1, "2", 3, kPrimaryVendorId, 0x012C);
  cMockUsbDevice& device = mBus->AddDevice(spec);
  StartDriver();
  const std::string path = cMockUsbBus::ExpectedPath(spec);
  auto configured = OpenBound(path, kOut);
  ASSERT_NE(configured, nullptr);
  cRecordingUsbListener listener;
  cCameraUSBIOReader reader(*mDriver);
  // The reader is given the set of class 0's present devices, which holds only this camera.
  ASSERT_EQ(reader.BindEndpoint(0, kBulkIn, cUsbDeviceSet{0, mDriver->PresentDevices(0)}), kUsbOk);
  reader.SetTarget(kBulkIn, &listener);
  // Without joining, the listener would get the frame as two pieces and the first Data entry would
  // be 819200 bytes long.
  reader.JoinContinuedTransfers(4 * kRead);
  ASSERT_TRUE(reader.CreateBuffers(kRead, 4));
  ASSERT_TRUE(reader.StartWorker(3));

  std::vector<uint8_t> frame(kFrameBytes);
  // 251 divides neither 512 nor 819200, so a piece joined at the wrong offset would break the
  // pattern and the comparison.
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i % 251);
  }
  const std::vector<uint8_t> next = {1, 2, 3};
  // Two feeds on the same endpoint queue one after the other, so the 3-byte packet only starts
  // after the frame has been read in full.
  device.Feed(kBulkIn, frame);
  device.Feed(kBulkIn, next);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 2; }, 10s));
  EXPECT_TRUE(reader.StopWorker());
  // The worker is stopped, so nothing writes Data any more; the lock matches the listener's own
  // locking.
  std::lock_guard<std::mutex> lock(listener.mLock);
  ASSERT_EQ(listener.Data.size(), 2u);
  EXPECT_EQ(listener.Data[0].size(), kFrameBytes);
  EXPECT_TRUE(listener.Data[0] == frame);
  EXPECT_EQ(listener.Data[1], next);
  EXPECT_EQ(listener.Errors, 0);
}

TEST_F(LibUsbDriverTest, ParentNamesTheHubAndItsSerial) {
  const auto spec = Camera(2, "1", 3);
  mBus->AddDevice(spec);
  StartDriver();

  sUsbParent parent;
  ASSERT_TRUE(mDriver->Parent(cMockUsbBus::ExpectedPath(spec), parent));
  // The root hub's vendor and product, from the mock's descriptor, and its serial as given to
  // AddRootHub for bus 2.
  EXPECT_EQ(parent.Vendor, 0x1d6b);
  EXPECT_EQ(parent.Product, 0x0002);
  EXPECT_EQ(parent.Serial, "0000:00:1d.0");
  // No such device, so there is no parent and false is returned.
  EXPECT_FALSE(mDriver->Parent("usb:2-9@9/vid_3a7c&pid_0127", parent));
}

}  // namespace
}  // namespace CameraLibrary::Testing
