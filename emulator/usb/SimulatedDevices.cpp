/*
 * Maps the transport's device kind codes to the model classes that simulate them, and parses the
 * kind lists the tools take. A fixed table pairs each kind with a family and the revision it
 * plays. ModelOf looks a kind up there, and both CanSimulateUsbKind and MakeSimulatedUsbDevice
 * build on that lookup, the latter choosing the class by family. ParseSimulatedKinds accepts only
 * kinds the table has and refuses lists holding both kind 9 and kind 12, which
 * NeedsFirmwareOverride detects by kind 12 alone.
 */
#include "usb/SimulatedDevices.h"

#include <algorithm>
#include <charconv>

#include "usb/BaseUsbDevice.h"
#include "usb/Rev16Device.h"
#include "usb/Rev21FamilyDevice.h"
#include "usb/Rev5Device.h"
#include "usb/Rev7FamilyDevice.h"
#include "usb/Rev9FamilyDevice.h"
#include "usb/SyncHubDevice.h"

#include "cameralibrary/transport/usb/SimulatedUsbDriver.h"

namespace Emulator::Usb {

namespace {

// Kind 9 plays revision 12 in the table below; a list holding it together with kind 12 is refused
// by ParseSimulatedKinds.
constexpr int kRevision12Kind = 9;
constexpr int kRevision15Kind = 12;

// The device kinds with a model: the family and the revision it plays.
// Kind 12 is a revision 15 unit: it shares revision 12's product, and a host
// takes it for revision 15 when the firmware override is in force.
enum class eFamily { Base, Rev5, Rev7, Rev9, SyncHub, MultiImager, Rev21 };
// One table row: a kind code, the family class that models it and the revision passed to that
// class.
struct sKindModel {
  int Kind;
  eFamily Family;
  int Revision;
};
// Each kind appears in one row only; kinds not listed, such as 1 or 7, have no model and ModelOf
// returns null for them.
constexpr sKindModel kModels[] = {
    {0, eFamily::Base, 0},
    {2, eFamily::Rev5, 5},
    {3, eFamily::Rev5, 6},
    {4, eFamily::Rev7, 7},
    {5, eFamily::Rev7, 8},
    {9, eFamily::Rev7, 12},
    {11, eFamily::Rev7, 14},
    {12, eFamily::Rev7, 15},
    {20, eFamily::Rev7, 25},
    {6, eFamily::Rev9, 9},
    {15, eFamily::Rev9, 18},
    {30, eFamily::Rev9, 35},
    {10, eFamily::SyncHub, 13},
    {19, eFamily::SyncHub, 24},
    // The multi-imager units: revision 16 (three imagers), 17 (two).
    {13, eFamily::MultiImager, 16},
    {14, eFamily::MultiImager, 17},
    // The revision 21 family.
    {16, eFamily::Rev21, 21},
    {22, eFamily::Rev21, 27},
};

// Linear search of the table; the pointer returned refers to static storage and stays valid for
// the whole run.
const sKindModel* ModelOf(int kind) {
  for (const sKindModel& model : kModels) {
    if (model.Kind == kind) {
      return &model;
    }
  }
  return nullptr;
}

}  // namespace

bool CanSimulateUsbKind(int kind) {
  return ModelOf(kind) != nullptr;
}

std::shared_ptr<CameraLibrary::cSimulatedUsbDevice> MakeSimulatedUsbDevice(int kind,
                                                                           uint32_t serial) {
  const sKindModel* model = ModelOf(kind);
  if (model == nullptr) {
    return nullptr;
  }
  switch (model->Family) {
    case eFamily::Base: {
      cBaseUsbDevice::sIdentity identity;
      identity.Serial = serial & 0xFFFFFF;  // the configuration record has 24 bits
      return std::make_shared<cBaseUsbDevice>(identity);
    }
    case eFamily::Rev7: {
      // The camera ID stays in 1 to 250: serial 1 gives 2, serial 249 gives 250, serial 250 gives
      // 1.
      const auto cameraID = static_cast<uint8_t>(serial % 250 + 1);
      return std::make_shared<cRev7FamilyDevice>(*cRev7FamilyDevice::FindRevision(model->Revision),
                                                 serial, cameraID);
    }
    case eFamily::Rev9:
      return std::make_shared<cRev9FamilyDevice>(model->Revision, serial);
    case eFamily::Rev5:
      return std::make_shared<cRev5Device>(model->Revision, serial);
    case eFamily::SyncHub:
      return std::make_shared<cSyncHubDevice>(model->Revision, serial);
    case eFamily::MultiImager:
      // True only for revision 16, so kind 14 (revision 17) gets false.
      return std::make_shared<cRev16Device>(model->Revision == 16, serial);
    case eFamily::Rev21:
      return std::make_shared<cRev21FamilyDevice>(model->Revision, serial,
                                                  static_cast<uint8_t>(serial % 250 + 1));
  }
  // Every family above returns; this covers an enum value outside the listed ones.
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
    // Each pass takes the text from start to the next comma, or to the end on the last item;
    // "4,,5" yields an empty middle item and "4," an empty last one, both refused below.
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int kind = 0;
    // from_chars for int accepts a leading minus, hence the first-character digit check; a value
    // past int's range returns an error code and is refused too.
    const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), kind);
    // Digits only: no sign, no spaces.
    if (item.empty() || item[0] < '0' || item[0] > '9' || error != std::errc() ||
        end != item.data() + item.size()) {
      // Every bad item empties Kinds, so a caller gets either the whole list or none of it.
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
      // The 9-and-12 check runs once, after the last item; duplicates such as "4,4" are kept as
      // given.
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

// On failure kinds is left as it was; only a fully parsed list is appended.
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
