// The later imaging revisions: each device kind built by the revision
// factory with its class, characteristics and images (by the hardware
// variant flag), the firmware upload that leaves the FPGA data out, the
// model names and the base units.
#include "cameralibrary/devices/network/CameraRev49.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using Testing::Bytes;
using Testing::cScriptedInput;
using Testing::cScriptedInputManager;

uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
}
uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// ------------------------------------------------------------------ every kind

// What one class answers, and the images it uploads without and with the
// variant flag.
struct sClassExpectation {
  int Class;
  std::function<bool(const Camera&)> IsA;
  int Width, Height;
  double WidthMM, HeightMM;
  int DefaultRate;
  int Decimation;
  bool Precision;
  int Ring;
  float Focal, K1, K2, K3;
  int MaskBlock;  // 0: no blocking-mask control
  bool IsCamera;
  struct sImages {
    const char* FPGAFile;
    int FPGAKey;
    int FPGAVariant;
    const char* FirmwareFile;
    int32_t FirmwareLength;
    int StampOffset;
  } Plain, Z;
};

template <typename T>
std::function<bool(const Camera&)> Is() {
  return [](const Camera& camera) { return dynamic_cast<const T*>(&camera) != nullptr; };
}

// clang-format off
const sClassExpectation kClasses[] = {
    {49, Is<CameraRev49>(), 2048, 2048, 11.264, 11.264, 180, 1, false, 16, 2170.0f, 0.1f, -0.24f, 0.0f, 4, true,
     {"camerarev49.ebit", 49, 0, "camerarev49.ebin", 253300, 84},
     {"camerarev49zu3.ebit", 49, 1, "camerarev49zu3.ebin", 355096, 120}},
    {50, Is<CameraRev50>(), 2048, 1088, 11.264, 5.984, 360, 1, false, 16, 1244.0f, 0.365f, -0.942f, 0.0f, 4, true,
     {"camerarev50.ebit", 50, 0, "camerarev50.ebin", 253300, 84},
     {"camerarev50zu3.ebit", 50, 1, "camerarev50zu3.ebin", 355096, 120}},
    {54, Is<CameraRev54>(), 2048, 2048, 11.264, 11.264, 180, 1, false, 16, 2170.0f, 0.1f, -0.24f, 0.0f, 4, true,
     {"camerarev49.ebit", 54, 0, "camerarev49.ebin", 253300, 84},
     {"camerarev49zu3.ebit", 54, 1, "camerarev49zu3.ebin", 253300, 120}},
    {55, Is<CameraRev55>(), 4096, 3072, 22.528, 16.896, 180, 2, false, 20, 2170.0f, 0.1f, -0.24f, 0.0f, 8, true,
     {"camerarev55.ebit", 55, 0, "camerarev55.ebin", 383824, 120},
     {"camerarev55.ebit", 55, 0, "camerarev55.ebin", 383824, 120}},
    {56, Is<CameraRev56>(), 4096, 3072, 22.528, 16.896, 180, 2, false, 20, 2170.0f, 0.1f, -0.24f, 0.0f, 8, true,
     {"CameraRev55.ebit", 56, 0, "camerarev55.ebin", 383824, 120},
     {"CameraRev55.ebit", 56, 0, "camerarev55.ebin", 383824, 120}},
    {60, Is<CameraRev60>(), 2048, 2048, 11.264, 11.264, 180, 1, false, 16, 2170.0f, 0.1f, -0.24f, 0.0f, 4, true,
     {"camerarev49.ebit", 60, 0, "camerarev49.ebin", 253300, 84},
     {"camerarev49zu3.ebit", 60, 1, "camerarev49zu3.ebin", 355096, 120}},
    {66, Is<CameraRev66>(), 2048, 1088, 11.264, 5.984, 360, 1, false, 16, 1244.0f, 0.365f, -0.942f, 0.0f, 4, true,
     {"camerarev66.ebit", 66, 0, "camerarev66.ebin", 253300, 84},
     {"camerarev66.ebit", 66, 0, "camerarev66.ebin", 355096, 120}},
    {67, Is<CameraRev67>(), 2048, 1088, 11.264, 5.984, 360, 1, false, 16, 1244.0f, 0.365f, -0.942f, 0.0f, 4, true,
     {"CameraRev66.ebit", 67, 0, "CameraRev66.ebin", 253300, 84},
     {"CameraRev66.ebit", 67, 0, "CameraRev66.ebin", 355096, 120}},
    {68, Is<CameraRev68>(), 2048, 2048, 11.264, 11.264, 180, 1, false, 16, 2170.0f, 0.1f, -0.24f, 0.0f, 4, true,
     {"CameraRev68.ebit", 68, 0, "CameraRev68.ebin", 253300, 84},
     {"CameraRev68.ebit", 68, 0, "CameraRev68.ebin", 355096, 120}},
    {69, Is<CameraRev69>(), 2048, 2048, 11.264, 11.264, 180, 1, false, 16, 2170.0f, 0.1f, -0.24f, 0.0f, 4, true,
     {"CameraRev69.ebit", 69, 0, "CameraRev69.ebin", 253300, 84},
     {"CameraRev69.ebit", 69, 0, "CameraRev69.ebin", 355096, 120}},
    {51, Is<CameraRev51>(), 1280, 1024, 6.144, 4.9152, 240, 1, true, 12, 1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 2, true,
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84},
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84}},
    {52, Is<CameraRev52>(), 1280, 1024, 6.144, 4.9152, 240, 1, true, 12, 760.265f, 0.0857678f, -0.0595748f, 8.27232e-06f, 2, true,
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84},
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84}},
    {53, Is<CameraRev53>(), 1280, 1024, 6.144, 4.9152, 240, 1, true, 1, 1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 2, true,
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84},
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84}},
    {57, Is<CameraRev57>(), 1280, 1024, 6.144, 4.9152, 240, 1, true, 12, 1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 0, false,
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84},
     {"camerarev51.ebit", 51, 0, "camerarev51.ebin", 204148, 84}},
    {58, Is<CameraRev58>(), 1280, 1024, 6.144, 4.9152, 240, 1, true, 12, 1201.47f, 0.125655f, -0.159499f, -5.52666e-05f, 2, false,
     {"camerarev58.ebit", 57, 0, "camerarev58.ebin", 1, 84},
     {"camerarev58.ebit", 57, 0, "camerarev58.ebin", 1, 84}},
};
// clang-format on

