// The imaging camera family: its characteristics, its commands read back
// byte for byte from a scripted input, and the status-driven bring-up that
// uploads only the images whose version stamps differ.
#include "cameralibrary/devices/network/CameraRev26.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/Eventually.h"
#include "support/ScriptedInput.h"

namespace CameraLibrary {
namespace {

using Testing::Bytes;
using Testing::cScriptedInput;
using Testing::Eventually;

// Reads four bytes little-endian, low byte first, so the buffer must hold at least at+4 bytes;
// bytes 78 56 34 12 give 0x12345678.
uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
}
// Little-endian 16-bit read; the command type sits here at offset 0, so bytes 2D 00 give 45.
uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Grows the buffer when needed, zero-filling any gap, so writing at b.size() appends a word; the
// decoding tests build their segment lists this way.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) {
    b.resize(at + 2);
  }
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Same growth as Put16. The low byte goes first, so Put32 at 8 then Get32 at 8 returns the value
// unchanged.
void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) {
    b.resize(at + 4);
  }
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// The commands of one type sent through the input.
std::vector<Bytes> SentOfType(const cScriptedInput& input, uint16_t type) {
  // Keeps the input's send order and skips any command shorter than its 2-byte type field, so a
  // test can index the n-th command of a type.
  std::vector<Bytes> found;
  for (const Bytes& c : input.Commands()) {
    if (c.size() >= 2 && Get16(c, 0) == type) {
      found.push_back(c);
    }
  }
  return found;
}

// A family camera on a scripted input, without the command thread: queued
// commands stay queued, and the test runs the bring-up steps itself.
template <typename Base>
class cDriven : public Base {
 public:
  using Base::AdoptInput;
  using Base::SetCurrentWindow;
  // Sets the started flag directly, skipping bring-up, so delivered data is decoded at once.
  void StartNow() { this->SetStarted(true); }
};

// Members initialise in declaration order, so the input exists before the camera adopts it. The
// destructor body detaches the camera before either member is destroyed.
template <typename Base>
struct sRig {
  sRig() : input(kTransportEthernet, "Device://10.1.2.4:13100/M12345") {
    input.Serial = "M12345";
    camera.AdoptInput(&input);
  }
  ~sRig() { camera.DetachInput(); }
  cScriptedInput input;
  cDriven<Base> camera;
};

// ------------------------------------------------------------------ characteristics

struct sExpected {
  // Label for SCOPED_TRACE, so a failure names its row.
  const char* Name;
  // Returns the camera as a CameraRev29 pointer, which compiles only because each later revision
  // class derives publicly from it.
  std::function<std::unique_ptr<CameraRev29>()> Make;
  // The factory row key; kinds 24 to 28 give class numbers 29 to 33.
  int Kind;
  int ClassNumber;
  // What HardwareRevision() reports, which differs from the class number for row "29" (26).
  int StoredRevision;
  int Width, Height;
  double WidthMM, HeightMM;
  int MaxRate, DefaultRate, FullRate, Decimation;
  // Whether video type 4 is supported; only rows 31 to 33 say yes.
  bool Mode4;
  int Ring;
  // Focal length and K1 to K3 as placed in the distortion model.
  float Focal, K1, K2, K3;
  int MaskBlock;
  // Filter-switch availability after SetModelVariant(0x02); before that call every row reports
  // false.
  bool FilterSwitchWithVariant2;
};

