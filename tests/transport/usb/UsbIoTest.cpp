// The USB driver layer over the simulated driver: opening and requests,
// the transfer pool, camera readers and their workers, writes with a time
// limit.
#include "cameralibrary/transport/usb/UsbIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUsbModels.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/UsbIoThread.h"

namespace CameraLibrary {
namespace {

using Testing::cRecordingUsbListener;
using Testing::cTestUsbModel;
using Testing::Eventually;
using Testing::kCommandOut;
using Testing::kDataIn;
using Testing::UsbBytes;
using namespace std::chrono_literals;

// Tests the USB I/O layer against the simulated driver, and the interface-version check against a
// small fake driver. Each fixture test starts with a test model plugged in and the control
// instance mControl open on it with a configuration selected. Reader tests then bind a second
// instance to kDataIn and give it a transfer pool and a listener target through Prepare.
// StartAndFill starts the worker and waits until the model holds every read, so data sent
// afterwards always finds a transfer waiting. Results are checked through the recording listener,
// the model's counters and the driver's open-handle and pending-read counts.
constexpr uint16_t kProduct = 0x0100;

// Sends the select-configuration record with no output buffer and returns the driver's status. The
// record starts zeroed, and bytes 8 and 9 (0x00, 0x10) give 4096 when read low byte first. The
// active-configuration test shows that no pipes are listed until this has succeeded.
uint32_t SelectConfiguration(CUsbIo& io) {
  uint8_t record[kSelectConfigurationBytes] = {};
  record[2] = 1;  // one interface: interface 0, alternate setting 0
  record[8] = 0x00;
  record[9] = 0x10;  // maximum transfer size 4096
  return io.Request(kRequestSelectConfiguration, record, sizeof(record), nullptr, 0);
}

// A camera reader whose pool the tests can look at.
class cInspectableReader : public cCameraUSBIOReader {
 public:
  using cCameraUSBIOReader::cCameraUSBIOReader;
  using cCameraUSBIOReader::Pool;
};

// The fixture holds one control handle throughout, so mDriver.OpenHandles() reads 1 whenever no
// other instance is open. mDriver is declared before mControl, so it is built before mControl
// takes it and destroyed after mControl closes.
class UsbIoTest : public ::testing::Test {
 protected:
  // The order matters: the model is plugged before the path is opened, and the path is opened
  // before a configuration is selected. A fatal assertion here keeps the test body from running.
  void SetUp() override {
    mModel = std::make_shared<cTestUsbModel>();
    mPath = mDriver.Plug(mModel);
    ASSERT_EQ(mControl.OpenPath(mPath, true), kUsbOk);
    ASSERT_EQ(SelectConfiguration(mControl), kUsbOk);
  }

  // Pairs the interface class with the paths the driver currently reports for that class. In the
  // enumeration test, class 0 lists the two primary-vendor devices in plug order and class 1 lists
  // the secondary-vendor one.
  cUsbDeviceSet Set(int interfaceClass = 0) {
    return cUsbDeviceSet{interfaceClass, mDriver.PresentDevices(interfaceClass)};
  }

  // Binds reader to kDataIn with count transfers of capacity bytes, and
  // delivers to mListener as pipe 7.
  void Prepare(cCameraUSBIOReader& reader, uint32_t capacity = 64, uint32_t count = 4) {
    // An ASSERT inside this void helper returns only from the helper, so the calling test carries
    // on after a failure here.
    ASSERT_EQ(reader.BindEndpoint(0, kDataIn, Set()), kUsbOk);
    // CreateBuffers refuses a zero capacity, a zero count, or a second pool while one exists.
    ASSERT_TRUE(reader.CreateBuffers(capacity, count));
    // The pipe id 7 is what the read-order test later finds in every PipeIds entry.
    reader.SetTarget(7, &mListener);
  }

  // Starts reader and waits until all its transfers are outstanding.
  void StartAndFill(cCameraUSBIOReader& reader, int count = 4, int32_t budget = 3) {
    // The budget is how many consecutive counted failures the worker tolerates. The unplug cases
    // show it ends after budget + 1 reported failures: a budget of 3 gives 4 errors, and a budget
    // of 0 gives 1.
    ASSERT_TRUE(reader.StartWorker(budget));
    // Waiting for count pending reads means every pool transfer has been submitted. The default of
    // 4 matches Prepare's default count.
    ASSERT_TRUE(Eventually([&] { return mModel->PendingReads() == count; }));
  }