// Kind, class, and the variant its constructor is given (the first or the
// second model name).
struct sKind {
  int Kind;
  int Class;
  int Variant;
};
constexpr sKind kKinds[] = {
    {34, 49, 0}, {35, 50, 0}, {36, 51, 0}, {37, 52, 0}, {38, 53, 0}, {39, 54, 0}, {40, 55, 0},
    {41, 56, 0}, {42, 57, 0}, {43, 58, 0}, {44, 49, 1}, {45, 60, 1}, {46, 54, 1}, {47, 60, 0},
    {48, 50, 1}, {49, 55, 1}, {50, 56, 1}, {51, 66, 0}, {52, 67, 0}, {53, 68, 0}, {54, 69, 0},
    {55, 66, 1}, {56, 67, 1}, {57, 68, 1}, {58, 69, 1},
};

const sClassExpectation& ClassOf(int number) {
  return *std::find_if(std::begin(kClasses), std::end(kClasses),
                       [number](const sClassExpectation& e) { return e.Class == number; });
}

// The image hooks every later revision answers, as the family's base sees
// them.
void ExpectImages(const CameraRev29& camera, const sClassExpectation::sImages& images) {
  EXPECT_EQ(camera.FPGAImageCount(), 1);
  EXPECT_EQ(camera.FPGAImageFileName(0), images.FPGAFile);
  const ImageRef expected = ResourceManager::Instance().Find(images.FPGAKey, images.FPGAVariant);
  ASSERT_NE(expected.Data, nullptr) << "images missing from " << ResourceManager::ImageDirectory();
  EXPECT_EQ(camera.FPGAImage(0).Data, expected.Data);
  EXPECT_EQ(camera.FPGAImageLength(0), expected.Length);
  EXPECT_EQ(camera.FirmwareFileName(), images.FirmwareFile);
  EXPECT_EQ(camera.FirmwareImageLength(), images.FirmwareLength);
  EXPECT_EQ(camera.FirmwareImage().Length, images.FirmwareLength);
  EXPECT_EQ(camera.FirmwareStampOffset(), images.StampOffset);
}