// Each row is checked twice: through the built-in factory, which maps the kind to a class number,
// and through a directly built camera's answers.
TEST(CameraRev26Characteristics, EachRevisionAnswersFromItsRow) {
  const sExpected rows[] = {
      {"29",   [] { return std::make_unique<CameraRev29>(1); },
       24,     29,
       26,     2048,
       2048,   11.264,
       11.264, 250,
       180,    250,
       4,      false,
       16,     2170.0f,
       0.1f,   -0.24f,
       0.0f,   4,
       false},
      {"30",  [] { return std::make_unique<CameraRev30>(1); },
       25,    30,
       30,    1664,
       1088,  9.152,
       5.984, 360,
       360,   360,
       2,     false,
       16,    1194.0f,
       0.14f, -0.13f,
       0.0f,  4,
       false},
      {"31",
       [] { return std::make_unique<CameraRev31>(); },
       26,
       31,
       31,
       1280,
       1024,
       6.144,
       4.9152,
       240,
       240,
       240,
       2,
       true,
       12,
       1201.47f,
       0.125655f,
       -0.159499f,
       -5.52666e-05f,
       2,
       true},
      {"32",
       [] { return std::make_unique<CameraRev32>(); },
       27,
       32,
       32,
       1280,
       1024,
       6.144,
       4.9152,
       240,
       240,
       240,
       2,
       true,
       12,
       760.265f,
       0.0857678f,
       -0.0595748f,
       8.27232e-06f,
       2,
       true},
      {"33",
       [] { return std::make_unique<CameraRev33>(); },
       28,
       33,
       33,
       1280,
       1024,
       6.144,
       4.9152,
       240,
       240,
       240,
       2,
       true,
       1,
       1201.47f,
       0.125655f,
       -0.159499f,
       -5.52666e-05f,
       2,
       true},
  };
  for (const sExpected& e : rows) {
    SCOPED_TRACE(e.Name);
    int classNumber = 0;
    sRevisionArguments arguments;
    // Row fills classNumber and arguments as out parameters; false here would mean the kind has no
    // row.
    ASSERT_TRUE(BuiltInRevisionFactory().Row(e.Kind, false, classNumber, arguments));
    EXPECT_EQ(classNumber, e.ClassNumber);

    auto camera = e.Make();
    EXPECT_EQ(camera->HardwareRevision(), e.StoredRevision);
    EXPECT_EQ(camera->ImagerWidth(), e.Width);
    EXPECT_EQ(camera->ImagerHeight(), e.Height);
    EXPECT_DOUBLE_EQ(camera->ImagerWidthMM(), e.WidthMM);
    EXPECT_DOUBLE_EQ(camera->ImagerHeightMM(), e.HeightMM);
    EXPECT_EQ(camera->MaximumFrameRate(), e.MaxRate);
    EXPECT_EQ(camera->DefaultFrameRate(), e.DefaultRate);
    EXPECT_EQ(camera->MaximumFullFrameRate(), e.FullRate);
    // Native and minimum rates are the same for every row, so they are not columns.
    EXPECT_EQ(camera->NativeFrameRate(), 250);
    EXPECT_EQ(camera->MinimumFrameRate(), 20);
    EXPECT_EQ(camera->MJPEGDecimation(false), e.Decimation);
    // Modes 0, 1, 2 and 6 hold for every row, mode 4 varies, and 98 is never accepted.
    for (int mode : {0, 1, 2, 6}) {
      EXPECT_TRUE(camera->IsVideoTypeSupported(mode)) << mode;
    }
    EXPECT_EQ(camera->IsVideoTypeSupported(4), e.Mode4);
    EXPECT_FALSE(camera->IsVideoTypeSupported(98));
    EXPECT_EQ(camera->LightRingCount(), e.Ring);
    EXPECT_TRUE(camera->SupportsHardwareTimeInfo());
    // With no illumination limit, the third argument comes back unchanged.
    EXPECT_EQ(camera->LimitIntensity(240, 4000, 100), 100) << "no illumination limit";

    // The eight floats are 1, focal twice, the centre x and y, then K1 to K3.
    float model[8] = {};
    ASSERT_TRUE(camera->GetDistortionModel(model, 8));
    EXPECT_EQ(model[0], 1.0f);
    EXPECT_EQ(model[1], e.Focal);
    EXPECT_EQ(model[2], e.Focal);
    // The centre is integer half the imager size; 1664 by 1088 gives 832 and 544.
    EXPECT_EQ(model[3], static_cast<float>(e.Width / 2));
    EXPECT_EQ(model[4], static_cast<float>(e.Height / 2));
    EXPECT_EQ(model[5], e.K1);
    EXPECT_EQ(model[6], e.K2);
    EXPECT_EQ(model[7], e.K3);

    // The mask covers the whole imager at the row's block size (4 on revisions 29 and 30, 2 on the
    // rest).
    const cBlockControlBase* mask = camera->BlockingMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Width(), static_cast<uint32_t>(e.Width));
    EXPECT_EQ(mask->Height(), static_cast<uint32_t>(e.Height));
    EXPECT_EQ(mask->BlockSize(), static_cast<uint32_t>(e.MaskBlock));

    EXPECT_FALSE(camera->IsFilterSwitchAvailable());
    camera->SetModelVariant(0x02);
    EXPECT_EQ(camera->IsFilterSwitchAvailable(), e.FilterSwitchWithVariant2);
  }
}

// The characteristics rows build revisions 29 and 30 with 1; this test shows the factory passes
// the same argument, and that 0 leaves the camera without a mask.
TEST(CameraRev26Characteristics, RevisionsTwentyNineAndThirtyHaveAMaskOnlyWhenAsked) {
  // The factory asks for one (kinds 24 and 25 carry the argument 1).
  for (int kind : {24, 25}) {
    int classNumber = 0;
    sRevisionArguments arguments;
    ASSERT_TRUE(BuiltInRevisionFactory().Row(kind, false, classNumber, arguments));
    EXPECT_EQ(arguments.Count, 1);
    EXPECT_EQ(arguments.Values[0], 1);
  }
  // A temporary built with 0 is enough, since only the null pointer is compared.
  EXPECT_EQ(CameraRev29(0).BlockingMask(), nullptr);
  EXPECT_EQ(CameraRev30(0).BlockingMask(), nullptr);
}

// ------------------------------------------------------------------ light ring

TEST(CameraRev26LightRing, LightLevelCurves) {
  // MapLightLevel(channel, level): on this family, 255 becomes 204 on channel 0, 178 on channel 1
  // and stays 255 on channel 2.
  const CameraRev31 family;
  EXPECT_EQ(family.MapLightLevel(0, 255), 204);
  EXPECT_EQ(family.MapLightLevel(1, 255), 178);
  EXPECT_EQ(family.MapLightLevel(2, 255), 255);
  EXPECT_EQ(family.MapLightLevel(1, 10), 1) << "a lit LED stays lit";
  EXPECT_EQ(family.MapLightLevel(0, 0), 0);
  EXPECT_EQ(family.MapLightLevel(5, 300), 255) << "other channels pass, clamped";

  // Revisions 29 and 30 use one curve for all three channels: 128 becomes 16, 20 becomes 1 and 0
  // stays 0.
  const CameraRev29 fourth(0);
  const CameraRev30 fourth30(0);
  for (int channel : {0, 1, 2}) {
    EXPECT_EQ(fourth.MapLightLevel(channel, 128), 16);
    EXPECT_EQ(fourth.MapLightLevel(channel, 20), 1);
    EXPECT_EQ(fourth30.MapLightLevel(channel, 128), 16);
    EXPECT_EQ(fourth.MapLightLevel(channel, 0), 0);
  }
}

