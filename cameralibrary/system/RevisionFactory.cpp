/*
 * Maps the device kind an input reports to a camera object. A fixed table turns each kind into a
 * class number and constructor arguments. A map of builders, filled by BuiltIn through Register,
 * turns that class number into a constructed camera. BuildCamera handles kind 0, the application
 * kind and the two multi-imager kinds itself. It then gives each camera the manager's host, a name
 * and, for later kinds, the announced variant, adds it to the manager and only then attaches the
 * input. A kind without a row, or whose class has no registered builder, yields null.
 */
#include "cameralibrary/system/RevisionFactory.h"

#include "cameralibrary/camera/Camera.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/network/CameraRev23.h"
#include "cameralibrary/devices/network/CameraRev26.h"
#include "cameralibrary/devices/network/CameraRev36.h"
#include "cameralibrary/devices/network/CameraRev38.h"
#include "cameralibrary/devices/network/CameraRev49.h"
#include "cameralibrary/devices/usb/CameraRev13.h"
#include "cameralibrary/devices/usb/CameraRev16.h"
#include "cameralibrary/devices/usb/CameraRev21.h"
#include "cameralibrary/devices/usb/CameraRev5.h"
#include "cameralibrary/devices/usb/CameraRev7.h"
#include "cameralibrary/devices/usb/CameraRev9.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/platform/Log.h"
#include "cameralibrary/system/CameraManager.h"