  cSimulatedUsbDriver mDriver;
  std::shared_ptr<cTestUsbModel> mModel;
  std::string mPath;
  CUsbIo mControl{mDriver};
  // Delivered data, pipe ids and errors are recorded under mLock. Tests that read Data or PipeIds
  // directly take that lock, because the worker thread may still be writing.
  cRecordingUsbListener mListener;
};

// ---- Opening and requests

TEST_F(UsbIoTest, OpeningAnOpenInstanceFailsAndLeavesItOpen) {
  // Both ways of opening refuse an instance that is already open and keep its handle; the handle
  // count stays at 1.
  EXPECT_EQ(mControl.OpenPath(mPath, true), kUsbStatusAlreadyOpen);
  EXPECT_EQ(mControl.OpenDevice(0, Set(), true), kUsbStatusAlreadyOpen);
  EXPECT_TRUE(mControl.IsOpen());
  EXPECT_EQ(mControl.DevicePath(), mPath);
  EXPECT_EQ(mDriver.OpenHandles(), 1);
  uint8_t info[kDriverInfoBytes] = {};
  // A request still succeeds here, which shows the refused opens did not drop the existing handle.
  EXPECT_EQ(mControl.Request(kRequestDriverInfo, nullptr, 0, info, sizeof(info)), kUsbOk);
}

TEST_F(UsbIoTest, EnumerationEndsPastTheLastDeviceOfASet) {
  // This device has the same vendor and a different product, so it joins class 0's set after
  // mPath.
  const std::string second =
      mDriver.Plug(std::make_shared<cTestUsbModel>(kPrimaryVendorId, 0x0101));
  // A device with the secondary vendor is listed only under class 1.
  const std::string other =
      mDriver.Plug(std::make_shared<cTestUsbModel>(kSecondaryVendorId, 0x0001));

  const cUsbDeviceSet primary = Set(0);
  ASSERT_EQ(primary.Paths, (std::vector<std::string>{mPath, second}));
  CUsbIo io(mDriver);
  EXPECT_EQ(io.OpenDevice(1, primary, true), kUsbOk);
  EXPECT_EQ(io.DevicePath(), second);
  io.CloseDevice();
  // Index 2 is one past the end of a two-path set.
  EXPECT_EQ(io.OpenDevice(2, primary, true), kUsbStatusNoSuchInstance);
  // The class 1 set holds a single path, so index 1 is already past its end.
  EXPECT_EQ(io.OpenDevice(1, Set(1), true), kUsbStatusNoSuchInstance);
  EXPECT_EQ(io.OpenDevice(0, Set(1), true), kUsbOk);
  EXPECT_EQ(io.DevicePath(), other);
  io.CloseDevice();
  // A set with interface class 2 is refused as a parameter even though it lists a plugged path.
  EXPECT_EQ(io.OpenDevice(0, cUsbDeviceSet{2, {mPath}}, true), kUsbStatusInvalidParameter);

  ASSERT_TRUE(mDriver.Unplug(second));
  // An unplugged path cannot be opened, and the failed open leaves io closed.
  EXPECT_EQ(io.OpenPath(second, true), kUsbStatusNotFound);
  EXPECT_FALSE(io.IsOpen());
}

TEST_F(UsbIoTest, RequestsOnAClosedInstanceFailWithoutReachingTheDriver) {
  CUsbIo closed(mDriver);
  uint8_t info[kDriverInfoBytes] = {};
  // Starts at 99 so the check below shows that a failing request clears the returned count to 0.
  uint32_t returned = 99;
  EXPECT_EQ(closed.Request(kRequestDriverInfo, nullptr, 0, info, sizeof(info), &returned),
            kUsbStatusNotOpen);
  EXPECT_EQ(returned, 0u);
  closed.CloseDevice();  // safe when closed
  // This pipe was never bound, so both of its calls fail as not open.
  cUsbIoPipe pipe(mDriver);
  EXPECT_EQ(pipe.AbortTransfers(), kUsbStatusNotOpen);
  // The length goes in as the number of bytes to write and comes back as the number written; on
  // failure it is 0.
  uint32_t length = 4;
  const uint8_t data[4] = {};
  EXPECT_EQ(pipe.WriteWithTimeout(data, length, 100), kUsbStatusNotOpen);
  EXPECT_EQ(length, 0u);
}

TEST_F(UsbIoTest, DriverInformationCarriesTheInterfaceVersion) {
  // One sentinel byte past the record catches a write beyond the length passed in.
  uint8_t info[kDriverInfoBytes + 1];
  std::fill(std::begin(info), std::end(info), 0xAA);
  uint32_t returned = 0;
  ASSERT_EQ(mControl.Request(kRequestDriverInfo, nullptr, 0, info, kDriverInfoBytes, &returned),
            kUsbOk);
  EXPECT_EQ(returned, kDriverInfoBytes);
  EXPECT_EQ(info[0], 0x31);
  EXPECT_EQ(info[1], 0x02);
  EXPECT_EQ(info[kDriverInfoBytes], 0xAA);  // nothing past the record
  // An output buffer one byte short of the record is refused rather than partly filled.
  EXPECT_EQ(mControl.Request(kRequestDriverInfo, nullptr, 0, info, kDriverInfoBytes - 1),
            kUsbStatusInvalidParameter);
}

TEST_F(UsbIoTest, ActiveConfigurationListsThePipesAtMostThirtyTwo) {
  std::vector<uint8_t> endpoints;
  for (int i = 0; i < 40; ++i) {
    // Endpoint addresses run from 0x81 upward, 40 in all, which is more than the record can list.
    endpoints.push_back(static_cast<uint8_t>(0x81 + i));
  }
  const std::string path =
      mDriver.Plug(std::make_shared<cTestUsbModel>(kPrimaryVendorId, 0x0102, endpoints));
  CUsbIo io(mDriver);
  ASSERT_EQ(io.OpenPath(path, true), kUsbOk);

  // Sixteen 0xAA bytes past the record size catch any overrun.
  std::vector<uint8_t> record(kActiveConfigurationBytes + 16, 0xAA);
  // Before a configuration is selected, the active-configuration request fails outright.
  EXPECT_EQ(
      io.Request(kRequestActiveConfiguration, nullptr, 0, record.data(), kActiveConfigurationBytes),
      kUsbStatusFailed)
      << "no pipes before a configuration is selected";
  // A select record one byte short is refused.
  uint8_t shortRecord[kSelectConfigurationBytes] = {};
  EXPECT_EQ(io.Request(kRequestSelectConfiguration, shortRecord, kSelectConfigurationBytes - 1,
                       nullptr, 0),
            kUsbStatusInvalidParameter);
  ASSERT_EQ(SelectConfiguration(io), kUsbOk);
  // With a configuration selected, an output buffer one byte short is still refused.
  EXPECT_EQ(io.Request(kRequestActiveConfiguration, nullptr, 0, record.data(),
                       kActiveConfigurationBytes - 1),
            kUsbStatusInvalidParameter);

  uint32_t returned = 0;
  ASSERT_EQ(io.Request(kRequestActiveConfiguration, nullptr, 0, record.data(),
                       kActiveConfigurationBytes, &returned),
            kUsbOk);
  EXPECT_EQ(returned, kActiveConfigurationBytes);
  EXPECT_EQ(record[0], 1);
  // Byte 4 holds the pipe count, capped at kActiveConfigurationMaxPipes even though 40 endpoints
  // exist.
  EXPECT_EQ(record[4], kActiveConfigurationMaxPipes);
  for (uint32_t i = 0; i < kActiveConfigurationMaxPipes; ++i) {
    // Pipe entries are 16 bytes each, starting at kActiveConfigurationPipesOffset, with the
    // endpoint address at byte 10 of an entry. Pipe 2's address therefore sits at offset + 42.
    // Only the first endpoints up to the cap are listed, in the model's order.
    EXPECT_EQ(record[kActiveConfigurationPipesOffset + 16 * i + 10], endpoints[i]) << i;
  }
  EXPECT_EQ(record[kActiveConfigurationBytes], 0xAA);  // nothing past the record
}

// The binding record is a single endpoint-address byte. A zero length is refused, and so is an
// address the model does not have.
TEST_F(UsbIoTest, BindingChecksItsRecordAndTheEndpoint) {
  const uint8_t endpoint = kDataIn;
  EXPECT_EQ(mControl.Request(kRequestBindEndpoint, &endpoint, 0, nullptr, 0),
            kUsbStatusInvalidParameter);
  EXPECT_EQ(mControl.Request(kRequestBindEndpoint, &endpoint, 1, nullptr, 0), kUsbOk);
  const uint8_t missing = 0x85;
  EXPECT_EQ(mControl.Request(kRequestBindEndpoint, &missing, 1, nullptr, 0),
            kUsbStatusInvalidParameter);
  // A request code the layer does not know is refused as an invalid parameter.
  EXPECT_EQ(mControl.Request(0x80942000, nullptr, 0, nullptr, 0), kUsbStatusInvalidParameter);
}

// ---- The version check, against a driver that reports any version

class cVersionHandle : public cUsbDriverHandle {
 public:
  // Counts live handles through a reference to the driver's OpenCount; the destructor undoes it.
  // The count therefore shows whether a refused open destroyed its handle.
  cVersionHandle(uint16_t version, int& open) : mVersion(version), mOpen(open) { ++mOpen; }
  ~cVersionHandle() override { --mOpen; }
  // The version check reads this value.
  uint16_t InterfaceVersion() const override { return mVersion; }
  uint32_t SelectConfiguration() override { return kUsbOk; }
  uint32_t UndoConfiguration() override { return kUsbOk; }
  uint32_t ActiveEndpoints(std::vector<uint8_t>&) override { return kUsbOk; }
  uint32_t ResetDevice() override { return kUsbOk; }
  uint32_t BindEndpoint(uint8_t) override { return kUsbOk; }
  uint32_t ResetEndpoint() override { return kUsbOk; }
  uint32_t AbortTransfers() override { return kUsbOk; }
  uint32_t Write(const uint8_t*, uint32_t&, uint32_t) override { return kUsbOk; }
  // Completes the overlapped read at once with a failure, so no read ever stays pending on this
  // handle.
  uint32_t SubmitRead(uint8_t*, uint32_t, cUsbOverlapped& overlapped) override {
    overlapped.Complete(kUsbStatusFailed, 0);
    return kUsbStatusFailed;
  }