// One type-45 ring datagram as decoded: two levels per channel, then one code per channel per LED.
struct sRing {
  int32_t A[3];
  int32_t B[3];
  std::vector<uint8_t> Codes;  // 3 per LED
};

// The A and B levels interleave from byte 8, so channel 2's A is at 24 and its B at 28. Codes
// start at 32, so the command must hold 32+3*leds bytes; 20 LEDs reach byte 91, the last of a
// 92-byte datagram.
sRing ReadRing(const Bytes& c, int leds) {
  sRing r{};
  for (int j = 0; j < 3; ++j) {
    r.A[j] = static_cast<int32_t>(Get32(c, 8 + 8 * j));
    r.B[j] = static_cast<int32_t>(Get32(c, 12 + 8 * j));
  }
  r.Codes.assign(c.begin() + 32, c.begin() + 32 + 3 * leds);
  return r;
}

// Interleaves one r, g, b triple per LED; count 2 gives {r, g, b, r, g, b}.
std::vector<int> Leds(int count, int r, int g, int b) {
  std::vector<int> levels;
  for (int i = 0; i < count; ++i) {
    levels.insert(levels.end(), {r, g, b});
  }
  return levels;
}

// On the stored-revision-26 camera, four full-white LEDs send A 0, B 255 and code 3 for every
// channel, while three send A and B 0 and code 1.
TEST(CameraRev26LightRing, PaletteOnStoredRevision26LimitsFullLEDsToThree) {
  struct sCase {
    int Leds;
    int32_t Level;  // expected A (0) and B per channel
    int32_t B;
    uint8_t Code;
  };
  for (const sCase c : {sCase{4, 0, 255, 3}, sCase{3, 0, 0, 1}}) {
    SCOPED_TRACE(c.Leds);
    sRig<CameraRev29> rig;
    const std::vector<int> levels = Leds(c.Leds, 255, 255, 255);
    rig.camera.SetLightRing(c.Leds, levels.data());
    const auto sent = SentOfType(rig.input, 45);
    ASSERT_EQ(sent.size(), 1u);
    // The ring datagram stays 92 bytes whatever the LED count; word 4 is 1 in every case.
    ASSERT_EQ(sent[0].size(), 92u);
    EXPECT_EQ(Get32(sent[0], 4), 1u);
    const sRing ring = ReadRing(sent[0], c.Leds);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(ring.A[j], c.Level);
      EXPECT_EQ(ring.B[j], c.B);
    }
    for (uint8_t code : ring.Codes) {
      EXPECT_EQ(code, c.Code);
    }
  }
}

TEST(CameraRev26LightRing, PaletteLevelsAndCodes) {
  // Each SetLightRing call sends its own datagram, so two are expected below.
  sRig<CameraRev31> rig;
  // One white LED: mapped 204, 178, 255.
  const int white[3] = {255, 255, 255};
  rig.camera.SetLightRing(1, white);
  // Channel 2 mapped to 100, 50, 70, 75 (levels 160, 113, 134, 139).
  ASSERT_EQ(rig.camera.MapLightLevel(2, 160), 100);
  ASSERT_EQ(rig.camera.MapLightLevel(2, 113), 50);
  ASSERT_EQ(rig.camera.MapLightLevel(2, 134), 70);
  ASSERT_EQ(rig.camera.MapLightLevel(2, 139), 75);
  // Four LEDs with only blue lit, at the levels checked above, so each maps to a distinct level.
  const int blues[12] = {0, 0, 160, 0, 0, 113, 0, 0, 134, 0, 0, 139};
  rig.camera.SetLightRing(4, blues);

  const auto sent = SentOfType(rig.input, 45);
  ASSERT_EQ(sent.size(), 2u);
  // The white LED puts 204 and 178 into the red and green A levels while blue's A stays 0; red and
  // green then select A with code 2.
  const sRing one = ReadRing(sent[0], 1);
  EXPECT_EQ(one.A[0], 204);
  EXPECT_EQ(one.A[1], 178);
  EXPECT_EQ(one.A[2], 0);
  EXPECT_EQ(one.Codes, (std::vector<uint8_t>{2, 2, 1}));

  const sRing four = ReadRing(sent[1], 4);
  // The two distinct blue levels are stored smaller in A and larger in B, whatever order the LEDs
  // come in.
  EXPECT_EQ(four.A[2], 50) << "swapped below B";
  EXPECT_EQ(four.B[2], 100);
  // 100 -> B, 50 -> A, 70 nearer A, 75 a tie that goes to B; red and green off.
  EXPECT_EQ(four.Codes, (std::vector<uint8_t>{0, 0, 3, 0, 0, 2, 0, 0, 2, 0, 0, 3}));
}

// Forty red LEDs still make one 92-byte datagram; only the first twenty are read back.
TEST(CameraRev26LightRing, CountsAboveTwentyFitTheDatagram) {
  sRig<CameraRev31> rig;
  const std::vector<int> levels = Leds(40, 255, 0, 0);
  rig.camera.SetLightRing(40, levels.data());
  const auto sent = SentOfType(rig.input, 45);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 92u);
  // Twenty LEDs fill codes 32..91; each is red at level A (204).
  const sRing ring = ReadRing(sent[0], 20);
  EXPECT_EQ(ring.A[0], 204);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(ring.Codes[3 * k], 2) << k;
    EXPECT_EQ(ring.Codes[3 * k + 1], 0) << k;
  }
}

