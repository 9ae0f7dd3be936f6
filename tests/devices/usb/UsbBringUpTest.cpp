// The bring-up of USB cameras against the simulated base camera, through the
// camera manager, the USB transport and the simulated driver: the commands
// the device receives from plug-in to "Initialized", the FPGA upload and its
// replacement file, validation and its retries, short and missing replies,
// register reads, the settings registers and the blocking mask.
//
// Besides the base camera of device kind 0, a small family of the test's
// own (built for devices of kind 4) selects the hooks the USB families use:
// another image, chunk size and replacement file, validation after the
// upload, and the imager check before the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/ResourceManager.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/CameraBridge.h"
#include "cameralibrary/services/serializer/Serializer.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;
using Log = std::vector<Bytes>;
using eCorruption = cBaseUsbDevice::eUploadCorruption;

constexpr uint16_t kBaseProduct = cBaseUsbDevice::kProductId;  // device kind 0
constexpr uint16_t kFamilyProduct = 0x0127;                    // device kind 4 ...
constexpr int kFamilyClass = 7;                                // ... built by class 7
constexpr int kBringUpFailedCondition = 12;

// ------------------------------------------------------------------ images

Bytes BuiltInImage(int revision, int variant) {
  const ImageRef image = ResourceManager::Instance().Find(revision, variant);
  return image.Data != nullptr ? Bytes(image.Data, image.Data + image.Length) : Bytes{};
}

// The FPGA image checksum the status record carries: a 32-bit accumulator,
// (accumulator + b) XOR (b << 4) for each byte, low 16 bits.
uint16_t Checksum(const Bytes& image) {
  uint32_t accumulator = 0;
  for (const uint8_t b : image) {
    accumulator = (accumulator + b) ^ (static_cast<uint32_t>(b) << 4);
  }
  return static_cast<uint16_t>(accumulator);
}

// ------------------------------------------------------------------ the dialogue

// What the device receives from attachment to the status read: video off;
// the configuration read (video off, 0x12, the stop: video off,
// illumination off, numeric display off, the pre-start pair; then 0x17 0x01);
// the status read (the pre-start pair, 0x1D).
Log AttachDialogue() {
  return {{0x14, 0x01},        {0x14, 0x01}, {0x12}, {0x14, 0x01},
          {0x19, 4, 15, 0, 0}, {0x1E, 2, 0}, {0x12}, {0x13},
          {0x17, 0x01},        {0x12},       {0x13}, {0x1D}};
}

// Upload start, then the image in data commands of up to chunk bytes.
Log UploadDialogue(const Bytes& image, size_t chunk) {
  Log log = {{0x1B}};
  for (size_t at = 0; at < image.size(); at += chunk) {
    const size_t n = std::min(chunk, image.size() - at);
    Bytes command = {0x1C, static_cast<uint8_t>(n)};
    command.insert(command.end(), image.begin() + at, image.begin() + at + n);
    log.push_back(std::move(command));
  }
  return log;
}

// After an upload without validation: register 5 of bank 16 = 4096, the
// status read request, the imager check.
Log UnvalidatedUploadEnd() {
  return {{0x19, 5, 16, 0x10, 0x00}, {0x12}, {0x13}, {0x1D}, {0x20}};
}