 private:
  uint16_t mVersion;
  int& mOpen;
};

// Every Open succeeds, so the interface-version check is the only thing that can refuse an
// instance.
class cVersionDriver : public cUsbDriver {
 public:
  explicit cVersionDriver(uint16_t version) : mVersion(version) {}
  std::string Name() const override { return "version"; }
  std::vector<std::string> PresentDevices(int) override { return {"v:1/vid_3a7c&pid_0100"}; }
  uint32_t Open(const std::string&, std::unique_ptr<cUsbDriverHandle>& handle) override {
    handle = std::make_unique<cVersionHandle>(mVersion, OpenCount);
    return kUsbOk;
  }
  // Returns false: this driver offers no device notifications.
  bool StartNotifications(std::function<void(const sUsbDeviceEvent&)>) override { return false; }
  void StopNotifications() override {}
  bool Parent(const std::string&, sUsbParent&) override { return false; }
  int OpenCount = 0;

 private:
  uint16_t mVersion;
};

// Version is what the handle reports, Check is passed as the second argument of OpenPath, and
// Expected is the status OpenPath should return.
struct sVersionCase {
  uint16_t Version;
  bool Check;
  uint32_t Expected;
};

class UsbIoVersionTest : public ::testing::TestWithParam<sVersionCase> {};

TEST_P(UsbIoVersionTest, OpenAcceptsOnlyTheSupportedInterfaceVersions) {
  const sVersionCase& c = GetParam();
  cVersionDriver driver(c.Version);
  CUsbIo io(driver);
  EXPECT_EQ(io.OpenPath("v:1/vid_3a7c&pid_0100", c.Check), c.Expected);
  EXPECT_EQ(io.IsOpen(), c.Expected == kUsbOk);
  // A count of 0 after a refusal shows the layer destroyed the handle it had opened.
  EXPECT_EQ(driver.OpenCount, c.Expected == kUsbOk ? 1 : 0) << "a refused instance is closed again";
}

// With the check on, 0x0231 and 0x02FF open, while 0x01FF, 0x0200, 0x0230 and 0x0300 are refused.
// With the check off, 0x0300 opens.
INSTANTIATE_TEST_SUITE_P(Versions, UsbIoVersionTest,
                         ::testing::Values(sVersionCase{0x0230, true, kUsbStatusVersionMismatch},
                                           sVersionCase{0x0300, true, kUsbStatusVersionMismatch},
                                           sVersionCase{0x01FF, true, kUsbStatusVersionMismatch},
                                           sVersionCase{0x0200, true, kUsbStatusVersionMismatch},
                                           sVersionCase{0x0231, true, kUsbOk},
                                           sVersionCase{0x02FF, true, kUsbOk},
                                           sVersionCase{0x0300, false, kUsbOk}));

// ---- The transfer pool

TEST_F(UsbIoTest, BuffersAreMadeOnceInOneBlock) {
  cInspectableReader reader(mDriver);
  EXPECT_FALSE(reader.CreateBuffers(0, 4));
  EXPECT_FALSE(reader.CreateBuffers(64, 0));
  ASSERT_TRUE(reader.CreateBuffers(64, 4));
  // A second CreateBuffers fails while a pool exists and leaves the first pool as it was.
  EXPECT_FALSE(reader.CreateBuffers(128, 8));
  cUsbIoTransferPool& pool = reader.Pool();
  EXPECT_EQ(pool.Count(), 4u);
  EXPECT_EQ(pool.FreeCount(), 4u);

  std::vector<cUsbIoTransfer*> taken;
  // Take returns null once no free transfer is left, which ends the loop.
  while (cUsbIoTransfer* transfer = pool.Take()) {
    EXPECT_EQ(transfer->Capacity, 64u) << "the first pool is kept";
    taken.push_back(transfer);
  }
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(pool.FreeCount(), 0u);
  // Sorted by address, neighbouring transfers lie exactly one capacity (64 bytes) apart, so the
  // four buffers form one 256-byte block.
  std::sort(taken.begin(), taken.end(), [](auto* a, auto* b) { return a->Data < b->Data; });
  for (size_t i = 1; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i]->Data - taken[i - 1]->Data, 64);
  }
  for (cUsbIoTransfer* transfer : taken) {
    pool.Give(transfer);
  }
  // Give pushes onto the free list, so the transfer given last is the one taken first.
  EXPECT_EQ(pool.Take(), taken.back()) << "last in, first out";

