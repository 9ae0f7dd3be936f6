#include "cameralibrary/devices/usb/UsbDevices.h"

#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "cameralibrary/devices/usb/CameraRev13.h"
#include "cameralibrary/devices/usb/CameraRev16.h"
#include "cameralibrary/devices/usb/CameraRev21.h"
#include "cameralibrary/devices/usb/CameraRev5.h"
#include "cameralibrary/devices/usb/CameraRev7.h"
#include "cameralibrary/devices/usb/CameraRev9.h"
#include "cameralibrary/devices/usb/UsbCamera.h"

namespace CameraLibrary {

namespace {

// The multi-imager units: several camera objects share one input.
constexpr int kKindThreeImagers = 13;
constexpr int kKindTwoImagers = 14;

// Device kind, class (the hardware revision; 0 the base camera). Kind 9 is
// a revision 12 device, built as revision 15 under the firmware override.
// The USB classes take no constructor arguments.
// clang-format off
constexpr sKindRow kUsbKinds[] = {
  // Kind Class Count Variant Override
  {0,     0},
  {2,     5},
  {3,     6},
  {4,     7},
  {5,     8},
  {6,     9},
  {9,     12,   0,    0,      15},
  {10,    13},
  {11,    14},
  {12,    15},
  {15,    18},
  {16,    21},
  {19,    24},
  {20,    25},
  {22,    27},
  {30,    35},
};
// clang-format on

}  // namespace

void RegisterUsbDevices(cRevisionFactory& factory) {
  factory.AddKinds(kUsbKinds);
  factory.Register(0, cRevisionFactory::Plain<cUsbCamera>());
  // The oldest USB cameras.
  factory.Register(5, cRevisionFactory::Plain<CameraRev5>());
  factory.Register(6, cRevisionFactory::Plain<CameraRev6>());
  // The revision 7 family of USB tracking cameras.
  factory.Register(7, cRevisionFactory::Plain<CameraRev7>());
  factory.Register(8, cRevisionFactory::Plain<CameraRev8>());
  factory.Register(12, cRevisionFactory::Plain<CameraRev12>());
  factory.Register(14, cRevisionFactory::Plain<CameraRev14>());
  factory.Register(15, cRevisionFactory::Plain<CameraRev15>());
  factory.Register(25, cRevisionFactory::Plain<CameraRev25>());
  // The compact-packet USB family.
  factory.Register(9, cRevisionFactory::Plain<CameraRev9>());
  factory.Register(18, cRevisionFactory::Plain<CameraRev18>());
  factory.Register(35, cRevisionFactory::Plain<CameraRev35>());
  // The USB sync hubs.
  factory.Register(13, cRevisionFactory::Plain<CameraRev13>());
  factory.Register(24, cRevisionFactory::Plain<CameraRev24>());
  // The revision 21 family.
  factory.Register(21, cRevisionFactory::Plain<CameraRev21>());
  factory.Register(27, cRevisionFactory::Plain<CameraRev27>());
  // The multi-imager units: the parent, its children and the I/O sub-device
  // on one input.
  factory.RegisterUnit(kKindThreeImagers, [](cCameraRegistry& registry, cInputManager& inputManager,
                                             cInputBase& input) {
    return CameraRev16::BuildUnit(true, registry, inputManager, input);
  });
  factory.RegisterUnit(kKindTwoImagers, [](cCameraRegistry& registry, cInputManager& inputManager,
                                           cInputBase& input) {
    return CameraRev16::BuildUnit(false, registry, inputManager, input);
  });
}

}  // namespace CameraLibrary