Log Concatenated(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Sizes of the upload data commands in a log.
std::vector<int> UploadChunkSizes(const Log& log) {
  std::vector<int> sizes;
  for (const Bytes& command : log) {
    if (command.size() >= 2 && command[0] == 0x1C) {
      sizes.push_back(command[1]);
    }
  }
  return sizes;
}

// ------------------------------------------------------------------ the test's family

struct sFamily {
  int ImageRevision = 7;
  int ImageVariant = 0;
  int Chunk = 255;
  const char* File = nullptr;
  bool Validates = true;
  bool ChecksImager = true;
  // The camera has a blocking-mask control of the base device's sensor,
  // sent as 18-bit words.
  bool MaskControl = false;
};

class cFamilyCamera : public cUsbCamera {
 public:
  explicit cFamilyCamera(const sFamily& family) : mFamily(family) {
    if (family.MaskControl) {
      SetBlockingMask(std::make_unique<cBlockControlMask>(
          std::make_unique<cCameraLibraryBridge>(*this), 353, 288, 3));
    }
  }

 protected:
  sFPGAImageKey FPGAImageKey() const override {
    return {mFamily.ImageRevision, mFamily.ImageVariant};
  }
  int FPGAChunkBytes() const override { return mFamily.Chunk; }
  const char* BitstreamFileName() const override { return mFamily.File; }
  bool ValidatesFPGAAfterUpload() const override { return mFamily.Validates; }
  // As the families with an imager check: the check, then its validation.
  void QueueInitializeCamera() override {
    if (!mFamily.ChecksImager) {
      cUsbCamera::QueueInitializeCamera();
      return;
    }
    const uint8_t check = 0x20;
    SendControlData(&check, 1);
    QueueCommand(std::make_shared<cCommand_ValidateImagerConfig>());
  }
  void IdentifyModel() override { SetImagerSize(640, 480); }

 private:
  const sFamily mFamily;
};

std::shared_ptr<cBaseUsbDevice> MakeDevice(uint16_t product, uint16_t runningChecksum,
                                           uint32_t serial) {
  cBaseUsbDevice::sIdentity identity;
  identity.ProductId = product;
  identity.Serial = serial;
  identity.RunningChecksum = runningChecksum;
  identity.InterfaceByte = 0x66;
  return std::make_shared<cBaseUsbDevice>(identity);
}

class UsbBringUpTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mBuiltLock);
      mBuilt.clear();
    }
    Stop();
  }

  // Starts the manager; devices of kFamilyProduct become cameras of the
  // test's family.
  void StartWith(const sFamily& family) {
    cRevisionFactory factory = BuiltInRevisionFactory();
    factory.Register(kFamilyClass, [this, family](const sRevisionArguments&) {
      std::shared_ptr<Camera> camera = MakeCamera<cFamilyCamera>(family);
      std::lock_guard<std::mutex> lock(mBuiltLock);
      mBuilt.push_back(camera);
      return camera;
    });
    Start(std::move(factory));
  }

  // The camera of the newest device, kept even once the manager retires it:
  // the family's as built, the base camera from the manager's list.
  std::shared_ptr<Camera> CameraOf(uint16_t product, size_t built) {
    std::shared_ptr<Camera> camera;
    Eventually([&] {
      if (product == kFamilyProduct) {
        std::lock_guard<std::mutex> lock(mBuiltLock);
        camera = mBuilt.size() > built ? mBuilt[built] : nullptr;
      } else {
        const auto cameras = mManager->Cameras();
        camera = cameras.size() == 1 ? cameras[0] : nullptr;
      }
      return camera != nullptr;
    });
    return camera;
  }

  // Waits until the camera is initialised or lost; true when initialised.
  static bool ComesUp(Camera& camera) {
    Eventually([&] { return camera.IsInitialized() || camera.IsDisconnected(); }, kBringUpLimit);
    return camera.IsInitialized();
  }

  size_t BuiltCount() {
    std::lock_guard<std::mutex> lock(mBuiltLock);
    return mBuilt.size();
  }

  // Pulls the device out (if it is still in) and waits for its camera to go.
  void PullOut(const std::string& path) {
    mDriver->Unplug(path);
    ASSERT_TRUE(Retired());
  }

  std::mutex mBuiltLock;
  std::vector<std::shared_ptr<Camera>> mBuilt;
};

// ------------------------------------------------------------------ the sequence

// From plug-in to "Initialized", the base camera's device sees the attach
// dialogue and, only when its running image differs from the built-in one,
// the upload of that image and the steps that follow an unvalidated upload.
TEST_F(UsbBringUpTest, TheBaseCameraBringsItsDeviceUpInTheDialoguesOrder) {
  const Bytes image = BuiltInImage(6, 0);
  ASSERT_EQ(image.size(), 72745u);
  const struct {
    const char* Name;
    uint16_t RunningChecksum;
    bool Uploads;
  } cases[] = {
      {"running image matches", Checksum(image), false},
      {"running image differs", static_cast<uint16_t>(Checksum(image) ^ 0x5A5A), true},
  };
  StartWith({});
  uint32_t serial = 500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = MakeDevice(kBaseProduct, c.RunningChecksum, ++serial);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = InitializedCamera();
    ASSERT_NE(camera, nullptr);

    const Log expected =
        c.Uploads
            ? Concatenated({AttachDialogue(), UploadDialogue(image, 255), UnvalidatedUploadEnd()})
            : AttachDialogue();
    const Log log = device->CommandLog();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), log.begin()))
        << "the dialogue differs from the expected one";
    // Without an upload there is no upload start, so the camera never
    // entered state 2.
    EXPECT_EQ(device->CommandsReceived(0x1B), c.Uploads ? 1 : 0);
    EXPECT_EQ(device->UploadedImage(), c.Uploads ? image : Bytes{});
    EXPECT_EQ(device->RunningChecksum(), Checksum(image));
    EXPECT_FALSE(camera->CustomBitstream());
    PullOut(path);
  }
}