  // After ReleaseBuffers the pool object still exists but holds no transfers, and a pool of a new
  // size can be made.
  reader.ReleaseBuffers();
  EXPECT_FALSE(pool.HasTransfers());
  EXPECT_TRUE(reader.CreateBuffers(128, 2));
}

// ---- Camera readers

TEST_F(UsbIoTest, ReadsStayOutstandingAndArriveInOrderWithTheirLengths) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  StartAndFill(reader);

  // Lengths around the capacity: short, empty, exact, and longer than a
  // transfer holds (cut to it).
  const std::vector<size_t> lengths = {1, 17, 0, 64, 100, 63, 5, 2, 64, 33, 1, 40};
  for (size_t i = 0; i < lengths.size(); ++i) {
    UsbBytes packet(lengths[i]);
    for (size_t b = 0; b < packet.size(); ++b) {
      // Each packet's byte pattern starts at its own offset, so a misordered or mixed-up delivery
      // shows up. The value wraps in uint8_t: for example, i = 11 and b = 39 give 215.
      packet[b] = static_cast<uint8_t>(i * 16 + b);
    }
    ASSERT_TRUE(mModel->Send(kDataIn, packet));
  }
  // Twelve packets over four transfers means each transfer is completed, delivered and resubmitted
  // three times.
  ASSERT_TRUE(Eventually([&] { return mListener.DataCount() == lengths.size(); }));
  // After its delivery each transfer is submitted again, so the model holds four reads once more.
  EXPECT_TRUE(Eventually([&] { return mModel->PendingReads() == 4; }))
      << "every transfer is outstanding again";

  std::lock_guard<std::mutex> lock(mListener.mLock);
  for (size_t i = 0; i < lengths.size(); ++i) {
    const UsbBytes& got = mListener.Data[i];
    // The 100-byte packet arrives cut to the 64-byte capacity: min(100, 64) = 64.
    ASSERT_EQ(got.size(), std::min<size_t>(lengths[i], 64)) << i;
    for (size_t b = 0; b < got.size(); ++b) {
      ASSERT_EQ(got[b], static_cast<uint8_t>(i * 16 + b)) << i << " byte " << b;
    }
    EXPECT_EQ(mListener.PipeIds[i], 7);
  }
  EXPECT_EQ(mListener.Errors, 0);
}