// The factory builds every kind of these revisions from a network input:
// its class, what it answers, and its images by the variant flag.
TEST(CameraRev49Factory, EveryKindBuildsItsClassWithItsCharacteristicsAndImages) {
  cScriptedInputManager transport("Ethernet Device");
  for (const sKind& k : kKinds) {
    auto input = std::make_unique<cScriptedInput>(kTransportEthernet,
                                                  "Device://10.0.0." + std::to_string(k.Kind));
    input->Serial = "M" + std::to_string(k.Kind);
    input->Variant = 0;
    transport.AddInput(std::move(input), {k.Kind, 0});
  }
  CameraManager manager(cCameraLibraryStartupSettings(), {&transport}, BuiltInRevisionFactory());
  manager.Start();
  const std::vector<std::shared_ptr<Camera>> cameras = manager.Cameras();
  ASSERT_EQ(cameras.size(), std::size(kKinds)) << "a kind built nothing";

  for (size_t i = 0; i < std::size(kKinds); ++i) {
    const sKind& k = kKinds[i];
    const sClassExpectation& e = ClassOf(k.Class);
    SCOPED_TRACE("kind " + std::to_string(k.Kind));
    int classNumber = 0;
    sRevisionArguments arguments;
    ASSERT_TRUE(BuiltInRevisionFactory().Row(k.Kind, false, classNumber, arguments));
    EXPECT_EQ(classNumber, k.Class);

    // The manager keeps its cameras in the order they were built.
    Camera& camera = *cameras[i];
    ASSERT_TRUE(e.IsA(camera));
    EXPECT_EQ(camera.ImagerWidth(), e.Width);
    EXPECT_EQ(camera.ImagerHeight(), e.Height);
    EXPECT_DOUBLE_EQ(camera.ImagerWidthMM(), e.WidthMM);
    EXPECT_DOUBLE_EQ(camera.ImagerHeightMM(), e.HeightMM);
    EXPECT_EQ(camera.MaximumFrameRate(), 1000);
    EXPECT_EQ(camera.MaximumFullFrameRate(), 1000);
    EXPECT_EQ(camera.DefaultFrameRate(), e.DefaultRate);
    EXPECT_EQ(camera.IsVideoTypeSupported(4), e.Precision);
    EXPECT_TRUE(camera.IsVideoTypeSupported(6));
    EXPECT_EQ(camera.LightRingCount(), e.Ring);
    EXPECT_EQ(camera.IsCamera(), e.IsCamera);
    EXPECT_EQ(camera.IsBaseUnit(), !e.IsCamera);

    float model[8] = {};
    ASSERT_TRUE(camera.GetDistortionModel(model, 8));
    EXPECT_EQ(model[1], e.Focal);
    EXPECT_EQ(model[3], static_cast<float>(e.Width / 2));
    EXPECT_EQ(model[4], static_cast<float>(e.Height / 2));
    EXPECT_EQ(model[5], e.K1);
    EXPECT_EQ(model[6], e.K2);
    EXPECT_EQ(model[7], e.K3);

    const cBlockControlBase* mask = camera.BlockingMask();
    if (e.MaskBlock == 0) {
      EXPECT_EQ(mask, nullptr);
    } else {
      ASSERT_NE(mask, nullptr);
      EXPECT_EQ(mask->Width(), static_cast<uint32_t>(e.Width));
      EXPECT_EQ(mask->Height(), static_cast<uint32_t>(e.Height));
      EXPECT_EQ(mask->BlockSize(), static_cast<uint32_t>(e.MaskBlock));
    }

    auto* family = dynamic_cast<CameraRev29*>(&camera);
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->MJPEGDecimation(false), e.Decimation);
    {
      SCOPED_TRACE("plain variant");
      ExpectImages(*family, e.Plain);
    }
    camera.SetModelVariant(16);
    {
      SCOPED_TRACE("variant 16");
      ExpectImages(*family, e.Z);
    }
  }
  manager.Shutdown();
}