// A replacement file in the working directory is uploaded instead of the
// built-in image, in the family's chunks; the camera records how much it
// differs. With it the image is valid whatever the device's checksum.
TEST_F(UsbBringUpTest, AReplacementFileIsUploadedInsteadOfTheBuiltInImage) {
  constexpr const char* kFile = "cameratest.bit";
  const Bytes r7 = BuiltInImage(7, 0);
  ASSERT_EQ(r7.size(), 169289u);
  Bytes changed(r7.begin(), r7.end() - 5);
  for (size_t i = 0; i < 10; ++i) {
    changed[i * 1000] ^= 0x01;
  }
  const Bytes first600(r7.begin(), r7.begin() + 600);
  Bytes own(600);
  for (size_t i = 0; i < own.size(); ++i) {
    own[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  const struct {
    const char* Name;
    int ImageRevision;
    int Chunk;
    Bytes File;
    double Ratio;
    std::vector<int> Chunks;  // empty: not checked
  } cases[] = {
      // 10 differing bytes and 5 missing over 169,284 in common.
      {"ten bytes changed, five cut", 7, 255, changed, 15.0 / 169284.0, {}},
      // 168,689 bytes missing over 600 in common.
      {"600 bytes in chunks of 255", 7, 255, first600, 168689.0 / 600.0, {255, 255, 90}},
      // Nothing built in to compare with.
      {"no built-in image", 27, 60, own, 1.0, std::vector<int>(10, 60)},
  };
  uint32_t serial = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    CameraLibrary::Testing::cWorkingDirectory directory("usb-bring-up");
    directory.Write(kFile, c.File);
    sFamily family;
    family.ImageRevision = c.ImageRevision;
    family.Chunk = c.Chunk;
    family.File = kFile;
    StartWith(family);
    auto device = MakeDevice(
        kFamilyProduct, static_cast<uint16_t>(Checksum(BuiltInImage(c.ImageRevision, 0)) ^ 0x1234),
        ++serial);
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = CameraOf(kFamilyProduct, 0);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(ComesUp(*camera));
    EXPECT_EQ(device->UploadedImage(), c.File);
    EXPECT_EQ(device->CommandsReceived(0x1B), 1);
    EXPECT_TRUE(camera->CustomBitstream());
    EXPECT_DOUBLE_EQ(camera->CustomBitstreamRatio(), c.Ratio);
    if (!c.Chunks.empty()) {
      EXPECT_EQ(UploadChunkSizes(device->CommandLog()), c.Chunks);
    }
    PullOut(path);
    // The next case's manager starts in the next case's directory.
    TearDown();
  }
}

// ------------------------------------------------------------------ validation

// A family that validates the image after each upload and then checks the
// imager: one re-upload per kind of failure, and a second failure gives the
// camera up with a health condition that says why.
TEST_F(UsbBringUpTest, FailedValidationsAreRetriedOnceThenTheCameraIsGivenUp) {
  const Bytes image = BuiltInImage(7, 0);
  const struct {
    const char* Name;
    eCorruption Corruption;
    int ImagerAfterUpload;
    int Uploads;
    const char* Failure;  // null: the camera comes up
  } cases[] = {
      {"good upload", eCorruption::None, -1, 1, nullptr},
      {"one corrupted upload", eCorruption::NextUpload, -1, 2, nullptr},
      {"every upload corrupted", eCorruption::EveryUpload, -1, 2, "FPGA Image Validation Failed"},
      {"imager stays unconfigured", eCorruption::None, 1, 2, "Imager Validation Failed"},
  };
  StartWith({});
  uint32_t serial = 700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device =
        MakeDevice(kFamilyProduct, static_cast<uint16_t>(Checksum(image) ^ 0x0F0F), ++serial);
    cBaseUsbDevice::sFaults faults;
    faults.CorruptUploadByte = c.Corruption;
    faults.ImagerStateAfterUpload = c.ImagerAfterUpload;
    device->SetFaults(faults);
    const size_t built = BuiltCount();
    testing::internal::CaptureStderr();
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = CameraOf(kFamilyProduct, built);
    ASSERT_NE(camera, nullptr);
    const bool up = ComesUp(*camera);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(device->CommandsReceived(0x1B), c.Uploads);
    if (c.Failure == nullptr) {
      EXPECT_TRUE(up) << "state " << camera->State();
      EXPECT_FALSE(camera->Health().IsActive(kBringUpFailedCondition));
    } else {
      EXPECT_TRUE(camera->IsDisconnected()) << "state " << camera->State();
      EXPECT_TRUE(camera->Health().IsActive(kBringUpFailedCondition));
      EXPECT_STREQ(camera->Health().Condition(kBringUpFailedCondition).Text, c.Failure);
      EXPECT_NE(log.find(std::to_string(serial)), std::string::npos) << log;
      EXPECT_NE(log.find(c.Failure), std::string::npos) << log;
    }
    PullOut(path);
  }
}