// Revision 33 has a one-LED ring. A count of 0, with a null or an all-zero level array, sends no
// datagram.
TEST(CameraRev26LightRing, SingleLEDFormOnRevision33) {
  sRig<CameraRev33> rig;
  rig.camera.SetLightRing(0, nullptr);
  const int none[3] = {0, 0, 0};
  rig.camera.SetLightRing(0, none);
  EXPECT_TRUE(SentOfType(rig.input, 45).empty());

  // Green 255 maps to 178, and blue 10 maps to 1 because a lit LED stays lit; every channel then
  // selects A (code 2) and all B levels stay 0.
  rig.camera.SetLightRingColor(255, 255, 10);
  const auto sent = SentOfType(rig.input, 45);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 92u);
  const sRing ring = ReadRing(sent[0], 1);
  EXPECT_EQ(ring.A[0], 204);
  EXPECT_EQ(ring.A[1], 178);
  EXPECT_EQ(ring.A[2], 1);
  EXPECT_EQ(ring.B[0] | ring.B[1] | ring.B[2], 0);
  EXPECT_EQ(ring.Codes, (std::vector<uint8_t>{2, 2, 2}));
}

// Revision 30 has a 16-LED ring; Shutdown sends one datagram whose 48 codes are all 0.
TEST(CameraRev26LightRing, ShutdownTurnsTheRingOff) {
  cScriptedInput input(kTransportEthernet, "x");
  cDriven<CameraRev30> camera;
  camera.AdoptInput(&input);
  camera.Shutdown();
  const auto sent = SentOfType(input, 45);
  ASSERT_EQ(sent.size(), 1u);
  const sRing ring = ReadRing(sent[0], 16);
  for (uint8_t code : ring.Codes) {
    EXPECT_EQ(code, 0);
  }
}

// ------------------------------------------------------------------ commands

TEST(CameraRev26Commands, WindowRequestsAreClampedToTheSensor) {
  struct sCase {
    int In[4];
    uint16_t Out[4];
  };
  const sCase cases[] = {
      {{-5, -5, 5000, 5000}, {0, 0, 1279, 1023}},
      {{600, 600, 500, 500}, {600, 600, 600, 600}},
      {{5000, 70000, 6000, 80000}, {1279, 1023, 1279, 1023}},
  };
  for (const sCase& c : cases) {
    sRig<CameraRev31> rig;
    rig.camera.ApplyWindow(c.In[0], c.In[1], c.In[2], c.In[3]);
    const auto sent = SentOfType(rig.input, 61);
    ASSERT_EQ(sent.size(), 1u);
    // A window command is 16 bytes: type, word 4 set to 1, then four 16-bit coordinates at bytes
    // 8, 10, 12 and 14.
    ASSERT_EQ(sent[0].size(), 16u);
    EXPECT_EQ(Get32(sent[0], 4), 1u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Get16(sent[0], 8 + 2 * i), c.Out[i]) << c.In[i];
    }
    const Window requested = rig.camera.RequestedWindow();
    EXPECT_EQ(requested.Left, c.Out[0]);
    EXPECT_EQ(requested.Bottom, c.Out[3]);
    EXPECT_EQ(rig.camera.CurrentWindow(), requested) << "the frames follow the window";
  }
}

// Parameter names match without regard to case but must be whole words, so LockFrames is rejected.
// Lock sends code 1 and the value truncated toward zero (7.9 gives 7, -2.7 gives -2, sent as
// 0xFFFFFFFE). Unlock sends code 0 and value 0, ignoring its 5.0.
TEST(CameraRev26Commands, FrameLockParameters) {
  struct sCase {
    const char* Name;
    float Value;
    bool Accepted;
    uint32_t Code;
    uint32_t Sent;
  };
  const sCase cases[] = {
      {"lockframe", 7.9f, true, 1, 7},   {"LockFrame", -2.7f, true, 1, static_cast<uint32_t>(-2)},
      {"UNLOCKFRAME", 5.0f, true, 0, 0}, {"LockFrames", 1.0f, false, 0, 0},
      {"Exposure", 1.0f, false, 0, 0},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    sRig<CameraRev31> rig;
    EXPECT_EQ(rig.camera.SetParameter(c.Name, c.Value), c.Accepted);
    const auto sent = SentOfType(rig.input, 66);
    // Rejected names send no type-66 command at all.
    ASSERT_EQ(sent.size(), c.Accepted ? 1u : 0u);
    if (c.Accepted) {
      ASSERT_EQ(sent[0].size(), 12u);
      EXPECT_EQ(Get32(sent[0], 4), c.Code);
      EXPECT_EQ(Get32(sent[0], 8), c.Sent);
    }
  }
}

// Every command here is 8 bytes: a type at 0 and a value at 4. The Apply calls send the stored 120
// and 33, not their 0 arguments, and the ring-light flag and revision value follow as types 57 and
// 46.
TEST(CameraRev26Commands, ValueCommandsOfTheFamily) {
  sRig<CameraRev31> rig;
  rig.camera.SetShutterDelay(120);
  rig.camera.SetStrobeOffset(33);
  rig.camera.ApplyShutterDelay(0);
  rig.camera.ApplyStrobeOffset(0);
  rig.camera.ApplyRinglightEnabledWhileStopped(true);
  EXPECT_TRUE(rig.camera.RinglightEnabledWhileStopped());
  rig.camera.ApplyRevisionValueA();  // 1 by default

  std::vector<std::pair<int, uint32_t>> sent;
  for (const Bytes& c : rig.input.Commands()) {
    ASSERT_EQ(c.size(), 8u);
    sent.push_back({Get16(c, 0), Get32(c, 4)});
  }
  const std::vector<std::pair<int, uint32_t>> expected = {{56, 120}, {55, 33}, {56, 120},
                                                          {55, 33},  {57, 1},  {46, 1}};
  EXPECT_EQ(sent, expected);

  // The ring-light flag is queued only when it changes.
  const int queued = rig.camera.QueuedCommandCount();
  rig.camera.SetRinglightEnabledWhileStopped(true);
  EXPECT_EQ(rig.camera.QueuedCommandCount(), queued);
  rig.camera.SetRinglightEnabledWhileStopped(false);
  EXPECT_EQ(rig.camera.QueuedCommandCount(), queued + 1);
}

