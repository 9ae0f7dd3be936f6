// USB discovery, device records and inputs over the simulated driver:
// records and their ids, arrivals and removals, pipe roles and the routing of
// each pipe's transfers, commands, and a lost connection reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PipeModel.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"
#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"
#include "cameralibrary/transport/usb/USBCameraManager.h"
#include "cameralibrary/transport/usb/UsbDevicePath.h"
#include "cameralibrary/transport/usb/UsbStatus.h"
#include "cameralibrary/transport/usb/UsbVendors.h"
#include "devices/usb/UsbTestCameras.h"
#include "support/Eventually.h"
#include "usb/UsbPacketBuilder.h"

namespace CameraLibrary {
namespace {

using Bytes = std::vector<uint8_t>;
using Testing::cPipeModel;
using Testing::Eventually;

constexpr uint16_t kPlainProduct = 0x0100;  // in no row of the kind table

// Endpoint sets: command, control, then data pipes in pipe order.
const std::vector<uint8_t> kThreePipes = {0x01, 0x81, 0x82};
const std::vector<uint8_t> kFourPipes = {0x01, 0x81, 0x82, 0x83};
const std::vector<uint8_t> kFivePipes = {0x01, 0x81, 0x82, 0x83, 0x84};

class cRecordingListener : public cInputListener {
 public:
  struct sDelivery {
    bool Control;
    Bytes Data;
  };
  void OnDataReceived(const uint8_t* data, int32_t length) override { Add(false, data, length); }
  void OnControlReceived(const uint8_t* data, int32_t length) override { Add(true, data, length); }
  void OnInputNotice(const uint8_t*, int32_t) override {}
  void OnInputLost() override { ++mLost; }
  void OnCommandSent(uint64_t token, uint8_t /*sequence*/) override {
    std::lock_guard<std::mutex> lock(mLock);
    mSent.push_back(token);
  }
  void OnConfiguration(const cVirtualConfigurationData&) override {}
  void OnHostControllerError() override {}
  void OnLinkValue(float) override {}

  std::vector<sDelivery> Deliveries() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mDeliveries;
  }
  int Lost() const { return mLost.load(); }
  std::vector<uint64_t> Sent() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSent;
  }

 private:
  void Add(bool control, const uint8_t* data, int32_t length) {
    std::lock_guard<std::mutex> lock(mLock);
    mDeliveries.push_back({control, Bytes(data, data + length)});
  }
  mutable std::mutex mLock;
  std::vector<sDelivery> mDeliveries;
  std::vector<uint64_t> mSent;
  std::atomic<int> mLost{0};
};

class cManagerListener : public cInputManagerListener {
 public:
  void OnInputsChanged() override { ++mChanged; }
  void OnInputLost(const std::string& location) override {
    std::lock_guard<std::mutex> lock(mLock);
    mLost.push_back(location);
  }
  bool ShouldConnect(const std::string&, const std::string&) override { return true; }
  bool IsKnownDevice(const std::string&) override { return false; }
  void OnDeviceSeen(const std::string&) override {}
  int Changed() const { return mChanged.load(); }
  std::vector<std::string> Lost() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLost;
  }

 private:
  std::atomic<int> mChanged{0};
  mutable std::mutex mLock;
  std::vector<std::string> mLost;
};

class UsbInputTest : public ::testing::Test {
 protected:
  void TearDown() override {
    mInputs.reset();
    mUsb.reset();
    EXPECT_EQ(mDriver->OpenHandles(), 0);
    EXPECT_EQ(mDriver->PendingReads(), 0);
  }

  std::shared_ptr<cPipeModel> Plug(uint16_t product, std::vector<uint8_t> endpoints,
                                   uint16_t vendor = kPrimaryVendorId) {
    auto model = std::make_shared<cPipeModel>(product, std::move(endpoints), vendor);
    mPaths.push_back(mDriver->Plug(model));
    return model;
  }

  void StartManagers() {
    mUsb = std::make_unique<cUSBCameraManager>(mDriver);
    mInputs = std::make_unique<cInputManagerUSB>(*mUsb);
    mInputs->SetListener(&mManagerListener);
  }