// A reader that joins continued reads, of two bulk packets each: a device
// packet that fills reads goes on in the next ones and arrives whole; one
// that fills a read exactly is ended by an empty transfer; one longer than
// the limit, or cut by a failed read, is not delivered, and the packet after
// it arrives on its own.
TEST_F(UsbIoTest, AJoiningReaderDeliversPacketsLongerThanAReadWhole) {
  constexpr uint32_t kRead = 1024;
  cCameraUSBIOReader reader(mDriver);
  // Packets are joined up to 4 * 1024 = 4096 bytes.
  reader.JoinContinuedTransfers(4 * kRead);
  Prepare(reader, kRead);
  StartAndFill(reader);
  const auto packet = [](size_t length, uint8_t seed) {
    UsbBytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
      bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    }
    return bytes;
  };
  // 2 * 1024 + 952 = 3000 bytes: two full reads plus a 952-byte short read that ends the packet,
  // delivered as one 3000-byte packet.
  const UsbBytes threeReads = packet(2 * kRead + 952, 1);
  // Exactly 1024 bytes fills a read, so the packet continues until the empty transfer sent next
  // ends it.
  const UsbBytes oneRead = packet(kRead, 2);
  const UsbBytes short1 = packet(7, 3);
  const UsbBytes short2 = packet(9, 4);
  const UsbBytes atLimit = packet(4 * kRead, 5);
  cSimulatedUsbPort* port = mModel->Port();
  ASSERT_TRUE(mModel->Send(kDataIn, threeReads));
  ASSERT_TRUE(mModel->Send(kDataIn, oneRead));
  ASSERT_TRUE(mModel->Send(kDataIn, {}));
  // 4097 bytes is one past the limit, so the packet is dropped and short1 arrives on its own.
  ASSERT_TRUE(mModel->Send(kDataIn, packet(4 * kRead + 1, 6)));  // over the limit
  ASSERT_TRUE(mModel->Send(kDataIn, short1));
  // This packet fills a read, and the next read is made to fail, so the packet is cut and dropped.
  // The stall counts as the test's one error.
  ASSERT_TRUE(mModel->Send(kDataIn, packet(kRead, 7)));  // cut by the failure
  port->FailNextRead(kDataIn, kUsbStatusStall);
  ASSERT_TRUE(mModel->Send(kDataIn, short2));
  // Exactly 4096 bytes is four full reads. It is within the limit and ends with the empty transfer
  // that follows.
  ASSERT_TRUE(mModel->Send(kDataIn, atLimit));
  ASSERT_TRUE(mModel->Send(kDataIn, {}));

  const std::vector<UsbBytes> expected = {threeReads, oneRead, short1, short2, atLimit};
  // Waits for at least five deliveries, then checks for exactly five, so any extra delivery fails
  // the test.
  ASSERT_TRUE(Eventually([&] { return mListener.DataCount() >= expected.size(); }));
  // The worker is stopped before the listener's lock is taken, so nothing is delivered while the
  // results are read.
  EXPECT_TRUE(reader.StopWorker());
  std::lock_guard<std::mutex> lock(mListener.mLock);
  ASSERT_EQ(mListener.Data.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(mListener.Data[i].size(), expected[i].size()) << i;
    EXPECT_TRUE(mListener.Data[i] == expected[i]) << i;
  }
  // Only the injected stall is reported; the dropped over-limit packet adds no error.
  EXPECT_EQ(mListener.Errors, 1);
}

struct sUnplugCase {
  // Transfers is the pool size, Budget is passed to StartWorker, and ExpectedErrors is the number
  // of failures reported before the worker ends.
  uint32_t Transfers;
  int32_t Budget;
  int ExpectedErrors;
};

class UsbIoUnplugTest : public UsbIoTest, public ::testing::WithParamInterface<sUnplugCase> {};