// Video type 4 is translated per revision. Revision 29 sends 0x1005 and records video mode 2;
// revision 31 sends 0x1002 and keeps 4.
TEST(CameraRev26Commands, VideoModeFourFollowsTheRevisionsMap) {
  {
    sRig<CameraRev29> rig;  // family map: mode 4 becomes object mode
    rig.camera.StoreVideoMode(4);
    rig.camera.ApplyVideoType(4);
    const auto sent = SentOfType(rig.input, 17);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Get32(sent[0], 4), 0x1005u);
    EXPECT_EQ(rig.camera.VideoMode(), 2);
  }
  {
    sRig<CameraRev31> rig;  // revision 11's map
    rig.camera.StoreVideoMode(4);
    rig.camera.ApplyVideoType(4);
    const auto sent = SentOfType(rig.input, 17);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Get32(sent[0], 4), 0x1002u);
    EXPECT_EQ(rig.camera.VideoMode(), 4);
  }
}

// ------------------------------------------------------------------ hardware time

TEST(CameraRev26HardwareTime, QueryDatagramAndReplies) {
  sRig<CameraRev31> rig;
  // The 48-byte request is read as words, and each probe lands 4 bytes later in the 40-byte
  // datagram: byte 0 at 4, byte 16 at 20, byte 32 at 36.
  uint8_t request[48] = {};
  request[0] = 9;      // word 0: Code
  request[16] = 0x44;  // word 4: bytes 20..
  request[32] = 0x77;  // word 8: bytes 36..
  rig.camera.ApplyQueryHardwareTimeInfo(request);
  const auto sent = SentOfType(rig.input, 67);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 40u);
  EXPECT_EQ(Get32(sent[0], 4), 9u);
  EXPECT_EQ(sent[0][20], 0x44);
  EXPECT_EQ(Get32(sent[0], 36), 0x77u);

  // Replies: 5e9 ticks at 1000 per second is 5e6 seconds (the high word
  // counts); a divisor of 0 or a reply short of byte 39 gives no time.
  auto reply = [](uint64_t ticks, uint32_t perSecond, size_t length) {
    Bytes r(40, 0);
    r[0] = 67;
    r[2] = 0xA0;
    Put32(r, 8, static_cast<uint32_t>(ticks));
    Put32(r, 12, static_cast<uint32_t>(ticks >> 32));
    Put32(r, 16, perSecond);
    Put32(r, 36, 0x1234);
    r.resize(length);
    return r;
  };
  // A stopwatch on a steady clock is the timing argument OnHardwareTimeInfo takes.
  cSteadyClock clock;
  cStopwatch timer(clock);
  struct sCase {
    const char* Name;
    Bytes Reply;
    bool Valid;
  };
  const sCase cases[] = {
      {"whole reply", reply(5000000000ull, 1000, 40), true},
      {"no ticks per second", reply(5000000000ull, 0, 40), false},
      {"39 bytes", reply(5000000000ull, 1000, 39), false},
      {"4 bytes", reply(5000000000ull, 1000, 4), false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh rig per case keeps one case's stored time from showing through in the next.
    sRig<CameraRev31> fresh;
    EXPECT_TRUE(fresh.camera.OnHardwareTimeInfo(timer, c.Reply.data(),
                                                static_cast<int32_t>(c.Reply.size()), 1))
        << "the query completes either way";
    const auto time = fresh.camera.LastHardwareTime();
    EXPECT_EQ(time.Valid, c.Valid);
    if (c.Valid) {
      EXPECT_DOUBLE_EQ(time.Seconds, 5000000.0);
      EXPECT_EQ(time.Value, 0x1234u);
    }
  }
}

// ------------------------------------------------------------------ decoding

TEST(CameraRev26Decoding, MJPEGWindowsNarrowerThanTheDecimationAreCorrupt) {
  struct sCase {
    int Right;  // window 0..Right x 0..63 on a decimation-4 camera
    bool Delivered;
    int Width;
  };
  for (const sCase c : {sCase{2, false, 0}, sCase{3, true, 1}, sCase{63, true, 16}}) {
    SCOPED_TRACE(c.Right);
    sRig<CameraRev29> rig;
    rig.camera.StartNow();
    rig.camera.SetDecompressOnDemand(true);  // kept compressed: geometry only
    // A 40-byte header with the type word at 0, right at 12, bottom at 14 and the word 0x8000 at
    // 18.
    Bytes b(40, 0);
    Put16(b, 0, 0x1003);
    Put16(b, 12, static_cast<uint16_t>(c.Right));
    Put16(b, 14, 63);
    Put16(b, 18, 0x8000);
    rig.input.DeliverData(b);
    auto frame = rig.camera.GetLatestFrame();
    ASSERT_EQ(frame != nullptr, c.Delivered);
    if (frame) {
      EXPECT_EQ(frame->Width(), c.Width);
      EXPECT_EQ(frame->Height(), 16);
    }
  }
}