// The variant flag: announced variants 16 and 18 select the second images;
// 17, 0 and 2 do not. Bit 1 of the variant is the filter switch.
TEST(CameraRev49Variant, SixteenAndEighteenSelectTheSecondImages) {
  struct sCase {
    uint8_t Variant;
    bool Z;
  };
  for (const sCase c :
       {sCase{16, true}, sCase{18, true}, sCase{17, false}, sCase{0, false}, sCase{2, false}}) {
    SCOPED_TRACE(static_cast<int>(c.Variant));
    CameraRev49 camera(0, 1);
    camera.SetModelVariant(c.Variant);
    EXPECT_EQ(camera.VariantFlag(), c.Z);
    EXPECT_EQ(camera.FPGAImageFileName(0), c.Z ? "camerarev49zu3.ebit" : "camerarev49.ebit");
    EXPECT_EQ(camera.FPGAImage(0).Data, ResourceManager::Instance().Find(49, c.Z ? 1 : 0).Data);
    EXPECT_EQ(camera.FirmwareImageLength(), c.Z ? 355096 : 253300);
    EXPECT_EQ(camera.FirmwareStampOffset(), c.Z ? 120 : 84);
    EXPECT_EQ(camera.IsFilterSwitchAvailable(), (c.Variant & 2) != 0);
  }
}

// ------------------------------------------------------------------ bring-up

// A camera on a scripted input, without the command thread: the test runs
// the bring-up steps itself.
template <typename Base>
class cDriven : public Base {
 public:
  using Base::AdoptInput;
};

template <typename Base>
struct sRig {
  sRig() : input(kTransportEthernet, "Device://10.1.2.4:13100/M1234") {
    input.Serial = "M1234";
    camera.AdoptInput(&input);
  }
  ~sRig() { camera.DetachInput(); }
  cScriptedInput input;
  cDriven<Base> camera;
};

struct sUpload {
  int Chunks = 0;
  int64_t Bytes = 0;
  bool Ended = false;
};

sUpload UploadOf(const cScriptedInput& input, uint16_t type) {
  sUpload u;
  for (const Bytes& c : input.Commands()) {
    if (c.size() < 8 || Get16(c, 0) != type) {
      continue;
    }
    const uint32_t step = Get32(c, 4) & 0xFF;
    if (step == 2) {
      ++u.Chunks;
      u.Bytes += static_cast<int64_t>(c.size()) - 16;
    } else if (step == 3) {
      u.Ended = true;
    }
  }
  return u;
}

// A status reply carrying the stamps of the camera's own images, or other
// ones.
Bytes StatusFor(const CameraRev29& camera, bool firmwareCurrent, bool fpgaCurrent) {
  Bytes reply(24, 0);
  reply[0] = 28;
  reply[2] = 0xA0;
  const ImageRef firmware = camera.FirmwareImage();
  const int offset = camera.FirmwareStampOffset();
  if (firmware.Data != nullptr && offset + 8 <= firmware.Length) {
    std::memcpy(reply.data() + 8, firmware.Data + offset, 8);
  }
  const ImageRef fpga = camera.FPGAImage(0);
  std::memcpy(reply.data() + 16, fpga.Data + 8, 8);
  if (!firmwareCurrent) {
    reply[8] ^= 0xFF;
  }
  if (!fpgaCurrent) {
    reply[16] ^= 0xFF;
  }
  return reply;
}

