// The in-process driver for simulated devices: paths, enumeration,
// notifications, the models' queues, and what pulling a device out does to
// the host's instances.
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUsbModels.h"
#include "cameralibrary/transport/usb/UsbVendors.h"

namespace CameraLibrary {
namespace {

using Testing::cTestUsbModel;
using Testing::kCommandOut;
using Testing::kDataIn;
using Testing::UsbBytes;

// Opens path, configures the device and binds endpoint.
std::unique_ptr<cUsbDriverHandle> OpenBound(cUsbDriver& driver, const std::string& path,
                                            uint8_t endpoint) {
  // Failures are recorded with EXPECT rather than ASSERT because gtest's fatal assertions only
  // work in functions returning void; a failed open leaves the handle null, and every caller
  // checks it before use.
  std::unique_ptr<cUsbDriverHandle> handle;
  EXPECT_EQ(driver.Open(path, handle), kUsbOk);
  if (handle) {
    // Configuration is selected before the endpoint is bound, and neither step is tried when the
    // open gave no handle.
    EXPECT_EQ(handle->SelectConfiguration(), kUsbOk);
    EXPECT_EQ(handle->BindEndpoint(endpoint), kUsbOk);
  }
  return handle;
}

TEST(SimulatedUsbDriverTest, PathsCountPlugsAndNameTheProduct) {
  cSimulatedUsbDriver driver;
  auto model = std::make_shared<cTestUsbModel>(kPrimaryVendorId, 0x0127);
  // A path is "sim:", a per-driver plug counter, then vendor and product in lower-case hex: the
  // first plug of vendor 3a7c, product 0127 gives "sim:1/vid_3a7c&pid_0127".
  const std::string first = driver.Plug(model);
  EXPECT_EQ(first, "sim:1/vid_3a7c&pid_0127");
  const std::string secondary =
      driver.Plug(std::make_shared<cTestUsbModel>(kSecondaryVendorId, 0x0002));
  EXPECT_EQ(secondary, "sim:2/vid_3a7d&pid_0002");
  // Each index here lists only one vendor's device: 0 the primary vendor's, 1 the secondary's, and
  // 2 matches nothing.
  EXPECT_EQ(driver.PresentDevices(0), std::vector<std::string>{first});
  EXPECT_EQ(driver.PresentDevices(1), std::vector<std::string>{secondary});
  EXPECT_TRUE(driver.PresentDevices(2).empty());

  // Unplug reports true once per path; the second call on the same path gives false.
  ASSERT_TRUE(driver.Unplug(first));
  EXPECT_FALSE(driver.Unplug(first));
  // Plugging the same model object again takes the next counter value, 3, so the old path stays
  // dead and the model gets a second Plugged call.
  const std::string again = driver.Plug(model);
  EXPECT_EQ(again, "sim:3/vid_3a7c&pid_0127") << "a re-plugged device gets a new path";
  // PluggedPaths keeps plug order and drops unplugged paths.
  EXPECT_EQ(driver.PluggedPaths(), (std::vector<std::string>{secondary, again}));
  EXPECT_EQ(model->PluggedCalls, 2);
  EXPECT_EQ(model->UnpluggedCalls, 1);

  std::unique_ptr<cUsbDriverHandle> handle;
  // The stale path no longer opens, while the upper-case spelling of the live path does, so lookup
  // ignores case.
  EXPECT_EQ(driver.Open(first, handle), kUsbStatusNotFound);
  EXPECT_EQ(driver.Open("SIM:3/VID_3A7C&PID_0127", handle), kUsbOk) << "paths ignore case";
  EXPECT_EQ(handle->InterfaceVersion(), 0x0231);
}

TEST(SimulatedUsbDriverTest, ParentIsKnownOnlyWhenGiven) {
  cSimulatedUsbDriver driver;
  const std::string alone = driver.Plug(std::make_shared<cTestUsbModel>());
  const std::string behindHub = driver.Plug(std::make_shared<cTestUsbModel>(),
                                            sUsbParent{kPrimaryVendorId, kProductHub, "HUB7"});
  sUsbParent parent;
  // Parent reports false both for a device plugged without an sUsbParent and for a path that was
  // never plugged.
  EXPECT_FALSE(driver.Parent(alone, parent));
  ASSERT_TRUE(driver.Parent(behindHub, parent));
  EXPECT_EQ(parent.Vendor, kPrimaryVendorId);
  EXPECT_EQ(parent.Product, kProductHub);
  EXPECT_EQ(parent.Serial, "HUB7");
  EXPECT_FALSE(driver.Parent("sim:9/vid_3a7c&pid_0100", parent));
}

TEST(SimulatedUsbDriverTest, NotificationsComeFromThePluggingThreadOutsideTheLocks) {
  cSimulatedUsbDriver driver;
  std::vector<sUsbDeviceEvent> events;
  std::vector<size_t> pluggedAtEvent;
  std::vector<std::thread::id> threads;
  auto model = std::make_shared<cTestUsbModel>();
  // The handler runs synchronously on the thread calling Plug or Unplug, so it may touch the
  // test's vectors without a lock.
  ASSERT_TRUE(driver.StartNotifications([&](const sUsbDeviceEvent& event) {
    events.push_back(event);
    // Asking the driver from the handler would deadlock under its locks.
    pluggedAtEvent.push_back(driver.PluggedPaths().size());
    threads.push_back(std::this_thread::get_id());
    // The model's counters are guarded by its mLock, so the handler takes it before reading them.
    std::lock_guard<std::mutex> lock(model->mLock);
    EXPECT_EQ(model->UnpluggedCalls, event.Arrived ? 0 : 1) << "the model is told before the host";
  }));
  const std::string path = driver.Plug(model);
  ASSERT_TRUE(driver.Unplug(path));
  // Once notifications stop, the last Plug below raises no event, which is why exactly two are
  // expected.
  driver.StopNotifications();
  driver.Plug(std::make_shared<cTestUsbModel>());

  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].Arrived);
  EXPECT_FALSE(events[1].Arrived);
  EXPECT_EQ(events[0].Path, path);
  EXPECT_EQ(events[1].Path, path);
  EXPECT_EQ(pluggedAtEvent, (std::vector<size_t>{1, 0}));
  EXPECT_EQ(threads,
            (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
}

TEST(SimulatedUsbDriverTest, ARemovalRacingItsArrivalIsToldAfterIt) {
  cSimulatedUsbDriver driver;
  std::mutex lock;
  std::vector<sUsbDeviceEvent> events;
  driver.StartNotifications([&](const sUsbDeviceEvent& event) {
    // Yielding in the handler widens the window in which the remover can unplug a device whose
    // arrival is still being announced.
    std::this_thread::yield();
    std::lock_guard<std::mutex> guard(lock);
    events.push_back(event);
  });
  std::vector<std::shared_ptr<cTestUsbModel>> models;
  // One hundred models, each plugged once and unplugged once, should give exactly 200 events.
  for (int i = 0; i < 100; ++i) {
    models.push_back(std::make_shared<cTestUsbModel>());
  }
  // The remover pulls each device out as soon as the driver lists it, while
  // the plugging thread may still be announcing it.
  std::thread remover([&] {
    int removed = 0;
    // Unplug is true only for the first removal of a path, so the count reaches 100 only when
    // every device is out.
    while (removed < 100) {
      for (const std::string& path : driver.PluggedPaths()) {
        removed += driver.Unplug(path) ? 1 : 0;
      }
    }
  });
  for (auto& model : models) {
    driver.Plug(model);
  }
  remover.join();
  driver.StopNotifications();

  ASSERT_EQ(events.size(), 200u);
  std::map<std::string, int> seen;
  for (const sUsbDeviceEvent& event : events) {
    // Per path the state runs 0 (unseen), 1 (arrived), 2 (removed); a removal told before its
    // arrival, or a repeated event, finds the wrong state and fails.
    int& state = seen[event.Path];
    EXPECT_EQ(state, event.Arrived ? 0 : 1) << event.Path;
    state = event.Arrived ? 1 : 2;
  }
  for (auto& model : models) {
    std::lock_guard<std::mutex> guard(model->mLock);
    // Whatever the interleaving, each model sees Plugged then Unplugged, once each.
    EXPECT_EQ(model->Calls, (std::vector<char>{'P', 'U'}));
  }
}

TEST(SimulatedUsbDriverTest, QueuedTransfersAreBoundedAndTakenWholeInOrder) {
  cSimulatedUsbDriver driver;
  auto model = std::make_shared<cTestUsbModel>();
  const std::string path = driver.Plug(model);
  cSimulatedUsbPort* port = model->Port();
  // Sixty-four 10-byte transfers, transfer i filled with byte value i, fill the queue, so the 65th
  // send is refused.
  for (int i = 0; i < 64; ++i) {
    const UsbBytes transfer(10, static_cast<uint8_t>(i));
    ASSERT_TRUE(port->Send(kDataIn, transfer.data(), 10)) << i;
  }
  const uint8_t extra = 0;
  EXPECT_FALSE(port->Send(kDataIn, &extra, 1)) << "the queue is full";
  EXPECT_FALSE(port->Send(kCommandOut, &extra, 1)) << "not an IN endpoint";
  EXPECT_EQ(port->QueuedTransfers(kDataIn), 64);

  auto handle = OpenBound(driver, path, kDataIn);
  ASSERT_TRUE(handle);
  uint8_t buffer[16] = {};
  cUsbOverlapped overlapped;
  // Data is ready: the record completes at once, the read is still pending
  // by contract, and a short read takes the whole transfer cut to its
  // length.
  EXPECT_EQ(handle->SubmitRead(buffer, 3, overlapped), kUsbStatusPending);
  ASSERT_TRUE(overlapped.IsComplete());
  EXPECT_EQ(overlapped.Status(), kUsbOk);
  EXPECT_EQ(overlapped.Transferred(), 3u);
  EXPECT_EQ(buffer[3], 0) << "nothing written past the read";
  EXPECT_EQ(handle->SubmitRead(buffer, sizeof(buffer), overlapped), kUsbStatusPending);
  EXPECT_EQ(overlapped.Transferred(), 10u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(port->QueuedTransfers(kDataIn), 62);
}

TEST(SimulatedUsbDriverTest, FailNextReadFailsTheWaitingOrTheNextRead) {
  cSimulatedUsbDriver driver;
  auto model = std::make_shared<cTestUsbModel>();
  auto handle = OpenBound(driver, driver.Plug(model), kDataIn);
  ASSERT_TRUE(handle);
  cSimulatedUsbPort* port = model->Port();
  uint8_t buffer[8];
  cUsbOverlapped waiting;
  // With nothing queued the read waits and is counted as pending on the endpoint.
  ASSERT_EQ(handle->SubmitRead(buffer, sizeof(buffer), waiting), kUsbStatusPending);
  EXPECT_FALSE(waiting.IsComplete());
  EXPECT_EQ(port->PendingReads(kDataIn), 1);
  // FailNextRead completes the waiting read with the given status; Wait(0) confirms it is already
  // done without blocking.
  port->FailNextRead(kDataIn, kUsbStatusStall);
  ASSERT_TRUE(waiting.Wait(0));
  EXPECT_EQ(waiting.Status(), kUsbStatusStall);

  // With no read waiting, the failure is held and given to the next read ahead of the queued byte,
  // which the read after that receives.
  port->FailNextRead(kDataIn, kUsbStatusIoError);
  const uint8_t data = 5;
  ASSERT_TRUE(port->Send(kDataIn, &data, 1));
  cUsbOverlapped next;
  ASSERT_EQ(handle->SubmitRead(buffer, sizeof(buffer), next), kUsbStatusPending);
  EXPECT_EQ(next.Status(), kUsbStatusIoError) << "the failure comes before queued data";
  ASSERT_EQ(handle->SubmitRead(buffer, sizeof(buffer), next), kUsbStatusPending);
  EXPECT_EQ(next.Status(), kUsbOk);
}

TEST(SimulatedUsbDriverTest, PullingADeviceOutFailsWhatTheHostHolds) {
  cSimulatedUsbDriver driver;
  auto model = std::make_shared<cTestUsbModel>();
  const std::string path = driver.Plug(model);
  // Two handles on one device, one bound to the IN endpoint and one to the OUT endpoint.
  auto reader = OpenBound(driver, path, kDataIn);
  auto writer = OpenBound(driver, path, kCommandOut);
  ASSERT_TRUE(reader && writer);
  uint8_t buffer[8];
  cUsbOverlapped overlapped;
  ASSERT_EQ(reader->SubmitRead(buffer, sizeof(buffer), overlapped), kUsbStatusPending);
  cSimulatedUsbPort* port = model->Port();
  EXPECT_EQ(driver.PendingReads(), 1);

  // Unplugging completes the outstanding read with NotFound, drops it from the driver's pending
  // count and detaches the model's port.
  ASSERT_TRUE(driver.Unplug(path));
  ASSERT_TRUE(overlapped.IsComplete());
  EXPECT_EQ(overlapped.Status(), kUsbStatusNotFound);
  EXPECT_EQ(driver.PendingReads(), 0);
  EXPECT_EQ(model->Port(), nullptr);
  const uint8_t data = 1;
  // The port pointer taken before the unplug still accepts calls, but its sends are refused.
  EXPECT_FALSE(port->Send(kDataIn, &data, 1)) << "a late send from the model is dropped";

  EXPECT_EQ(reader->SubmitRead(buffer, sizeof(buffer), overlapped), kUsbStatusNotFound);
  EXPECT_EQ(overlapped.Status(), kUsbStatusNotFound);
  // Length is set to 1 only so the write can be seen resetting it to 0 bytes written.
  uint32_t length = 1;
  EXPECT_EQ(writer->Write(&data, length, 100), kUsbStatusNotFound);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(reader->SelectConfiguration(), kUsbStatusNotFound);
  // Handles stay counted after the unplug until their owners destroy them.
  EXPECT_EQ(driver.OpenHandles(), 2);
  reader.reset();
  writer.reset();
  EXPECT_EQ(driver.OpenHandles(), 0);
}

TEST(SimulatedUsbDriverTest, InstancesMayOutliveTheDriver) {
  auto model = std::make_shared<cTestUsbModel>();
  std::unique_ptr<cUsbDriverHandle> handle;
  cUsbOverlapped overlapped;
  uint8_t buffer[8];
  {
    // The driver lives only in this scope; on destruction it unplugs the model and completes the
    // read, while the handle outlives it and keeps answering NotFound.
    cSimulatedUsbDriver driver;
    handle = OpenBound(driver, driver.Plug(model), kDataIn);
    ASSERT_TRUE(handle);
    ASSERT_EQ(handle->SubmitRead(buffer, sizeof(buffer), overlapped), kUsbStatusPending);
  }
  EXPECT_EQ(model->UnpluggedCalls, 1) << "the driver pulls its devices out when it goes";
  EXPECT_EQ(overlapped.Status(), kUsbStatusNotFound);
  EXPECT_EQ(handle->AbortTransfers(), kUsbStatusNotFound);
  handle.reset();
}

}  // namespace
}  // namespace CameraLibrary