// The frame header is 36 bytes, so the appended words start at byte 36.
TEST(CameraRev26Decoding, ATrailingEndWordIsNotASegmentWord) {
  sRig<CameraRev31> rig;
  rig.camera.StartNow();
  Window full;
  full.Set(0, 0, 1279, 1023);
  rig.camera.SetCurrentWindow(full);
  Bytes b(36, 0);
  Put16(b, 0, 0x1000);
  Put16(b, 12, 1279);
  Put16(b, 14, 1023);
  Put16(b, 18, 0x8000);
  // A word with the top bit set opens a row (0x8006 gives row 6), and the two words after it are
  // its start and end. The final 0xFFFF must close the data rather than open a third segment.
  for (uint16_t w : {uint16_t(0x8005), uint16_t(10), uint16_t(12), uint16_t(0x8006), uint16_t(1270),
                     uint16_t(1279), uint16_t(0xFFFF)}) {
    Put16(b, b.size(), w);
  }
  rig.input.DeliverData(b);
  auto frame = rig.camera.GetLatestFrame();
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->SegmentCount(), 2);
  EXPECT_EQ(frame->Segment(1).Row, 6);
  EXPECT_EQ(frame->Segment(1).End(), 1279);
}

// ------------------------------------------------------------------ bring-up

// A status reply: bytes 8-15 the firmware stamp, 16.. the FPGA stamps.
Bytes StatusReply(const uint8_t* firmware, const uint8_t* fpga, size_t length) {
  Bytes r(std::max<size_t>(length, 3), 0);
  r[0] = 28;
  r[2] = 0xA0;
  if (length >= 16) {
    std::memcpy(r.data() + 8, firmware, 8);
  }
  if (length >= 24) {
    std::memcpy(r.data() + 16, fpga, 8);
  }
  r.resize(length);
  return r;
}

// Begin and End are the last such commands seen; Total sums chunk payloads.
struct sUploads {
  Bytes Begin, End;
  int Chunks = 0;
  int64_t Total = 0;
};

// The low byte of word 4 classifies each upload command: 1 begin, 2 chunk, 3 end. A chunk's
// payload is everything after its 16-byte header, and it must equal the length word at 12.
sUploads UploadsOf(const cScriptedInput& input, uint16_t type) {
  sUploads u;
  for (const Bytes& c : SentOfType(input, type)) {
    switch (Get32(c, 4) & 0xFF) {
      case 1:
        u.Begin = c;
        break;
      case 2:
        ++u.Chunks;
        u.Total += static_cast<int64_t>(c.size()) - 16;
        EXPECT_EQ(Get32(c, 12), c.size() - 16);
        break;
      case 3:
        u.End = c;
        break;
      default:
        ADD_FAILURE() << "unknown upload code";
    }
  }
  return u;
}

// Images carry their stamp at bytes 8..15. Flipping one bit in each copied stamp makes both differ
// while leaving everything else equal.
TEST(CameraRev26BringUp, StampsDecideWhatIsUploaded) {
  for (const bool equal : {true, false}) {
    SCOPED_TRACE(equal ? "stamps equal" : "stamps differ");
    sRig<CameraRev31> rig;
    const ImageRef firmware = rig.camera.FirmwareImage();
    const ImageRef fpga = rig.camera.FPGAImage(0);
    ASSERT_GE(firmware.Length, 16) << "images missing from " << ResourceManager::ImageDirectory();
    ASSERT_GE(fpga.Length, 16);
    uint8_t firmwareStamp[8];
    uint8_t fpgaStamp[8];
    std::memcpy(firmwareStamp, firmware.Data + 8, 8);
    std::memcpy(fpgaStamp, fpga.Data + 8, 8);
    if (!equal) {
      firmwareStamp[0] ^= 1;
      fpgaStamp[7] ^= 1;
    }
    const Bytes reply = StatusReply(firmwareStamp, fpgaStamp, 24);
    rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
    // FPGANeeded is a bit set, and bit 0 stands for image 0.
    EXPECT_EQ(rig.camera.FirmwareNeeded(), !equal);
    EXPECT_EQ(rig.camera.FPGANeeded(), equal ? 0u : 1u);

    // Loading runs even when nothing is needed; firmware moves the state to loading and FPGA then
    // to initialized.
    rig.camera.LoadFirmware();
    EXPECT_EQ(rig.camera.State(), kStateLoadingFirmware);
    rig.camera.LoadFPGA();
    EXPECT_EQ(rig.camera.State(), kStateInitialized);

    const sUploads fw = UploadsOf(rig.input, 22);
    ASSERT_EQ(fw.Begin.size(), 16u);
    ASSERT_EQ(fw.End.size(), 16u);
    EXPECT_EQ(Get32(fw.End, 8), static_cast<uint32_t>(firmware.Length)) << "the total length";
    EXPECT_EQ(static_cast<int>(Get32(fw.End, 12)), fw.Chunks);
    // Begin and end go out either way, with chunks of at most 1448 bytes; a 3000-byte image gives
    // (3000+1447)/1448 = 3 chunks.
    EXPECT_EQ(fw.Chunks, equal ? 0 : (firmware.Length + 1447) / 1448);
    EXPECT_EQ(fw.Total, equal ? 0 : firmware.Length);

    // The FPGA end command carries 0 at 8, the length at 12 and the chunk count at 16; its begin
    // carries the marker word.
    const sUploads fp = UploadsOf(rig.input, 2);
    ASSERT_EQ(fp.Begin.size(), 20u);
    ASSERT_EQ(fp.End.size(), 20u);
    EXPECT_EQ(Get32(fp.Begin, 8), 0x12345678u);
    EXPECT_EQ(Get32(fp.End, 8), 0u);
    EXPECT_EQ(Get32(fp.End, 12), static_cast<uint32_t>(fpga.Length));
    EXPECT_EQ(static_cast<int>(Get32(fp.End, 16)), fp.Chunks);
    EXPECT_EQ(fp.Chunks, equal ? 0 : (fpga.Length + 1447) / 1448);
    EXPECT_EQ(fp.Total, equal ? 0 : fpga.Length);
  }
}