  // The first unclaimed input, claimed by the test's listener and opened.
  cInputUSB* OpenInput(cRecordingListener& listener, int32_t mode = 0) {
    mInputs->Refresh();
    for (int32_t i = 0; i < mInputs->InputCount(); ++i) {
      if (cInputBase* input = mInputs->Input(i)) {
        input->Attach(&listener);
        input->SetOpenMode(mode);
        EXPECT_EQ(input->Open(), 0);
        return static_cast<cInputUSB*>(input);
      }
    }
    ADD_FAILURE() << "no input";
    return nullptr;
  }

  std::shared_ptr<cSimulatedUsbDriver> mDriver = std::make_shared<cSimulatedUsbDriver>();
  std::vector<std::string> mPaths;
  cManagerListener mManagerListener;
  std::unique_ptr<cUSBCameraManager> mUsb;
  std::unique_ptr<cInputManagerUSB> mInputs;
};

TEST_F(UsbInputTest, RecordsTakeIdsFrom4097AndADeviceHasOneRecord) {
  Plug(kPlainProduct, kThreePipes);
  Plug(0x0001, kThreePipes, kSecondaryVendorId);
  StartManagers();
  ASSERT_EQ(mUsb->DeviceRecordCount(), 2);
  EXPECT_EQ(mUsb->DeviceRecordAt(0)->Id(), 4097);
  EXPECT_EQ(mUsb->DeviceRecordAt(1)->Id(), 4098);

  // A device plugged in while running is announced and gets the next id.
  Plug(0x0127, kThreePipes);
  ASSERT_TRUE(Eventually([&] { return mManagerListener.Changed() == 1; }));
  ASSERT_EQ(mUsb->DeviceRecordCount(), 3);
  EXPECT_EQ(mUsb->DeviceRecordAt(2)->Id(), 4099);
  EXPECT_EQ(mUsb->DeviceRecordAt(2)->Path(), mPaths[2]);

  // Scanning again (as after a resume) and refreshing twice add nothing.
  mUsb->EnumerateDevices();
  EXPECT_EQ(mUsb->DeviceRecordCount(), 3);
  mInputs->Refresh();
  mInputs->Refresh();
  ASSERT_EQ(mInputs->InputCount(), 3);
  std::vector<int32_t> kinds;
  for (int32_t i = 0; i < 3; ++i) {
    DeviceKind kind;
    mInputs->InputKind(i, kind);
    kinds.push_back(kind.Kind);
    EXPECT_EQ(mInputs->Input(i)->Location(), mPaths[static_cast<size_t>(i)]);
    EXPECT_EQ(mInputs->Input(i)->DeviceKey(), 4097 + i);
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{0, 20, 4}));
}

TEST(UsbDeviceKindTest, TheProductInThePathChoosesTheKindWhateverItsCase) {
  const struct {
    uint16_t Vendor;
    uint16_t Product;
    bool UpperCase;
    int32_t Kind;
  } cases[] = {
      {kPrimaryVendorId, 0x0127, false, 4},   {kPrimaryVendorId, 0x0127, true, 4},
      {kPrimaryVendorId, 0x012A, true, 16},   {kPrimaryVendorId, 0x012a, false, 16},
      {kPrimaryVendorId, 0x0159, false, 30},  {kSecondaryVendorId, 0x0002, true, 19},
      {kSecondaryVendorId, 0x0127, false, 0}, {kPrimaryVendorId, 0x0100, false, 0},
  };
  for (const auto& c : cases) {
    std::string path = MakeDevicePath("sim:1", c.Vendor, c.Product);
    if (c.UpperCase) {
      for (char& ch : path) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
    }
    EXPECT_EQ(cInputManagerUSB::KindOfPath(path), c.Kind) << path;
  }
}

