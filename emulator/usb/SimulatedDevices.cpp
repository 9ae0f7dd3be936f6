#include "usb/SimulatedDevices.h"

#include <charconv>

#include "usb/BaseUsbDevice.h"
#include "usb/Rev5Device.h"
#include "usb/SyncHubDevice.h"

namespace Emulator::Usb {

namespace {

constexpr int kBaseCameraKind = 0;

// The oldest cameras and the sync hubs.
constexpr int kRev5Kind = 2;
constexpr int kRev6Kind = 3;
constexpr int kRev13Kind = 10;
constexpr int kRev24Kind = 19;

}  // namespace

bool CanSimulateUsbKind(int kind) {
  return kind == kBaseCameraKind || kind == kRev5Kind || kind == kRev6Kind || kind == kRev13Kind ||
         kind == kRev24Kind;
}

std::shared_ptr<CameraLibrary::cSimulatedUsbDevice> MakeSimulatedUsbDevice(int kind,
                                                                           uint32_t serial) {
  if (kind == kBaseCameraKind) {
    cBaseUsbDevice::sIdentity identity;
    identity.Serial = serial & 0xFFFFFF;  // the configuration record has 24 bits
    return std::make_shared<cBaseUsbDevice>(identity);
  }
  switch (kind) {
    case kRev5Kind:
      return std::make_shared<cRev5Device>(5, serial);
    case kRev6Kind:
      return std::make_shared<cRev5Device>(6, serial);
    case kRev13Kind:
      return std::make_shared<cSyncHubDevice>(13, serial);
    case kRev24Kind:
      return std::make_shared<cSyncHubDevice>(24, serial);
    default:
      return nullptr;
  }
}

sSimulatedKinds ParseSimulatedKinds(std::string_view text) {
  sSimulatedKinds result;
  if (text.empty()) {
    result.Error = "no device kind given";
    return result;
  }
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int kind = 0;
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), kind);
    // Digits only: no sign, no spaces.
    if (item.empty() || item[0] < '0' || item[0] > '9' || error != std::errc() ||
        end != item.data() + item.size()) {
      result.Kinds.clear();
      result.Error = "\"" + std::string(item) + "\" is not a device kind";
      return result;
    }
    if (!CanSimulateUsbKind(kind)) {
      result.Kinds.clear();
      result.Error = "device kind " + std::string(item) + " cannot be simulated";
      return result;
    }
    result.Kinds.push_back(kind);
    if (comma == std::string_view::npos) {
      return result;
    }
    start = comma + 1;
  }
}

bool AppendSimulatedKinds(std::string_view value, std::vector<int>& kinds, std::string& error) {
  const sSimulatedKinds parsed = ParseSimulatedKinds(value);
  if (!parsed.Error.empty()) {
    error = "--simulate: " + parsed.Error;
    return false;
  }
  kinds.insert(kinds.end(), parsed.Kinds.begin(), parsed.Kinds.end());
  return true;
}

}  // namespace Emulator::Usb