// Whether there is no data, 16 bytes or 23 bytes, both images are marked needed and the firmware
// load is the only command queued.
TEST(CameraRev26BringUp, StatusRepliesWithoutStampsUploadEverything) {
  const uint8_t stamp[8] = {};
  struct sCase {
    const char* Name;
    size_t Length;
    bool Null;
  };
  for (const sCase& c :
       {sCase{"no data", 0, true}, sCase{"16 bytes", 16, false}, sCase{"23 bytes", 23, false}}) {
    SCOPED_TRACE(c.Name);
    sRig<CameraRev29> rig;
    const Bytes reply = StatusReply(stamp, stamp, c.Length);
    if (c.Null) {
      // The no-data case goes through the reply handler that takes no buffer.
      rig.camera.OnStatusReply2();
    } else {
      rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
    }
    EXPECT_TRUE(rig.camera.FirmwareNeeded());
    EXPECT_EQ(rig.camera.FPGANeeded(), 1u);
    EXPECT_EQ(rig.camera.QueuedCommandCount(), 1) << "the firmware load is queued";
  }
}

TEST(CameraRev26BringUp, AThirtyTwoByteReplyComparesOnlyTheImagesTheRevisionHas) {
  sRig<CameraRev29> rig;
  const ImageRef fpga = rig.camera.FPGAImage(0);
  ASSERT_GE(fpga.Length, 16);
  // Image 0's stamp fills bytes 16..23 and bytes 24..31 stay zero; revision 29 compares only image
  // 0, so nothing is needed.
  Bytes reply = StatusReply(fpga.Data, fpga.Data + 8, 32);  // bytes 24-31 zero
  rig.camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
  EXPECT_EQ(rig.camera.FPGANeeded(), 0u) << "image 0 matches, bit 1 stays clear";
}

// A revision 29 camera whose images the test supplies.
class cImageCamera : public cDriven<CameraRev29> {
 public:
  // Returned as the firmware image in place of the built-in one.
  std::vector<uint8_t> Firmware;
  std::vector<uint8_t> FPGA;
  // Returned as the firmware file name; the FPGA file name is always empty, so the FPGA stamp is
  // checked against the image alone.
  std::string File;
  ImageRef FirmwareImage() const override {
    return {Firmware.data(), static_cast<int32_t>(Firmware.size())};
  }
  ImageRef FPGAImage(int) const override {
    return {FPGA.data(), static_cast<int32_t>(FPGA.size())};
  }
  std::string FirmwareFileName() const override { return File; }
  std::string FPGAImageFileName(int) const override { return std::string(); }
};

// StampDiffers(stamp, stampLength, image, file) reports a match only for an 8-byte stamp equal to
// bytes 8..15 of the image. A 15-byte image, a 9-byte stamp or an empty image all differ.
TEST(CameraRev26BringUp, StampsOfShortImagesAndFilesDiffer) {
  const uint8_t stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> image(16, 0);
  std::memcpy(image.data() + 8, stamp, 8);
  const ImageRef whole{image.data(), 16};
  const ImageRef short15{image.data(), 15};
  EXPECT_FALSE(CameraRev29::StampDiffers(stamp, 8, whole, ""));
  EXPECT_TRUE(CameraRev29::StampDiffers(stamp, 8, short15, "")) << "an image short of its stamp";
  EXPECT_TRUE(CameraRev29::StampDiffers(stamp, 9, whole, ""));
  EXPECT_TRUE(CameraRev29::StampDiffers(stamp, 8, ImageRef(), ""));

  // A replacement file takes the image's place, whatever the image holds.
  const std::string path = ::testing::TempDir() + "camera_rev26_stamp.ebin";
  // Writes the first length bytes of the image to the temp path, so a length of 15 cuts the stamp
  // short by one byte.
  auto write = [&](size_t length) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, length, f);
    std::fclose(f);
  };
  write(16);
  // A 16-byte file matches even with an empty image, so the file alone decides.
  EXPECT_FALSE(CameraRev29::StampDiffers(stamp, 8, ImageRef(), path));
  write(15);
  EXPECT_TRUE(CameraRev29::StampDiffers(stamp, 8, whole, path)) << "a file short of its stamp";

  // Through the camera: the short file's contents are uploaded.
  cScriptedInput input(kTransportEthernet, "x");
  cImageCamera camera;
  camera.AdoptInput(&input);
  camera.Firmware = image;
  camera.FPGA = image;
  camera.File = path;
  // The firmware stamp matches the in-memory image, yet the 15-byte file makes it needed. The FPGA
  // stamp has no file and matches, so its bit stays clear.
  const Bytes reply = StatusReply(stamp, stamp, 24);
  camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
  EXPECT_TRUE(camera.FirmwareNeeded());
  EXPECT_EQ(camera.FPGANeeded(), 0u);
  camera.LoadFirmware();
  const sUploads fw = UploadsOf(input, 22);
  // The file's 15 bytes, not the 16-byte image, go up as a single chunk, and the end command
  // reports 15.
  EXPECT_EQ(fw.Chunks, 1);
  EXPECT_EQ(fw.Total, 15);
  EXPECT_EQ(Get32(fw.End, 8), 15u);
  camera.DetachInput();
  // The temp file is removed only after the upload has read it.
  std::remove(path.c_str());
}