TEST_P(UsbIoUnplugTest, UnpluggedReaderReportsEachFailureAndEndsPastItsBudget) {
  const sUnplugCase& c = GetParam();
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader, 64, c.Transfers);
  StartAndFill(reader, static_cast<int>(c.Transfers), c.Budget);

  // Unplugging fails every pending read, and the worker keeps counting failures until it passes
  // its budget.
  ASSERT_TRUE(mDriver.Unplug(mPath));
  ASSERT_TRUE(Eventually([&] { return !reader.HasWorker(); }));
  // The count follows the budget, not the pool size: budget 3 gives 4 errors with either 4
  // transfers or 1.
  EXPECT_EQ(mListener.ErrorCount(), c.ExpectedErrors);
  // The model is told of the unplug exactly once.
  EXPECT_EQ(mModel->UnpluggedCalls, 1);

  // The worker ended by itself: stopping it is immediate and normal.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader.StopWorker());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // Nothing stays pending in the driver once the self-ended worker has been stopped.
  EXPECT_EQ(mDriver.PendingReads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Budgets, UsbIoUnplugTest,
                         ::testing::Values(sUnplugCase{4, 3, 4}, sUnplugCase{1, 3, 4},
                                           sUnplugCase{4, 0, 1}, sUnplugCase{2, 5, 6}));

TEST_F(UsbIoTest, OnlyConsecutiveCountedFailuresEndAReader) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  StartAndFill(reader);
  cSimulatedUsbPort* port = mModel->Port();
  // Powered-down transfers never count; a success clears the count.
  for (int i = 0; i < 10; ++i) {
    // Each call fails one more read. These ten powered-down failures are neither counted nor
    // reported.
    port->FailNextRead(kDataIn, kUsbStatusPoweredDown);
  }
  for (int round = 0; round < 3; ++round) {
    // Three stalls reach a budget of 3 without passing it; the packet that follows succeeds and
    // clears the count.
    for (int i = 0; i < 3; ++i) {
      port->FailNextRead(kDataIn, kUsbStatusStall);
    }
    ASSERT_TRUE(mModel->Send(kDataIn, {1, 2, 3}));
  }
  ASSERT_TRUE(Eventually([&] { return mListener.DataCount() == 3; }));
  // 3 rounds × 3 stalls = 9 reported errors, and the worker is still running.
  EXPECT_EQ(mListener.ErrorCount(), 9) << "stalls are reported, powered-down transfers are not";
  EXPECT_TRUE(reader.HasWorker());
  EXPECT_TRUE(reader.StopWorker());
}

TEST_F(UsbIoTest, StoppingAnIdleReaderIsPromptAndReportsNothing) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  StartAndFill(reader);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(reader.StopWorker());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_FALSE(reader.HasWorker());
  // The cancellations caused by stopping are not reported as errors.
  EXPECT_EQ(mListener.ErrorCount(), 0) << "a reader being stopped is not a lost device";
  EXPECT_EQ(mDriver.PendingReads(), 0);
}

TEST_F(UsbIoTest, AbortStaysInForceUntilTheEndpointIsReset) {
  cCameraUSBIOReader reader(mDriver);
  ASSERT_EQ(reader.BindEndpoint(0, kDataIn, Set()), kUsbOk);
  uint8_t buffer[16];
  cUsbIoTransfer transfer;
  transfer.Data = buffer;
  // The transfer lives on the stack, so it must stay in scope until it has completed.
  transfer.Capacity = transfer.RequestedLength = sizeof(buffer);

  ASSERT_EQ(reader.AbortTransfers(), kUsbOk);
  // While the abort is in force, a submit fails at once and marks the transfer cancelled without
  // reaching the model.
  EXPECT_FALSE(reader.SubmitRead(transfer));
  EXPECT_EQ(transfer.Status, kUsbStatusCancelled);
  // The transfer is already complete, so even an unlimited wait returns straight away.
  EXPECT_EQ(reader.AwaitTransfer(transfer, kUsbWaitForever), kUsbStatusCancelled);
  EXPECT_EQ(mModel->PendingReads(), 0);

  // Resetting the endpoint lifts the abort, and reads pend again.
  ASSERT_EQ(reader.ResetEndpoint(), kUsbOk);
  ASSERT_TRUE(reader.SubmitRead(transfer));
  // A 10 ms wait with no data times out and leaves the read pending, and the later wait still
  // collects it.
  EXPECT_EQ(reader.AwaitTransfer(transfer, 10), kUsbStatusTimeout);
  ASSERT_TRUE(mModel->Send(kDataIn, {9, 8, 7}));
  EXPECT_EQ(reader.AwaitTransfer(transfer, kUsbWaitForever), kUsbOk);
  EXPECT_EQ(transfer.TransferredLength, 3u);
}

TEST_F(UsbIoTest, StoppingAtOnceAfterStartingNeverHangs) {
  // The stop's abort can come before the worker's first read: the abort
  // stays in force, and the worker aborts again before waiting without a
  // limit.
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(reader.StartWorker(3));
    ASSERT_TRUE(reader.StopWorker());
    // Each stop leaves the abort in force, so the endpoint is reset before the next start.
    ASSERT_EQ(reader.ResetEndpoint(), kUsbOk);
  }
  EXPECT_EQ(mListener.ErrorCount(), 0);
  EXPECT_EQ(mDriver.PendingReads(), 0);
}

TEST_F(UsbIoTest, PausedReaderStopsDeliveringAndHidesItsCancellations) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  StartAndFill(reader);
  // Paused after every transfer is pending.
  reader.SetRunning(false);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(mModel->Send(kDataIn, {static_cast<uint8_t>(i)}));
  }
  // A fixed sleep is used because there is no event to wait for when nothing should arrive.
  std::this_thread::sleep_for(100ms);
  // The transfer the worker was waiting for is delivered; then it waits at
  // the gate.
  EXPECT_LE(mListener.DataCount(), 1u);
  // Stopping a paused worker still succeeds, and its cancellations are hidden rather than
  // reported.
  EXPECT_TRUE(reader.StopWorker());
  EXPECT_LE(mListener.DataCount(), 1u);
  EXPECT_EQ(mListener.ErrorCount(), 0);
}