TEST_F(UsbInputTest, CommandsGoOutOnTheFirstPipeAndRepliesComeBackAsControlData) {
  auto model = Plug(kPlainProduct, kThreePipes);
  StartManagers();
  cRecordingListener listener;
  cInputUSB* input = OpenInput(listener);
  ASSERT_NE(input, nullptr);
  const Bytes command = {0x17, 0x01};
  EXPECT_EQ(input->SendCommand(command.data(), 2), 2);
  ASSERT_EQ(model->Writes().size(), 1u);
  EXPECT_EQ(model->Writes()[0].Endpoint, 0x01);
  EXPECT_EQ(model->Writes()[0].Data, command);

  ASSERT_TRUE(model->Send(0x81, {0, 0x40, 6}));
  ASSERT_TRUE(model->Send(0x82, {9, 9}));
  ASSERT_TRUE(Eventually([&] { return listener.Deliveries().size() == 2; }));
  const auto deliveries = listener.Deliveries();
  const auto control = deliveries[0].Control ? deliveries[0] : deliveries[1];
  const auto data = deliveries[0].Control ? deliveries[1] : deliveries[0];
  EXPECT_TRUE(control.Control);
  EXPECT_EQ(control.Data, (Bytes{0, 0x40, 6}));
  EXPECT_FALSE(data.Control);
  EXPECT_EQ(data.Data, (Bytes{9, 9}));
  // Reads stay outstanding on every pipe.
  EXPECT_TRUE(Eventually([&] { return model->PendingReads(0x81) == 4; }));
  EXPECT_TRUE(Eventually([&] { return model->PendingReads(0x82) == 4; }));
  input->Detach();
  input->Close();  // no delivery is under way once it returns
}

// Where each data pipe's transfers go: (pipe endpoints, which child listeners
// are set, endpoint sent on) -> the listener that receives them.
TEST_F(UsbInputTest, DataPipesRouteByLayoutAndChildListeners) {
  auto five = Plug(kPlainProduct, kFivePipes);
  auto four = Plug(kPlainProduct, kFourPipes);
  StartManagers();
  cRecordingListener main5, child1, child2, main4;
  cInputUSB* input5 = OpenInput(main5);
  cInputUSB* input4 = OpenInput(main4);
  ASSERT_TRUE(input5 != nullptr && input4 != nullptr);
  EXPECT_TRUE(input5->Record().FivePipeLayout());
  EXPECT_FALSE(input4->Record().FivePipeLayout());

  // Four pipes: pipe 2 is the data pipe, pipe 3 has no reader.
  EXPECT_TRUE(Eventually([&] { return four->PendingReads(0x82) == 4; }));
  EXPECT_EQ(four->PendingReads(0x83), 0);

  // Five pipes: pipe 3 is data 1, pipe 2 data 2, pipe 4 data 3; with no
  // child listener everything goes to the input's listener.
  for (uint8_t endpoint : {0x82, 0x83, 0x84}) {
    EXPECT_TRUE(Eventually([&] { return five->PendingReads(endpoint) == 4; }));
  }
  ASSERT_TRUE(five->Send(0x82, {2}));
  ASSERT_TRUE(Eventually([&] { return main5.Deliveries().size() == 1; }));

  // Only child 2: data 2 still goes to the input's listener, data 3 to
  // child 2.
  input5->SetChildListener(2, &child2);
  ASSERT_TRUE(five->Send(0x82, {2}));
  ASSERT_TRUE(five->Send(0x84, {4}));
  ASSERT_TRUE(Eventually([&] { return child2.Deliveries().size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return main5.Deliveries().size() == 2; }));

  // Child 1 too: data 2 goes to it, data 1 to the input's listener, and
  // control data always to the input's listener.
  input5->SetChildListener(1, &child1);
  ASSERT_TRUE(five->Send(0x82, {2}));
  ASSERT_TRUE(five->Send(0x83, {3}));
  ASSERT_TRUE(five->Send(0x81, {1}));
  ASSERT_TRUE(Eventually([&] { return child1.Deliveries().size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return main5.Deliveries().size() == 4; }));
  EXPECT_EQ(child1.Deliveries()[0].Data, Bytes{2});
  EXPECT_EQ(child2.Deliveries()[0].Data, Bytes{4});
  int control = 0;
  for (const auto& delivery : main5.Deliveries()) {
    control += delivery.Control ? 1 : 0;
    EXPECT_NE(delivery.Data, Bytes{4});
  }
  EXPECT_EQ(control, 1);
  input5->SetChildListener(1, nullptr);
  input5->SetChildListener(2, nullptr);
  input5->Detach();
  input5->Close();  // no delivery is under way once it returns
  input4->Detach();
  input4->Close();  // no delivery is under way once it returns
}