// ------------------------------------------------------------------ short and missing replies

// Records cut short by the device: the camera reads nothing beyond them
// and none of their fields from earlier records, and its bring-up goes on.
// A status record too short to carry the checksum counts as an unknown
// image: it is uploaded, even though the device runs the right one.
TEST_F(UsbBringUpTest, ShortRecordsAreNeverReadBeyondTheirEnd) {
  const Bytes r6 = BuiltInImage(6, 0);
  const Bytes r7 = BuiltInImage(7, 0);
  constexpr uint32_t kSerial = 0x0A0B0C;
  const struct {
    const char* Name;
    uint16_t Product;
    int ConfigBytes;
    int StatusBytes;
    bool ComesUp;
    uint32_t Serial;
    uint8_t InterfaceByte;
    int Uploads;
  } cases[] = {
      {"whole records", kBaseProduct, 0, 0, true, kSerial, 0x66, 0},
      {"configuration record of 5 bytes", kBaseProduct, 5, 0, true, 0, 0, 0},
      {"configuration record of 19 bytes", kBaseProduct, 19, 0, true, kSerial, 0, 0},
      {"status record of 4 bytes", kBaseProduct, 0, 4, true, kSerial, 0x66, 1},
      // Validated after each upload, the short record fails twice.
      {"status record of 5 bytes, validating family", kFamilyProduct, 0, 5, false, kSerial, 0x66,
       2},
  };
  StartWith({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes& image = c.Product == kBaseProduct ? r6 : r7;
    auto device = MakeDevice(c.Product, Checksum(image), kSerial);
    cBaseUsbDevice::sFaults faults;
    faults.ConfigRecordBytes = c.ConfigBytes;
    faults.StatusRecordBytes = c.StatusBytes;
    device->SetFaults(faults);
    const size_t built = BuiltCount();
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = CameraOf(c.Product, built);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(ComesUp(*camera), c.ComesUp) << "state " << camera->State();
    EXPECT_EQ(camera->Serial(), c.Serial);
    EXPECT_EQ(camera->InterfaceByte(), c.InterfaceByte);
    EXPECT_EQ(device->CommandsReceived(0x1B), c.Uploads);
    PullOut(path);
  }
}

// A device that answers nothing: the configuration read waits three
// seconds, then the camera is lost; the bring-up never got further.
// The base camera reads configuration and status at once: each goes
// unanswered and is asked again, and the camera is given up at the first
// step that failed twice, named.
TEST_F(UsbBringUpTest, ADeviceThatNeverAnswersIsGivenUpOnceAStepWasAskedTwice) {
  StartWith({});
  auto device = MakeDevice(kBaseProduct, 0, 800);
  cBaseUsbDevice::sFaults faults;
  faults.DropReplies = 1000;
  device->SetFaults(faults);
  mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = CameraOf(kBaseProduct, 0);
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(Eventually([&] { return camera->IsDisconnected(); }, 20s));
  EXPECT_EQ(device->CommandsReceived(0x17), 2);
  EXPECT_EQ(device->CommandsReceived(0x1D), 1);
  EXPECT_EQ(device->RepliesDropped(), 3);
  EXPECT_TRUE(camera->Health().IsActive(kBringUpFailedCondition));
  EXPECT_STREQ(camera->Health().Condition(kBringUpFailedCondition).Text,
               "Configuration Read Failed");
  EXPECT_TRUE(Retired());
}

// Replies that go astray during the bring-up: a reply nobody asked for
// before the awaited one, replies sent twice, a lost reply, a configuration
// record too short to use. The camera comes up, asking a step again where
// its answer led nowhere, or is given up with the step named after the
// second attempt.
TEST_F(UsbBringUpTest, StrayLostAndShortRepliesEndUpOrGivenUpWithTheStepNamed) {
  const struct {
    const char* Name;
    int Stray;
    uint8_t StrayType;
    int Duplicated;
    int Dropped;
    int ConfigBytes;  // negative: status record bytes
    int ConfigurationReads;
    const char* Failure;  // null: the camera comes up
  } cases[] = {
      {"stray firmware replies", 4, 0x50, 0, 0, 0, 1, nullptr},
      {"stray storage replies", 4, 0x70, 0, 0, 0, 1, nullptr},
      {"a stray status reply", 1, 0x20, 0, 0, 0, 1, nullptr},
      {"replies sent twice", 0, 0, 3, 0, 0, 1, nullptr},
      {"first reply lost", 0, 0, 0, 1, 0, 2, nullptr},
      // The base camera goes on from its status; it stays unidentified.
      {"short configuration record", 0, 0, 0, 0, 4, 1, nullptr},
      {"short status records", 0, 0, 0, 0, -3, 1, nullptr},
  };
  StartWith({});
  uint32_t serial = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto device = MakeDevice(kBaseProduct, Checksum(BuiltInImage(6, 0)), ++serial);
    cBaseUsbDevice::sFaults faults;
    faults.StrayReplies = c.Stray;
    faults.StrayReplyType = c.StrayType;
    faults.DuplicateReplies = c.Duplicated;
    faults.DropReplies = c.Dropped;
    // Negative: the status records are cut to that many bytes instead.
    (c.ConfigBytes >= 0 ? faults.ConfigRecordBytes : faults.StatusRecordBytes) =
        c.ConfigBytes >= 0 ? c.ConfigBytes : -c.ConfigBytes;
    device->SetFaults(faults);
    testing::internal::CaptureStderr();
    const std::string path = mDriver->Plug(device);
    const std::shared_ptr<Camera> camera = CameraOf(kBaseProduct, 0);
    ASSERT_NE(camera, nullptr);
    const bool up = ComesUp(*camera);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device->CommandsReceived(0x17), c.ConfigurationReads);
    if (c.Failure == nullptr) {
      EXPECT_TRUE(up) << "state " << camera->State() << "\n" << log;
    } else {
      EXPECT_TRUE(camera->IsDisconnected()) << "state " << camera->State();
      EXPECT_TRUE(camera->Health().IsActive(kBringUpFailedCondition));
      EXPECT_STREQ(camera->Health().Condition(kBringUpFailedCondition).Text, c.Failure);
      EXPECT_NE(log.find(std::to_string(serial)), std::string::npos) << log;
    }
    PullOut(path);
  }
}