// Images up to 3,328,000 bytes carry the marker in their begin command; one byte more sends 0
// there. The image is all 0x5A, so its stamp matches and no chunks are sent, yet the end command
// still carries the full size.
TEST(CameraRev26BringUp, LargeFPGAImagesAreAnnouncedWithoutTheMarker) {
  for (const auto& [size, marker] :
       {std::pair<size_t, uint32_t>{3328000, 0x12345678u}, {3328001, 0u}}) {
    SCOPED_TRACE(size);
    cScriptedInput input(kTransportEthernet, "x");
    cImageCamera camera;
    camera.AdoptInput(&input);
    camera.FPGA.assign(size, 0x5A);
    const uint8_t stamp[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    const Bytes reply = StatusReply(stamp, stamp, 24);
    camera.OnStatusReply(reply.data(), static_cast<int32_t>(reply.size()));
    camera.LoadFPGAImage(0);
    const sUploads fp = UploadsOf(input, 2);
    ASSERT_EQ(fp.Begin.size(), 20u);
    EXPECT_EQ(Get32(fp.Begin, 8), marker);
    EXPECT_EQ(Get32(fp.End, 12), static_cast<uint32_t>(size));
    EXPECT_EQ(fp.Chunks, 0);
    camera.DetachInput();
  }
}

// A device that answers the status and hardware time commands once the
// camera has sent them (a reply before that would find no command).
class cFamilyDevice : public cScriptedInput {
 public:
  // Serial and revision are set by the test after construction.
  cFamilyDevice() : cScriptedInput(kTransportEthernet, "Device://10.1.2.4:13100/M12345") {}
  // The base records the command before the reply is delivered. A status command (28) is answered
  // with Status. A time query (67) gets 3000 ticks at 1000 per second, with bytes 36..39 of the
  // query echoed, so the reported value equals the tag.
  int32_t SendTrackedCommand(const uint8_t* data, int32_t length, uint64_t token) override {
    const Bytes command(data, data + length);
    const int32_t sent = cScriptedInput::SendTrackedCommand(data, length, token);
    if (Get16(command, 0) == 28) {
      DeliverData(Status);
    } else if (Get16(command, 0) == 67) {
      Bytes reply(40, 0);
      reply[0] = 67;
      reply[2] = 0xA0;
      Put32(reply, 8, 3000);
      Put32(reply, 16, 1000);
      std::memcpy(reply.data() + 36, data + 36, 4);
      DeliverData(reply);
    }
    return sent;
  }
  // The status reply that answers type 28; it must be set before the camera is attached.
  Bytes Status;
};

// A real CameraRev31 runs its own command thread here; Eventually polls until bring-up finishes.
// The reply carries both images' own stamps, so no chunks are uploaded.
TEST(CameraRev26BringUp, AttachedCameraIsBroughtUpThroughItsCommandThread) {
  cFamilyDevice device;
  device.Revision = 31;
  device.Serial = "M12345";
  CameraRev31 camera;
  const ImageRef firmware = camera.FirmwareImage();
  const ImageRef fpga = camera.FPGAImage(0);
  ASSERT_GE(firmware.Length, 16);
  ASSERT_GE(fpga.Length, 16);
  device.Status = StatusReply(firmware.Data + 8, fpga.Data + 8, 24);
  camera.AttachInput(&device);
  ASSERT_TRUE(Eventually([&] { return camera.IsInitialized(); }));

  // The name combines the revision and the digits of the serial.
  EXPECT_EQ(camera.Name(), "Rev 31 Imaging Camera #12345");
  Window full;
  full.Set(0, 0, 1279, 1023);
  EXPECT_EQ(camera.CurrentWindow(), full);
  EXPECT_EQ(camera.RequestedWindow(), full) << "later mode changes keep the whole sensor";
  // Changing the video type must leave the window at the whole sensor once the queue drains.
  camera.SetVideoType(1);
  ASSERT_TRUE(Eventually([&] { return camera.QueuedCommandCount() == 0; }));
  EXPECT_EQ(camera.CurrentWindow(), full);

  // True when any 8-byte command of the type carries the value in word 4.
  auto has = [&](uint16_t type, uint32_t value) {
    for (const Bytes& c : SentOfType(device, type)) {
      if (c.size() == 8 && Get32(c, 4) == value) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has(15, 1)) << "IR filter on";
  EXPECT_TRUE(has(46, 0));
  EXPECT_TRUE(has(11, 250));
  EXPECT_EQ(UploadsOf(device, 22).Chunks, 0);
  EXPECT_EQ(UploadsOf(device, 2).Chunks, 0);

  // The tag rides in the query at byte 36 and comes back through the device's echo; 3000 ticks at
  // 1000 per second gives 3.0 seconds.
  uint64_t tag = 0x42;
  EXPECT_TRUE(camera.QueryHardwareTime(tag));
  ASSERT_TRUE(Eventually([&] { return camera.LastHardwareTime().Valid; }));
  EXPECT_DOUBLE_EQ(camera.LastHardwareTime().Seconds, 3.0);
  EXPECT_EQ(camera.LastHardwareTime().Value, 0x42u);
  // Shutdown stops the camera before the device on the stack is destroyed.
  camera.Shutdown();
}

}  // namespace
}  // namespace CameraLibrary