TEST_F(UsbInputTest, DeferredDataPipesOpenOnceInTheFirstModeAskedFor) {
  auto model = Plug(kPlainProduct, kThreePipes);
  StartManagers();
  cRecordingListener listener;
  cInputUSB* input = OpenInput(listener, 1);
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(Eventually([&] { return model->PendingReads(0x81) == 4; }));
  EXPECT_EQ(model->PendingReads(0x82), 0);
  input->OpenDataPipes(false);
  EXPECT_TRUE(Eventually([&] { return model->PendingReads(0x82) == 4; }));
  // Small mode: a packet bigger than a small read fills it and goes on in
  // the next; the data pipe delivers it whole.
  ASSERT_TRUE(model->Send(0x82, Bytes(40000, 7)));
  ASSERT_TRUE(Eventually([&] { return listener.Deliveries().size() == 1; }));
  EXPECT_EQ(listener.Deliveries()[0].Data, Bytes(40000, 7));
  input->OpenDataPipes(true);
  EXPECT_TRUE(Eventually([&] { return model->PendingReads(0x82) == 4; }));
  EXPECT_EQ(mDriver->PendingReads(), 8);
  input->Detach();
  input->Close();  // no delivery is under way once it returns
}

// A write the device refuses (a stall) or never takes (out of time): no
// bytes are reported accepted, so a command awaiting a reply is never marked
// sent, and the camera hears of a lost connection once.
TEST_F(UsbInputTest, AFailedWriteSendsNothingAndIsALostConnectionToldOnce) {
  const uint32_t statuses[] = {kUsbStatusStall, kUsbStatusTimeout};
  std::vector<std::shared_ptr<cPipeModel>> models;
  for (size_t i = 0; i < std::size(statuses); ++i) {
    models.push_back(Plug(kPlainProduct, kThreePipes));
  }
  StartManagers();
  cRecordingListener listeners[std::size(statuses)];
  cInputUSB* inputs[std::size(statuses)] = {};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    inputs[i] = OpenInput(listeners[i]);
    ASSERT_NE(inputs[i], nullptr);
  }
  for (size_t i = 0; i < std::size(statuses); ++i) {
    const uint32_t status = statuses[i];
    SCOPED_TRACE(status);
    cPipeModel* model = models[i].get();
    cRecordingListener& listener = listeners[i];
    cInputUSB* input = inputs[i];
    const Bytes command = {0x1D};
    EXPECT_EQ(input->SendTrackedCommand(command.data(), 1, 7), 1);
    EXPECT_EQ(listener.Sent(), std::vector<uint64_t>{7});

    model->SetWriteStatus(status);
    EXPECT_EQ(input->SendTrackedCommand(command.data(), 1, 8), 0);
    EXPECT_EQ(listener.Sent(), std::vector<uint64_t>{7});
    EXPECT_EQ(listener.Lost(), 1);
    // Lost: nothing more is sent, and later errors are silent.
    EXPECT_EQ(input->SendCommand(command.data(), 1), 0);
    input->OnPipeError();
    EXPECT_EQ(listener.Lost(), 1);
    EXPECT_EQ(model->Writes().size(), 2u);
    input->Detach();
    input->Close();  // no delivery is under way once it returns
  }
}