// Register reads from the application: the value the device holds, or 0
// when the reply is cut short or never comes; the camera stays.
TEST_F(UsbBringUpTest, RegisterReadsGiveTheDevicesValueOrZero) {
  StartWith({});
  auto device = MakeDevice(kBaseProduct, Checksum(BuiltInImage(6, 0)), 900);
  mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  camera->QueueCommand(std::make_shared<cCommand_SetFrameRate>(40));
  ASSERT_TRUE(Eventually([&] { return device->Register(32, 16) == 50; }));

  const struct {
    const char* Name;
    int ReplyBytes;
    int Dropped;
    int Value;
  } cases[] = {
      {"whole reply", 0, 0, 50},
      {"reply without its value", 3, 0, 0},
      {"reply with half its value", 4, 0, 0},
      {"no reply", 0, 1000, 0},
      {"whole reply again", 0, 0, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    cBaseUsbDevice::sFaults faults;
    faults.RegisterReplyBytes = c.ReplyBytes;
    faults.DropReplies = c.Dropped;
    device->SetFaults(faults);
    EXPECT_EQ(DeviceOf(*camera).ReadRegister(32), c.Value);
  }
  EXPECT_TRUE(camera->IsInitialized());
}

// ------------------------------------------------------------------ settings registers

TEST_F(UsbBringUpTest, SettingsReachTheDeviceRegisters) {
  StartWith({});
  const Bytes image = BuiltInImage(7, 0);
  auto device = MakeDevice(kFamilyProduct, Checksum(image), 1000);
  mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = CameraOf(kFamilyProduct, 0);
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(ComesUp(*camera));

  // The device runs at 25, 50 or 100 frames per second, or below 25.
  const struct {
    int Rate;
    uint16_t Written;
  } rates[] = {{40, 50}, {10, 10}, {-1, 25}, {60, 100}, {26, 50}, {25, 25}};
  for (const auto& rate : rates) {
    camera->QueueCommand(std::make_shared<cCommand_SetFrameRate>(rate.Rate));
    EXPECT_TRUE(Eventually([&] { return device->Register(32, 16) == rate.Written; }))
        << rate.Rate << " wrote " << device->Register(32, 16);
  }

  // A window beyond the 640 x 480 imager is clipped to it; the registers
  // hold each edge plus one.
  camera->QueueCommand(std::make_shared<cCommand_SetWindow>(-5, 9999, 0, 9999));
  ASSERT_TRUE(Eventually([&] { return device->Register(11, 15) != 0; }));
  EXPECT_EQ(device->Register(8, 15), 1);
  EXPECT_EQ(device->Register(9, 15), 640);
  EXPECT_EQ(device->Register(10, 15), 1);
  EXPECT_EQ(device->Register(11, 15), 480);
}

// ------------------------------------------------------------------ blocking mask

// The base camera's 353 x 288 imager in blocks of 3 pixels: 118 block
// columns in 7 words of 18 per block row, 96 block rows. The simulated
// device shows three discs, each circling in its own third of the image;
// the first never leaves columns 0 to 119 (block columns 0 to 39), the
// others never enter them.
constexpr int kWordsPerRow = 7;
constexpr int kBlockRows = 96;
constexpr float kBlockedRight = 120.0f;

struct sObjectSides {
  int Left = 0;   // objects left of kBlockedRight
  int Right = 0;  // the others
};

sObjectSides Sides(const Frame& frame) {
  sObjectSides sides;
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    (frame.Object(static_cast<int>(i)).X() < kBlockedRight ? sides.Left : sides.Right)++;
  }
  return sides;
}

