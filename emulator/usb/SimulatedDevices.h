#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CameraLibrary {
class cSimulatedUsbDevice;
}

namespace Emulator::Usb {

// A model of the device kind (the transport's kind code) with the given
// serial number, ready to plug into a simulated USB driver; null for kinds
// that have no model. Kind 0: the base camera.
std::shared_ptr<CameraLibrary::cSimulatedUsbDevice> MakeSimulatedUsbDevice(int kind,
                                                                           uint32_t serial = 1);

// Whether MakeSimulatedUsbDevice can make the kind.
bool CanSimulateUsbKind(int kind);

// Kind 12 (revision 15) shares kind 9's product: a host builds revision 15
// for it only under the firmware override, which turns every kind 9 device
// into revision 15 too. Whether a kind list needs the override.
bool NeedsFirmwareOverride(const std::vector<int>& kinds);

// The kinds of a "KIND[,KIND...]" list, as given to the tools' --simulate.
// Kinds 9 and 12 cannot be simulated together (see NeedsFirmwareOverride).
struct sSimulatedKinds {
  std::vector<int> Kinds;
  // Empty when the whole text was taken; otherwise why not, naming the
  // item at fault.
  std::string Error;
};
sSimulatedKinds ParseSimulatedKinds(std::string_view text);

// Takes the value of a tool's --simulate option: its kinds are appended to
// kinds; false, with error naming the option and the fault, when the value
// is not a kind list.
bool AppendSimulatedKinds(std::string_view value, std::vector<int>& kinds, std::string& error);

}  // namespace Emulator::Usb
