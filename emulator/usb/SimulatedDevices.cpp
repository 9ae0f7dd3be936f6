#include "usb/SimulatedDevices.h"

#include <algorithm>
#include <charconv>

#include "usb/BaseUsbDevice.h"
#include "usb/Rev7FamilyDevice.h"

namespace Emulator::Usb {

namespace {

constexpr int kBaseCameraKind = 0;

// Kinds of the revision 7 family and their revisions. Kind 12 is a
// revision 15 unit: it shares revision 12's product, and a host takes it
// for revision 15 when the firmware override is in force.
struct sKindRevision {
  int Kind;
  int Revision;
};
constexpr sKindRevision kRev7FamilyKinds[] = {{4, 7},   {5, 8},   {9, 12},
                                              {11, 14}, {12, 15}, {20, 25}};

constexpr int kRevision12Kind = 9;
constexpr int kRevision15Kind = 12;

const cRev7FamilyDevice::sRevision* Rev7FamilyRevisionOf(int kind) {
  for (const sKindRevision& row : kRev7FamilyKinds) {
    if (row.Kind == kind) {
      return cRev7FamilyDevice::FindRevision(row.Revision);
    }
  }
  return nullptr;
}

}  // namespace

bool CanSimulateUsbKind(int kind) {
  return kind == kBaseCameraKind || Rev7FamilyRevisionOf(kind) != nullptr;
}

std::shared_ptr<CameraLibrary::cSimulatedUsbDevice> MakeSimulatedUsbDevice(int kind,
                                                                           uint32_t serial) {
  if (kind == kBaseCameraKind) {
    cBaseUsbDevice::sIdentity identity;
    identity.Serial = serial & 0xFFFFFF;  // the configuration record has 24 bits
    return std::make_shared<cBaseUsbDevice>(identity);
  }
  if (const cRev7FamilyDevice::sRevision* revision = Rev7FamilyRevisionOf(kind)) {
    const auto cameraID = static_cast<uint8_t>(serial % 250 + 1);
    return std::make_shared<cRev7FamilyDevice>(*revision, serial, cameraID);
  }
  return nullptr;
}

bool NeedsFirmwareOverride(const std::vector<int>& kinds) {
  return std::find(kinds.begin(), kinds.end(), kRevision15Kind) != kinds.end();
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
      const bool hasRevision12 = std::find(result.Kinds.begin(), result.Kinds.end(),
                                           kRevision12Kind) != result.Kinds.end();
      if (hasRevision12 && NeedsFirmwareOverride(result.Kinds)) {
        result.Kinds.clear();
        result.Error =
            "device kinds 9 and 12 share a product; kind 12 is kind 9 under the firmware "
            "override: simulate them in separate runs";
      }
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