TEST_F(UsbIoTest, ClosingAnInstanceCancelsItsPendingReads) {
  cCameraUSBIOReader reader(mDriver);
  ASSERT_EQ(reader.BindEndpoint(0, kDataIn, Set()), kUsbOk);
  uint8_t buffers[2][8];
  cUsbIoTransfer transfers[2];
  for (int i = 0; i < 2; ++i) {
    transfers[i].Data = buffers[i];
    transfers[i].Capacity = transfers[i].RequestedLength = 8;
    ASSERT_TRUE(reader.SubmitRead(transfers[i]));
  }
  EXPECT_EQ(mDriver.PendingReads(), 2);
  // Two handles: the fixture's control handle plus the reader's own.
  EXPECT_EQ(mDriver.OpenHandles(), 2);
  // Closing completes both pending reads as cancelled.
  reader.CloseDevice();
  for (auto& transfer : transfers) {
    EXPECT_TRUE(transfer.Overlapped.IsComplete());
    // A zero-limit wait returns at once because both transfers are already complete.
    EXPECT_EQ(reader.AwaitTransfer(transfer, 0), kUsbStatusCancelled);
  }
  EXPECT_EQ(mDriver.PendingReads(), 0);
  EXPECT_EQ(mDriver.OpenHandles(), 1);
  EXPECT_FALSE(reader.SubmitRead(transfers[0]));
  // After the close, a submit fails with no handle instead of reaching the driver.
  EXPECT_EQ(transfers[0].Status, kUsbStatusNoHandle);
}

TEST_F(UsbIoTest, ClosingUnderARunningReaderEndsItsWorker) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  StartAndFill(reader);
  // The cancelled reads are failures of a running reader, and reads on the
  // closed object fail (unreported); together they end the worker.
  reader.CloseDevice();
  ASSERT_TRUE(Eventually([&] { return !reader.HasWorker(); }));
  EXPECT_TRUE(reader.StopWorker());
  // Four cancelled reads with the default budget of 3 give budget + 1 = 4 reported failures, which
  // ends the worker.
  EXPECT_EQ(mListener.ErrorCount(), 4);
  EXPECT_EQ(mDriver.PendingReads(), 0);
  EXPECT_EQ(mDriver.OpenHandles(), 1);
}

TEST_F(UsbIoTest, StopRequestedByTheWorkerItselfDoesNotJoin) {
  cCameraUSBIOReader reader(mDriver);
  Prepare(reader);
  // Starts at -1 so the test can tell whether the callback ran at all.
  std::atomic<int> stopResult{-1};
  std::atomic<bool> onWorker{false};
  // The callback runs on the worker thread and asks it to stop. StopWorker cannot join its own
  // thread there, so it returns false while the worker still ends.
  mListener.OnData = [&] {
    onWorker.store(reader.IsWorkerThread());
    stopResult.store(reader.StopWorker() ? 1 : 0);
  };
  StartAndFill(reader);
  EXPECT_FALSE(reader.IsWorkerThread());
  ASSERT_TRUE(mModel->Send(kDataIn, {1}));
  ASSERT_TRUE(Eventually([&] { return !reader.HasWorker(); }));
  EXPECT_TRUE(onWorker.load());
  EXPECT_EQ(stopResult.load(), 0);
  // Called from the test thread after the worker has ended, StopWorker returns true.
  EXPECT_TRUE(reader.StopWorker());
  EXPECT_EQ(mListener.ErrorCount(), 0);
  EXPECT_EQ(mDriver.PendingReads(), 0);
}

TEST_F(UsbIoTest, DestroyingARunningReaderStopsItFirst) {
  {
    cCameraUSBIOReader reader(mDriver);
    Prepare(reader);
    StartAndFill(reader);
    // The reader goes out of scope with a delivery possibly in flight; its destructor stops the
    // worker before the pool goes away.
    ASSERT_TRUE(mModel->Send(kDataIn, {1, 2}));
  }
  EXPECT_EQ(mDriver.PendingReads(), 0);
  EXPECT_EQ(mDriver.OpenHandles(), 1);
  EXPECT_EQ(mListener.ErrorCount(), 0);
}