TEST_F(UsbInputTest, RemovalTellsTheCameraAndTheListenerAndFreesTheDevice) {
  Plug(kPlainProduct, kFivePipes);
  StartManagers();
  cRecordingListener listener;
  cInputUSB* input = OpenInput(listener);
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(Eventually([&] { return mDriver->PendingReads() == 16; }));

  ASSERT_TRUE(mDriver->Unplug(mPaths[0]));
  ASSERT_TRUE(Eventually([&] { return mManagerListener.Lost().size() == 1; }));
  EXPECT_EQ(mManagerListener.Lost()[0], mPaths[0]);
  EXPECT_EQ(listener.Lost(), 1);
  EXPECT_EQ(mUsb->DeviceRecordCount(), 0);
  EXPECT_EQ(mDriver->OpenHandles(), 0);
  EXPECT_EQ(mDriver->PendingReads(), 0);

  // The camera closes its input afterwards, and may close it twice; the
  // manager then takes it back.
  input->Detach();
  input->Close();
  input->Close();
  EXPECT_TRUE(mInputs->RemoveInput(input));
  EXPECT_FALSE(mInputs->RemoveInput(input));
  EXPECT_EQ(mInputs->InputCount(), 0);

  // Plugged in again, the device has a new path and a new record.
  Plug(kPlainProduct, kFivePipes);
  ASSERT_TRUE(Eventually([&] { return mUsb->DeviceRecordCount() == 1; }));
  EXPECT_NE(mUsb->DeviceRecordAt(0)->Path(), mPaths[0]);
  EXPECT_EQ(mUsb->DeviceRecordAt(0)->Id(), 4098);
}

// Frame packets sent on the data pipe while the camera takes its frames on
// another thread: each packet is one frame, with its objects.
TEST_F(UsbInputTest, FramePacketsOnTheDataPipeBecomeTheCamerasFrames) {
  namespace Usb = Emulator::Usb;
  auto model = Plug(kPlainProduct, kThreePipes);
  StartManagers();
  Testing::cLongHeaderCamera camera;
  mInputs->Refresh();
  cInputBase* input = mInputs->Input(0);
  ASSERT_NE(input, nullptr);
  input->Attach(&camera);
  input->Open();
  std::vector<Usb::sObjectRecord> records;
  for (int i = 0; i < 200; ++i) {
    records.push_back(Usb::ObjectAt(5 + (i % 50) * 12.5, 5 + (i / 50) * 11.75, 20));
  }
  Usb::sHeader header;
  header.Type = 2;
  header.CameraID = 1;
  constexpr int kPackets = 300;
  int frames = 0;
  std::atomic<bool> allSent{false};
  std::thread sender([&] {
    for (int i = 0; i < kPackets; ++i) {
      header.FrameCounter = static_cast<uint32_t>(i);
      const Usb::Bytes packet =
          Usb::Packet(Usb::eLayout::LongHeader, header, Usb::ObjectPayload(records));
      while (!model->Send(0x82, packet)) {
        std::this_thread::yield();
      }
    }
    allSent = true;
  });
  // Until every packet is sent and no frame has come for a while.
  auto lastFrame = std::chrono::steady_clock::now();
  while (!allSent.load() ||
         std::chrono::steady_clock::now() - lastFrame < std::chrono::milliseconds(300)) {
    if (std::shared_ptr<Frame> frame = camera.GetNextFrame()) {
      EXPECT_EQ(frame->ObjectCount(), 200);
      ++frames;
      lastFrame = std::chrono::steady_clock::now();
    } else {
      std::this_thread::yield();
    }
  }
  sender.join();
  input->Detach();
  input->Close();  // no delivery is under way once it returns
  // Frames the application was too slow for may be dropped, none corrupted.
  EXPECT_GT(frames, 0);
}

TEST_F(UsbInputTest, ShutdownWithReadsInFlightClosesEverything) {
  auto a = Plug(kPlainProduct, kFivePipes);
  auto b = Plug(kPlainProduct, kThreePipes);
  StartManagers();
  cRecordingListener first, second;
  ASSERT_NE(OpenInput(first), nullptr);
  ASSERT_NE(OpenInput(second), nullptr);
  ASSERT_TRUE(Eventually([&] { return mDriver->PendingReads() == 24; }));
  ASSERT_TRUE(a->Send(0x83, {1}));
  ASSERT_TRUE(b->Send(0x82, {1}));
  // The managers close the records of inputs still in use (TearDown checks
  // that nothing is left open).
  const auto start = std::chrono::steady_clock::now();
  mInputs.reset();
  mUsb.reset();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("shutdown with 24 reads in flight: %.3f s\n", seconds);
}

}  // namespace
}  // namespace CameraLibrary