// Waits for a frame with (left, right) objects; then the next frames show
// the same (they were all made after the device's change).
bool FramesShow(Camera& camera, int left, int right) {
  const auto matches = [&](const Frame& frame) {
    const sObjectSides sides = Sides(frame);
    return sides.Left == left && sides.Right == right;
  };
  if (!Eventually(
          [&] {
            const std::shared_ptr<Frame> frame = camera.GetNextFrame();
            return frame && matches(*frame);
          },
          5s)) {
    return false;
  }
  for (int seen = 0; seen < 10;) {
    const std::shared_ptr<Frame> frame = camera.GetNextFrame();
    if (!frame) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    if (!matches(*frame)) {
      return false;
    }
    ++seen;
  }
  return true;
}

TEST_F(UsbBringUpTest, BlockingMaskHidesTheObjectsOnBlockedBlocks) {
  StartWith({});
  auto device = MakeDevice(kBaseProduct, Checksum(BuiltInImage(6, 0)), 1100);
  mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(Streams(*camera));
  ASSERT_TRUE(FramesShow(*camera, 1, 2));

  // Block columns 0 to 39 of every block row: words 0 and 1 whole, and the
  // first four blocks of word 2 (bits 17 to 14).
  for (int row = 0; row < kBlockRows; ++row) {
    camera->QueueCommand(
        std::make_shared<cCommand_SetBlockingMaskChunk>(row * kWordsPerRow + 0, 0x3FFFF));
    camera->QueueCommand(
        std::make_shared<cCommand_SetBlockingMaskChunk>(row * kWordsPerRow + 1, 0x3FFFF));
    camera->QueueCommand(
        std::make_shared<cCommand_SetBlockingMaskChunk>(row * kWordsPerRow + 2, 0x3C000));
  }
  camera->QueueCommand(std::make_shared<cCommand_EnableBlockingMask>());
  EXPECT_TRUE(FramesShow(*camera, 0, 2));
  // The device's plane holds exactly the blocks sent.
  int misplaced = 0;
  for (int row = 0; row < kBlockRows; ++row) {
    for (int column = 0; column < kWordsPerRow * 18; ++column) {
      misplaced += device->BlockBlocked(column, row) != (column < 40) ? 1 : 0;
    }
  }
  EXPECT_EQ(misplaced, 0);

  camera->QueueCommand(std::make_shared<cCommand_DisableBlockingMask>());
  EXPECT_TRUE(FramesShow(*camera, 1, 2));
  camera->QueueCommand(std::make_shared<cCommand_EnableBlockingMask>());
  EXPECT_TRUE(FramesShow(*camera, 0, 2));
  camera->QueueCommand(std::make_shared<cCommand_ClearBlockingMask>());
  EXPECT_TRUE(FramesShow(*camera, 1, 2));
  EXPECT_TRUE(device->BlockingMaskEnabled());
}