namespace CameraLibrary {

namespace {

// Kinds whose objects are built by the application's listener.
constexpr int kKindApplicationDefined = 17;
constexpr int kApplicationCameraKind = 22;
// From this kind on, the camera takes the input's announced variant.
constexpr int kFirstVariantKind = 26;
constexpr int kLastKind = 58;
// The multi-imager units: several camera objects share one input.
constexpr int kKindThreeImagers = 13;
constexpr int kKindTwoImagers = 14;

// One table row: the reported kind, the class number whose builder makes it, how many constructor
// arguments it gets (see ArgumentsOf), and the variant placed first when there are two or three.
struct sRow {
  int Kind;
  int Class;
  int Count;  // constructor arguments: 0, 1 (value 1), 2 (variant, 1), 3 (variant, 0, 1)
  int Variant;
};

// Searched linearly by Row. Kinds 0, 9, 13, 14 and 17 have no row because Row or BuildCamera
// handles them first; any other kind absent here builds nothing. Several kinds share a class and
// differ only in Variant, e.g. kinds 34 and 44 both build class 49, with variant 0 and 1.
constexpr sRow kRows[] = {
    {2, 5, 0, 0},   {3, 6, 0, 0},   {4, 7, 0, 0},   {5, 8, 0, 0},   {6, 9, 0, 0},   {8, 11, 1, 0},
    {10, 13, 0, 0}, {11, 14, 0, 0}, {12, 15, 0, 0}, {15, 18, 0, 0}, {16, 21, 0, 0}, {18, 23, 0, 0},
    {19, 24, 0, 0}, {20, 25, 0, 0}, {22, 27, 0, 0}, {24, 29, 1, 0}, {25, 30, 1, 0}, {26, 31, 0, 0},
    {27, 32, 0, 0}, {28, 33, 0, 0}, {29, 34, 0, 0}, {30, 35, 0, 0}, {31, 36, 1, 0}, {32, 37, 0, 0},
    {33, 38, 0, 0}, {34, 49, 2, 0}, {35, 50, 2, 0}, {36, 51, 0, 0}, {37, 52, 0, 0}, {38, 53, 0, 0},
    {39, 54, 2, 0}, {40, 55, 2, 0}, {41, 56, 2, 0}, {42, 57, 0, 0}, {43, 58, 0, 0}, {44, 49, 2, 1},
    {45, 60, 3, 1}, {46, 54, 2, 1}, {47, 60, 3, 0}, {48, 50, 2, 1}, {49, 55, 2, 1}, {50, 56, 2, 1},
    {51, 66, 2, 0}, {52, 67, 2, 0}, {53, 68, 2, 0}, {54, 69, 2, 0}, {55, 66, 2, 1}, {56, 67, 2, 1},
    {57, 68, 2, 1}, {58, 69, 2, 1},
};

// Expands a row's Count into the values a builder reads; Count 0 leaves Values all zero. Example:
// row {45, 60, 3, 1} gives Count 3 and Values (1, 0, 1).
sRevisionArguments ArgumentsOf(const sRow& row) {
  sRevisionArguments arguments;
  arguments.Count = row.Count;
  switch (row.Count) {
    case 1:
      arguments.Values[0] = 1;
      break;
    case 2:
      arguments.Values[0] = row.Variant;
      arguments.Values[1] = 1;
      break;
    case 3:
      arguments.Values[0] = row.Variant;
      arguments.Values[1] = 0;
      arguments.Values[2] = 1;
      break;
    default:
      break;
  }
  return arguments;
}

// The arguments a later imaging revision takes: (variant, blocking mask).
template <typename T>
std::shared_ptr<Camera> MakeWithVariant(const sRevisionArguments& arguments) {
  // Missing arguments fall back to variant 0 and mask 1, so a count of 1 yields (Values[0], 1) and
  // a count of 0 yields (0, 1).
  return MakeCamera<T>(arguments.Count > 0 ? arguments.Values[0] : 0,
                       arguments.Count > 1 ? arguments.Values[1] : 1);
}

void RegisterLaterImagingRevisions(cRevisionFactory& factory) {
  factory.Register(49, MakeWithVariant<CameraRev49>);
  factory.Register(50, MakeWithVariant<CameraRev50>);
  factory.Register(54, MakeWithVariant<CameraRev54>);
  factory.Register(55, MakeWithVariant<CameraRev55>);
  factory.Register(56, MakeWithVariant<CameraRev56>);
  factory.Register(66, MakeWithVariant<CameraRev66>);
  factory.Register(67, MakeWithVariant<CameraRev67>);
  factory.Register(68, MakeWithVariant<CameraRev68>);
  factory.Register(69, MakeWithVariant<CameraRev69>);
  // Revision 60 takes three values; through the count-3 rows, kind 45 reaches it as (1, 0, 1) and
  // kind 47 as (0, 0, 1).
  factory.Register(60, [](const sRevisionArguments& arguments) {
    return MakeCamera<CameraRev60>(arguments.Count > 0 ? arguments.Values[0] : 0,
                                   arguments.Count > 1 ? arguments.Values[1] : 0,
                                   arguments.Count > 2 ? arguments.Values[2] : 1);
  });
  factory.Register(51, [](const sRevisionArguments&) { return MakeCamera<CameraRev51>(); });
  factory.Register(52, [](const sRevisionArguments&) { return MakeCamera<CameraRev52>(); });
  factory.Register(53, [](const sRevisionArguments&) { return MakeCamera<CameraRev53>(); });
  factory.Register(57, [](const sRevisionArguments&) { return MakeCamera<CameraRev57>(); });
  factory.Register(58, [](const sRevisionArguments&) { return MakeCamera<CameraRev58>(); });
}

}  // namespace

// Register overwrites by class number, so a class registered twice keeps its later builder; apart
// from that, the order of the calls below does not matter.
cRevisionFactory cRevisionFactory::BuiltIn() {
  cRevisionFactory factory;
  // Each device family registers its classes here as it joins the library.
  factory.Register(11, [](const sRevisionArguments& arguments) {
    // With no arguments revision 11 defaults to 1, the same value the count-1 row of kind 8
    // supplies.
    return MakeCamera<CameraRev11>(arguments.Count > 0 ? arguments.Values[0] : 1);
  });
  // The imaging camera family: revisions 29 and 30 take the blocking-mask
  // argument, the later ones always have their mask.
  factory.Register(29, [](const sRevisionArguments& arguments) {
    // Kind 24, a count-1 row, passes 1 here; a call without arguments uses 0.
    return MakeCamera<CameraRev29>(arguments.Count > 0 ? arguments.Values[0] : 0);
  });
  factory.Register(30, [](const sRevisionArguments& arguments) {
    return MakeCamera<CameraRev30>(arguments.Count > 0 ? arguments.Values[0] : 0);
  });
  factory.Register(31, [](const sRevisionArguments&) { return MakeCamera<CameraRev31>(); });
  factory.Register(32, [](const sRevisionArguments&) { return MakeCamera<CameraRev32>(); });
  factory.Register(33, [](const sRevisionArguments&) { return MakeCamera<CameraRev33>(); });
  // The network sync devices and the base unit.
  factory.Register(23, [](const sRevisionArguments&) { return MakeCamera<CameraRev23>(); });
  factory.Register(34, [](const sRevisionArguments&) { return MakeCamera<CameraRev34>(); });
  factory.Register(38, [](const sRevisionArguments&) { return MakeCamera<CameraRev38>(); });
  // The later imaging revisions: (variant, blocking mask), revision 60
  // (variant, unused, blocking mask); revision 51 and its descendants take
  // nothing.
  RegisterLaterImagingRevisions(factory);
  // The colour video cameras: revision 36 takes the blocking-mask argument,
  // revision 37 always has its mask.
  factory.Register(36, [](const sRevisionArguments& arguments) {
    // Reached from kind 31, whose count-1 row passes 1.
    return MakeCamera<CameraRev36>(arguments.Count > 0 ? arguments.Values[0] : 0);
  });
  factory.Register(37, [](const sRevisionArguments&) { return MakeCamera<CameraRev37>(); });
  // The revision 7 family of USB tracking cameras.
  factory.Register(7, [](const sRevisionArguments&) { return MakeCamera<CameraRev7>(); });
  factory.Register(8, [](const sRevisionArguments&) { return MakeCamera<CameraRev8>(); });
  factory.Register(12, [](const sRevisionArguments&) { return MakeCamera<CameraRev12>(); });
  factory.Register(14, [](const sRevisionArguments&) { return MakeCamera<CameraRev14>(); });
  factory.Register(15, [](const sRevisionArguments&) { return MakeCamera<CameraRev15>(); });
  factory.Register(25, [](const sRevisionArguments&) { return MakeCamera<CameraRev25>(); });
  // The compact-packet USB family.
  factory.Register(9, [](const sRevisionArguments&) { return MakeCamera<CameraRev9>(); });
  factory.Register(18, [](const sRevisionArguments&) { return MakeCamera<CameraRev18>(); });
  factory.Register(35, [](const sRevisionArguments&) { return MakeCamera<CameraRev35>(); });
  // The oldest USB cameras and the USB sync hubs.
  factory.Register(5, [](const sRevisionArguments&) { return MakeCamera<CameraRev5>(); });
  factory.Register(6, [](const sRevisionArguments&) { return MakeCamera<CameraRev6>(); });
  factory.Register(13, [](const sRevisionArguments&) { return MakeCamera<CameraRev13>(); });
  factory.Register(24, [](const sRevisionArguments&) { return MakeCamera<CameraRev24>(); });
  // The revision 21 family.
  factory.Register(21, [](const sRevisionArguments&) { return MakeCamera<CameraRev21>(); });
  factory.Register(27, [](const sRevisionArguments&) { return MakeCamera<CameraRev27>(); });
  return factory;
}

void cRevisionFactory::Register(int classNumber, Builder builder) {
  mBuilders[classNumber] = std::move(builder);
}

// Resets arguments first, so a failed lookup leaves them empty; classNumber is written only on
// success.
bool cRevisionFactory::Row(int kind, bool firmwareOverride, int& classNumber,
                           sRevisionArguments& arguments) {
  arguments = sRevisionArguments();
  // Kind 9 has no table row: its class is 15 when the firmware override is set, otherwise 12, and
  // it gets no arguments.
  if (kind == 9) {
    // Revision 12 devices take revision 15's class when its image file is
    // present.
    classNumber = firmwareOverride ? 15 : 12;
    return true;
  }
  for (const sRow& row : kRows) {
    if (row.Kind == kind) {
      classNumber = row.Class;
      arguments = ArgumentsOf(row);
      return true;
    }
  }
  return false;
}

std::shared_ptr<Camera> cRevisionFactory::BuildCamera(const DeviceKind& kind,
                                                      CameraManager& manager,
                                                      cInputManager& inputManager,
                                                      cInputBase& input) const {
  // Negative kinds, such as the -1 the Ethernet manager reports for an unknown device, and kinds
  // above 58 build nothing.
  if (kind.Kind < 0 || kind.Kind > kLastKind) {
    return nullptr;
  }
  if (kind.Kind == kKindThreeImagers || kind.Kind == kKindTwoImagers) {
    return BuildMultiImagerUnit(kind.Kind == kKindThreeImagers, manager, inputManager, input);
  }
  std::shared_ptr<Camera> camera;
  // Kind 0 is the generic USB camera, built without the table or the builders.
  if (kind.Kind == 0) {
    camera = MakeCamera<cUsbCamera>();
  } else if (kind.Kind == kKindApplicationDefined) {
    // A null result from the manager falls through to the null check below like any other failed
    // build.
    camera = manager.CreateApplicationCamera(kApplicationCameraKind);
  } else {
    int classNumber = 0;
    sRevisionArguments arguments;
    if (!Row(kind.Kind, manager.FirmwareOverride(), classNumber, arguments)) {
      return nullptr;
    }
    // A kind with a row but no builder for its class also returns null, before anything is
    // attached to the input.
    const auto builder = mBuilders.find(classNumber);
    if (builder == mBuilders.end()) {
      return nullptr;
    }
    camera = builder->second(arguments);
  }
  if (!camera) {
    return nullptr;
  }
  camera->SetManager(&manager.Host());
  // Only kinds 26 and up copy the input's announced variant; an input that announces nothing gives
  // 0 through cInputBase's default.
  if (kind.Kind >= kFirstVariantKind) {
    camera->SetModelVariant(input.AnnouncedVariant());
  }
  camera->SetName(inputManager.Name());
  // Into the manager's set before the input is attached, so that a device
  // lost during its first commands is found there and retired.
  manager.AddCamera(camera);
  camera->AttachInput(&input);
  LogMessage("found a device of kind %d at %s", kind.Kind, camera->Location().c_str());
  return camera;
}

std::shared_ptr<Camera> cRevisionFactory::BuildMultiImagerUnit(bool threeImagers,
                                                               CameraManager& manager,
                                                               cInputManager& inputManager,
                                                               cInputBase& input) const {
  // The two-imager unit is a CameraRev17 held through a CameraRev16 pointer, so both unit kinds
  // share the code below.
  std::shared_ptr<CameraRev16> parent =
      threeImagers ? MakeCamera<CameraRev16>()
                   : std::static_pointer_cast<CameraRev16>(MakeCamera<CameraRev17>());
  parent->SetManager(&manager.Host());
  parent->SetName(inputManager.Name());
  std::shared_ptr<CameraRev16Child> first;
  // The second child always exists; the first only for the three-imager kind, so a two-imager unit
  // passes a null first child to Link.
  std::shared_ptr<CameraRev16Child> second = MakeCamera<CameraRev16Child>();
  if (threeImagers) {
    first = MakeCamera<CameraRev16Child>();
  }
  std::shared_ptr<CameraRev39> io = MakeCamera<CameraRev39>();
  // Linked before anything is attached: the parent's first commands may
  // already reach its children.
  parent->Link(first, second, io);
  // Null children are skipped; each remaining child gets the manager's host and a raw pointer to
  // the parent.
  for (const auto& child : {first, second}) {
    if (child) {
      child->SetManager(&manager.Host());
      child->SetParent(parent.get());
    }
  }
  io->SetManager(&manager.Host());
  // The parent's input goes first, so that the children's pipes have a
  // listener to fall back to.
  manager.AddCamera(parent);
  parent->AttachInput(&input);
  // The children's names are built from this text, e.g. "Rev 16 Tracking Camera b".
  const char* model = threeImagers ? "Rev 16" : "Rev 17";
  if (first) {
    // The children share the parent's input under unit numbers 1 and 2; the I/O sub-device is
    // attached to the parent as unit 3 instead of to the input.
    first->AttachToUnit(&input, 1, std::string(model) + " Tracking Camera b");
    manager.AddCamera(first);
  }
  second->AttachToUnit(&input, 2, std::string(model) + " Tracking Camera c");
  manager.AddCamera(second);
  io->AttachToUnit(parent.get(), 3);
  // Only the parent is returned; the children and the I/O sub-device are reachable through the
  // manager's set and the parent's links.
  manager.AddCamera(io);
  LogMessage("found a multi-imager unit at %s", parent->Location().c_str());
  return parent;
}

}  // namespace CameraLibrary