template <typename T>
void RunBringUp(sRig<T>& rig, bool firmwareCurrent, bool fpgaCurrent) {
  const Bytes reply = StatusFor(rig.camera, firmwareCurrent, fpgaCurrent);
  rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
  rig.camera.LoadFirmware();
  rig.camera.LoadFPGAImage(0);
}

// New firmware goes up alone: the FPGA upload that follows has its begin
// and end but no data, whatever the FPGA stamp. With current firmware the
// FPGA stamp decides.
TEST(CameraRev49BringUp, NewFirmwareLeavesTheFPGADataOut) {
  struct sCase {
    bool FirmwareCurrent;
    bool FPGACurrent;
    bool FirmwareSent;
    bool FPGASent;
  };
  const sCase cases[] = {
      {false, false, true, false},
      {false, true, true, false},
      {true, false, false, true},
      {true, true, false, false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(std::string("firmware ") + (c.FirmwareCurrent ? "current" : "old") + ", fpga " +
                 (c.FPGACurrent ? "current" : "old"));
    {
      sRig<CameraRev49> rig;
      rig.camera.SetModelVariant(18);
      RunBringUp(rig, c.FirmwareCurrent, c.FPGACurrent);
      const sUpload firmware = UploadOf(rig.input, 22);
      const sUpload fpga = UploadOf(rig.input, 2);
      EXPECT_TRUE(firmware.Ended && fpga.Ended);
      EXPECT_EQ(firmware.Bytes, c.FirmwareSent ? 355096 : 0);
      EXPECT_EQ(fpga.Bytes, c.FPGASent ? rig.camera.FPGAImageLength(0) : 0);
      EXPECT_EQ(rig.camera.State(), kStateInitialized);
    }
    {
      SCOPED_TRACE("revision 51 shares the upload");
      sRig<CameraRev51> rig;
      RunBringUp(rig, c.FirmwareCurrent, c.FPGACurrent);
      EXPECT_EQ(UploadOf(rig.input, 22).Bytes, c.FirmwareSent ? 204148 : 0);
      EXPECT_EQ(UploadOf(rig.input, 2).Chunks > 0, c.FPGASent);
    }
  }
}

// Revision 54's second variant uploads the one firmware image it has but
// reads the device's stamp further in.
TEST(CameraRev49BringUp, RevisionFiftyFourComparesItsFirmwareAtTheVariantsOffset) {
  sRig<CameraRev54> rig;
  rig.camera.SetModelVariant(16);
  const ImageRef firmware = rig.camera.FirmwareImage();
  ASSERT_EQ(firmware.Length, 253300);
  Bytes reply(24, 0);
  std::memcpy(reply.data() + 8, firmware.Data + 120, 8);
  std::memcpy(reply.data() + 16, rig.camera.FPGAImage(0).Data + 8, 8);
  rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
  EXPECT_FALSE(rig.camera.FirmwareNeeded());
  std::memcpy(reply.data() + 8, firmware.Data + 84, 8);
  rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
  EXPECT_TRUE(rig.camera.FirmwareNeeded()) << "the plain variant's offset is not the stamp";
  rig.camera.LoadFirmware();
  EXPECT_EQ(UploadOf(rig.input, 22).Bytes, 253300);
}

// Revision 58's one-byte firmware holds no stamp: it is never current, so
// it goes up whole (one byte, nothing read past it), and the FPGA follows
// its own stamp unless the skip flag is set.
TEST(CameraRev49BringUp, RevisionFiftyEightUploadsItsOneByteFirmwareAndKeepsItsFPGAStamp) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip flag set" : "skip flag clear");
    sRig<CameraRev58> rig;
    EXPECT_FALSE(rig.camera.SkipFPGAFlag()) << "nothing sets it";
    rig.camera.SetSkipFPGAFlag(skip);
    ASSERT_EQ(rig.camera.FirmwareImageLength(), 1);
    RunBringUp(rig, true, false);
    EXPECT_TRUE(rig.camera.FirmwareNeeded());
    const sUpload firmware = UploadOf(rig.input, 22);
    EXPECT_EQ(firmware.Chunks, 1);
    EXPECT_EQ(firmware.Bytes, 1);
    EXPECT_EQ(UploadOf(rig.input, 2).Chunks > 0, !skip);
  }
}

