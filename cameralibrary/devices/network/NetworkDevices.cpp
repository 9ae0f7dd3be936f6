#include "cameralibrary/devices/network/NetworkDevices.h"

#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/devices/RevisionFactory.h"
#include "cameralibrary/devices/network/CameraRev11.h"
#include "cameralibrary/devices/network/CameraRev23.h"
#include "cameralibrary/devices/network/CameraRev26.h"
#include "cameralibrary/devices/network/CameraRev36.h"
#include "cameralibrary/devices/network/CameraRev38.h"
#include "cameralibrary/devices/network/CameraRev49.h"

namespace CameraLibrary {

namespace {

// Device kind, class (the hardware revision) and the class's constructor
// arguments (sKindRow): Count 1 is (1), the blocking-mask flag; 2 is
// (Variant, 1); 3 is (Variant, 0, 1).
// clang-format off
constexpr sKindRow kNetworkKinds[] = {
  // Kind Class Count Variant
  {8,     11,   1},
  {18,    23},
  {24,    29,   1},
  {25,    30,   1},
  {26,    31},
  {27,    32},
  {28,    33},
  {29,    34},
  {31,    36,   1},
  {32,    37},
  {33,    38},
  {34,    49,   2,    0},
  {35,    50,   2,    0},
  {36,    51},
  {37,    52},
  {38,    53},
  {39,    54,   2,    0},
  {40,    55,   2,    0},
  {41,    56,   2,    0},
  {42,    57},
  {43,    58},
  {44,    49,   2,    1},
  {45,    60,   3,    1},
  {46,    54,   2,    1},
  {47,    60,   3,    0},
  {48,    50,   2,    1},
  {49,    55,   2,    1},
  {50,    56,   2,    1},
  {51,    66,   2,    0},
  {52,    67,   2,    0},
  {53,    68,   2,    0},
  {54,    69,   2,    0},
  {55,    66,   2,    1},
  {56,    67,   2,    1},
  {57,    68,   2,    1},
  {58,    69,   2,    1},
};
// clang-format on

// The argument at index, or fallback when the row gives fewer.
int Argument(const sRevisionArguments& arguments, int index, int fallback) {
  return arguments.Count > index ? arguments.Values[index] : fallback;
}

// A class that takes the blocking-mask flag, 0 unless the row gives it.
template <typename T>
cRevisionFactory::Builder WithMaskFlag(int fallback) {
  return [fallback](const sRevisionArguments& arguments) -> std::shared_ptr<Camera> {
    return MakeCamera<T>(Argument(arguments, 0, fallback));
  };
}

// A revision that is a row of its family's table: the class that reads the
// row builds it from the revision's number.
template <typename T>
cRevisionFactory::Builder RowOf(int revision) {
  return [revision](const sRevisionArguments&) -> std::shared_ptr<Camera> {
    return MakeCamera<T>(revision);
  };
}

// A later imaging revision: (variant, blocking mask).
template <typename T>
cRevisionFactory::Builder WithVariant() {
  return [](const sRevisionArguments& arguments) -> std::shared_ptr<Camera> {
    return MakeCamera<T>(Argument(arguments, 0, 0), Argument(arguments, 1, 1));
  };
}

}  // namespace

void RegisterNetworkDevices(cRevisionFactory& factory) {
  factory.AddKinds(kNetworkKinds);
  factory.Register(11, WithMaskFlag<CameraRev11>(1));
  // The imaging camera family: revisions 29 and 30 take the blocking-mask
  // argument, the later ones always have their mask; revisions 32 and 33
  // are rows of revision 31's class.
  factory.Register(29, WithMaskFlag<CameraRev29>(0));
  factory.Register(30, WithMaskFlag<CameraRev30>(0));
  factory.Register(31, RowOf<CameraRev31>(31));
  factory.Register(32, RowOf<CameraRev31>(32));
  factory.Register(33, RowOf<CameraRev31>(33));
  // The network sync devices and the base unit.
  factory.Register(23, cRevisionFactory::Plain<CameraRev23>());
  factory.Register(34, cRevisionFactory::Plain<CameraRev34>());
  factory.Register(38, cRevisionFactory::Plain<CameraRev38>());
  // The later imaging revisions: (variant, blocking mask), revision 60
  // (variant, unused, blocking mask); revision 51 and its descendants take
  // nothing.
  factory.Register(49, WithVariant<CameraRev49>());
  factory.Register(50, WithVariant<CameraRev50>());
  factory.Register(54, WithVariant<CameraRev54>());
  factory.Register(55, WithVariant<CameraRev55>());
  factory.Register(56, WithVariant<CameraRev56>());
  factory.Register(66, WithVariant<CameraRev66>());
  factory.Register(67, WithVariant<CameraRev67>());
  factory.Register(68, WithVariant<CameraRev68>());
  factory.Register(69, WithVariant<CameraRev69>());
  factory.Register(60, [](const sRevisionArguments& arguments) -> std::shared_ptr<Camera> {
    return MakeCamera<CameraRev60>(Argument(arguments, 0, 0), Argument(arguments, 1, 0),
                                   Argument(arguments, 2, 1));
  });
  factory.Register(51, cRevisionFactory::Plain<CameraRev51>());
  factory.Register(52, cRevisionFactory::Plain<CameraRev52>());
  factory.Register(53, cRevisionFactory::Plain<CameraRev53>());
  factory.Register(57, cRevisionFactory::Plain<CameraRev57>());
  factory.Register(58, cRevisionFactory::Plain<CameraRev58>());
  // The colour video cameras: revision 36 takes the blocking-mask argument,
  // revision 37 always has its mask.
  factory.Register(36, WithMaskFlag<CameraRev36>(0));
  factory.Register(37, cRevisionFactory::Plain<CameraRev37>());
}

}  // namespace CameraLibrary