// A mask built, saved and loaded into a camera's control reaches the device
// as changed 18-bit words only: after each update the device's plane equals
// the control's block for block, and the device leaves out the disc on the
// blocked blocks (the library's own filter is off).
TEST_F(UsbBringUpTest, AMaskControlsBlocksReachTheDeviceBlockForBlock) {
  sFamily family;
  family.Validates = false;
  family.ChecksImager = false;
  family.MaskControl = true;
  StartWith(family);
  auto device = MakeDevice(kFamilyProduct, Checksum(BuiltInImage(7, 0)), 1200);
  mDriver->Plug(device);
  const std::shared_ptr<Camera> camera = InitializedCamera();
  ASSERT_NE(camera, nullptr);
  cBlockControlBase* mask = camera->BlockingMask();
  ASSERT_NE(mask, nullptr);
  camera->SetFilterMaskedObjects(false);
  ASSERT_TRUE(Streams(*camera));
  ASSERT_TRUE(FramesShow(*camera, 1, 2));

  const auto deviceMatches = [&] {
    return Eventually([&] {
      for (uint32_t row = 0; row < mask->Rows(); ++row) {
        for (uint32_t column = 0; column < mask->Columns(); ++column) {
          if (device->BlockBlocked(static_cast<int>(column), static_cast<int>(row)) !=
              mask->EditBlock(column, row)) {
            return false;
          }
        }
      }
      return true;
    });
  };
  const auto wordsSent = [&] {
    int words = 0;
    for (const Bytes& command : device->CommandLog()) {
      words +=
          command.size() == 5 && command[0] == 0x19 && command[1] == 21 && (command[3] & 0x20) != 0
              ? 1
              : 0;
    }
    return words;
  };

  // Built on a control of its own, saved and loaded into the camera's:
  // every block left of pixel 120, and a scatter of single blocks on the
  // right above the discs' paths (they hide nothing).
  cBlockControlMask built(nullptr, 353, 288, 3);
  built.AddRectangle(0, 0, 119, 287);
  for (uint32_t i = 0; i < 60; ++i) {
    built.SetBlock(60 + (i * 37) % 58, (i * 53) % 30, i % 3 != 0);
  }
  built.UpdateMask();
  Core::cSerializer saved(16);
  built.SaveMask(saved);
  saved.Rewind();
  ASSERT_TRUE(mask->LoadMask(saved));
  device->ClearCommandLog();
  camera->UpdateBlockingMask();
  EXPECT_TRUE(deviceMatches());
  EXPECT_TRUE(FramesShow(*camera, 0, 2));
  const int firstWords = wordsSent();
  EXPECT_GT(firstWords, 96 * 2);

  // One more block: one word goes out.
  mask->SetBlock(117, 0, true);
  device->ClearCommandLog();
  camera->UpdateBlockingMask();
  EXPECT_TRUE(deviceMatches());
  EXPECT_EQ(wordsSent(), 1);

  mask->ClearMask();
  EXPECT_TRUE(FramesShow(*camera, 1, 2));
}

}  // namespace
}  // namespace CameraLibrary