// ------------------------------------------------------------------ names

// The display name once the settings are initialised, on a device
// announcing the model option.
template <typename T>
std::string NameAfterSettings(uint8_t modelOption) {
  sRig<T> rig;
  rig.input.ModelOption = modelOption;
  rig.camera.SetSerial(1234);
  rig.camera.InitializeSettings();
  return rig.camera.Name();
}

// The model option the device announces picks the name; revision 55 takes
// option 6 for its second model where the others take 2.
TEST(CameraRev49Names, AnnouncedModelOptionPicksTheModelName) {
  struct sCase {
    std::string (*Name)(uint8_t);
    uint8_t ModelOption;
    const char* Expected;
  };
  const sCase cases[] = {
      {NameAfterSettings<CameraRev49>, 0, "Rev 49 Imaging Camera #1234"},
      {NameAfterSettings<CameraRev49>, 2, "Rev 49 Imaging Camera (Model 2) #1234"},
      {NameAfterSettings<CameraRev49>, 6, "Rev 49 Imaging Camera #1234"},
      {NameAfterSettings<CameraRev55>, 6, "Rev 55 Imaging Camera (Model 2) #1234"},
      {NameAfterSettings<CameraRev55>, 2, "Rev 55 Imaging Camera #1234"},
      {NameAfterSettings<CameraRev67>, 2, "Rev 67 Imaging Camera (Model 2) #1234"},
      {NameAfterSettings<CameraRev52>, 2, "Rev 52 Imaging Camera (Model 2) #1234"},
  };
  for (const sCase& c : cases) {
    EXPECT_EQ(c.Name(c.ModelOption), c.Expected);
  }

  // The constructor's variant names the camera until the device is known.
  EXPECT_EQ(CameraRev50(1, 1).Name(), "Rev 50 Imaging Camera (Model 2)");
  EXPECT_EQ(CameraRev50(0, 1).Name(), "Rev 50 Imaging Camera");
}

// A base unit marks its serial and is named after its model and serial
// text; it is no camera.
TEST(CameraRev49Names, RevisionFiftySevenIsABaseUnitNamedBySerialText) {
  sRig<CameraRev57> rig;
  rig.camera.SetSerial(1234);
  rig.camera.SetSerialText("B1234");
  EXPECT_TRUE(rig.camera.SkipFPGAFlag());
  rig.camera.InitializeSettings();
  EXPECT_EQ(rig.camera.Serial(), 0x40000000u | 1234u);
  EXPECT_EQ(rig.camera.Name(), "Rev 57 Base Unit B1234");
  EXPECT_FALSE(rig.camera.IsCamera());
  EXPECT_TRUE(rig.camera.IsBaseUnit());
}

// The largest sensors and revision 67 cover their whole sensor from the
// start.
TEST(CameraRev49Names, SensorWindowFromConstruction) {
  struct sCase {
    std::unique_ptr<Camera> Made;
    uint16_t Right, Bottom;
  };
  sCase cases[] = {
      {std::make_unique<CameraRev55>(), 4095, 3071},
      {std::make_unique<CameraRev56>(), 4095, 3071},
      {std::make_unique<CameraRev67>(), 2047, 1087},
  };
  for (const sCase& c : cases) {
    const Window window = c.Made->CurrentWindow();
    EXPECT_EQ(window.Left, 0);
    EXPECT_EQ(window.Right, c.Right);
    EXPECT_EQ(window.Bottom, c.Bottom);
  }
}

}  // namespace
}  // namespace CameraLibrary