TEST_F(UsbIoTest, PlugCyclesWithStreamingReadersLeaveNothingBehind) {
  // The fixture's device is closed and removed first, so the final counts can reach 0.
  mControl.CloseDevice();
  ASSERT_TRUE(mDriver.Unplug(mPath));
  for (int cycle = 0; cycle < 30; ++cycle) {
    auto model = std::make_shared<cTestUsbModel>();
    // A streaming model produces data without Send calls, which is how 20 deliveries arrive here.
    model->Streaming = true;
    const std::string path = mDriver.Plug(model);
    cRecordingUsbListener listener;
    {
      CUsbIo control(mDriver);
      ASSERT_EQ(control.OpenPath(path, true), kUsbOk);
      ASSERT_EQ(SelectConfiguration(control), kUsbOk);
      cCameraUSBIOReader reader(mDriver);
      ASSERT_EQ(reader.BindEndpoint(0, kDataIn, Set()), kUsbOk);
      ASSERT_TRUE(reader.CreateBuffers(16, 4));
      reader.SetTarget(1, &listener);
      ASSERT_TRUE(reader.StartWorker(3));
      ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 20; }));
      // Even cycles unplug while the reader is still running; odd cycles unplug only after the
      // reader and the control instance have been destroyed.
      if (cycle % 2 == 0) {
        // Pulled out with reads in flight; the reader ends by itself.
        ASSERT_TRUE(mDriver.Unplug(path));
        ASSERT_TRUE(Eventually([&] { return !reader.HasWorker(); }));
      }
    }
    if (cycle % 2 == 1) {
      ASSERT_TRUE(mDriver.Unplug(path));
    }
    // Transfers arrive in the order sent.
    std::lock_guard<std::mutex> lock(listener.mLock);
    for (size_t i = 0; i < listener.Data.size(); ++i) {
      ASSERT_EQ(listener.Data[i].size(), 2u);
      // Each packet is a 2-byte counter, low byte first, equal to its index modulo 65536. For
      // example, packet 300 is 0x2C, 0x01.
      ASSERT_EQ(listener.Data[i][0] | (listener.Data[i][1] << 8), static_cast<int>(i & 0xFFFF));
    }
  }
  // After 30 cycles no handle, pending read or plugged device is left.
  EXPECT_EQ(mDriver.OpenHandles(), 0);
  EXPECT_EQ(mDriver.PendingReads(), 0);
  EXPECT_TRUE(mDriver.PluggedPaths().empty());
}

// ---- Writes

TEST_F(UsbIoTest, WritesReachTheModelOnTheWritingThread) {
  cUsbIoWriter writer(mDriver);
  ASSERT_EQ(writer.BindEndpoint(0, kCommandOut, Set()), kUsbOk);
  const uint8_t command[5] = {1, 2, 3, 4, 5};
  uint32_t length = sizeof(command);
  EXPECT_EQ(writer.WriteWithTimeout(command, length, 1000), kUsbOk);
  EXPECT_EQ(length, 5u);
  std::lock_guard<std::mutex> lock(mModel->mLock);
  ASSERT_EQ(mModel->Writes.size(), 1u);
  EXPECT_EQ(mModel->Writes[0].first, kCommandOut);
  EXPECT_EQ(mModel->Writes[0].second, UsbBytes(command, command + 5));
  // The model's write ran on the calling thread, so WriteWithTimeout performs the write directly
  // rather than handing it to another thread.
  EXPECT_EQ(mModel->WriteThread, std::this_thread::get_id());
}

TEST_F(UsbIoTest, WriteThatTimesOutReturnsAfterItsLimitHavingWrittenNothing) {
  mModel->WriteResult.store(kUsbStatusTimeout);
  cUsbIoWriter writer(mDriver);
  ASSERT_EQ(writer.BindEndpoint(0, kCommandOut, Set()), kUsbOk);
  const uint8_t command[4] = {1, 2, 3, 4};
  uint32_t length = sizeof(command);
  const auto start = std::chrono::steady_clock::now();
  // A write the model times out returns this status only after at least the full 200 ms limit,
  // with the length set to 0.
  EXPECT_EQ(writer.WriteWithTimeout(command, length, 200), 0xE000100Cu);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(length, 0u);
}

TEST_F(UsbIoTest, StalledWriteEndsWhenTheDeviceIsPulledOut) {
  mModel->WriteResult.store(kUsbStatusTimeout);
  cUsbIoWriter writer(mDriver);
  ASSERT_EQ(writer.BindEndpoint(0, kCommandOut, Set()), kUsbOk);
  std::thread unplugger([&] {
    // The result of Eventually is ignored; the unplug happens whether or not the write was seen.
    Eventually([&] {
      std::lock_guard<std::mutex> lock(mModel->mLock);
      return !mModel->Writes.empty();
    });
    mDriver.Unplug(mPath);
  });
  const uint8_t command[4] = {1, 2, 3, 4};
  uint32_t length = sizeof(command);
  // A limit the test would time out on: the write must end with the device.
  EXPECT_EQ(writer.WriteWithTimeout(command, length, 600000), kUsbStatusTimeout);
  EXPECT_EQ(length, 0u);
  unplugger.join();
  length = sizeof(command);
  // Once the device is gone, later writes fail as not found.
  EXPECT_EQ(writer.WriteWithTimeout(command, length, 100), kUsbStatusNotFound);
}

TEST_F(UsbIoTest, WritesNeedABoundOutEndpoint) {
  cUsbIoWriter writer(mDriver);
  // Binding an IN endpoint to a writer succeeds; only the write itself is refused.
  ASSERT_EQ(writer.BindEndpoint(0, kDataIn, Set()), kUsbOk);
  const uint8_t command[2] = {1, 2};
  uint32_t length = sizeof(command);
  EXPECT_EQ(writer.WriteWithTimeout(command, length, 100), kUsbStatusInvalidParameter);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace CameraLibrary
