/*
 * Maps a device kind to a camera object through three tables that the families fill: rows that
 * give each kind's class number and constructor arguments, builders by class number, and unit
 * builders by kind. BuildCamera first looks for a unit builder, then treats kind 17 as the
 * application's, and otherwise goes from row to class to builder. Whatever camera results is
 * joined to the host, named, added to the registry, and only then given its input.
 */
#include "cameralibrary/devices/RevisionFactory.h"

#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraHost.h"
#include "cameralibrary/platform/Log.h"

namespace CameraLibrary {

namespace {

// Kinds whose objects are built by the application's listener.
constexpr int kKindApplicationDefined = 17;
// Kind 17's camera is asked of the application's listener under kind 22.
constexpr int kApplicationCameraKind = 22;
// From this kind on, the camera takes the input's announced variant.
constexpr int kFirstVariantKind = 26;
constexpr int kLastKind = 58;

// Expands a row's Count into the constructor argument list. A Count outside 1 to 3 keeps that
// Count but leaves every value 0. Example: Count 2 with Variant 5 gives (5, 1).
sRevisionArguments ArgumentsOf(const sKindRow& row) {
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

}  // namespace

void cRevisionFactory::AddKinds(std::span<const sKindRow> rows) {
  for (const sKindRow& row : rows) {
    // A later row for the same kind replaces the earlier one; Register and RegisterUnit replace in
    // the same way.
    mKinds[row.Kind] = row;
  }
}

// Only the kinds table is copied; the builders and unit builders of the copy start empty.
cRevisionFactory cRevisionFactory::KindsOnly() const {
  cRevisionFactory kinds;
  kinds.mKinds = mKinds;
  return kinds;
}

void cRevisionFactory::Register(int classNumber, Builder builder) {
  mBuilders[classNumber] = std::move(builder);
}

void cRevisionFactory::RegisterUnit(int kind, UnitBuilder builder) {
  mUnitBuilders[kind] = std::move(builder);
}

bool cRevisionFactory::Row(int kind, bool firmwareOverride, int& classNumber,
                           sRevisionArguments& arguments) const {
  // Arguments are reset first so that a false result leaves them empty; classNumber is then left
  // untouched.
  arguments = sRevisionArguments();
  const auto row = mKinds.find(kind);
  if (row == mKinds.end()) {
    return false;
  }
  // The override class is used only when the firmware override is on and the row names one; an
  // OverrideClass of 0 falls back to Class.
  classNumber = firmwareOverride && row->second.OverrideClass != 0 ? row->second.OverrideClass
                                                                   : row->second.Class;
  arguments = ArgumentsOf(row->second);
  return true;
}

std::shared_ptr<Camera> cRevisionFactory::BuildCamera(const DeviceKind& kind,
                                                      cCameraRegistry& registry,
                                                      cInputManager& inputManager,
                                                      cInputBase& input) const {
  // Kinds outside 0 to 58 build nothing, before any table is consulted.
  if (kind.Kind < 0 || kind.Kind > kLastKind) {
    return nullptr;
  }
  // A unit builder takes precedence over a row for the same kind and does its own registering and
  // attaching, so none of the steps below run for it.
  if (const auto unit = mUnitBuilders.find(kind.Kind); unit != mUnitBuilders.end()) {
    return unit->second(registry, inputManager, input);
  }
  std::shared_ptr<Camera> camera;
  if (kind.Kind == kKindApplicationDefined) {
    camera = registry.CreateApplicationCamera(kApplicationCameraKind);
  } else {
    int classNumber = 0;
    sRevisionArguments arguments;
    if (!Row(kind.Kind, registry.Host().FirmwareOverride(), classNumber, arguments)) {
      return nullptr;
    }
    const auto builder = mBuilders.find(classNumber);
    if (builder == mBuilders.end()) {
      return nullptr;
    }
    camera = builder->second(arguments);
  }
  if (!camera) {
    return nullptr;
  }
  cCameraDevice& device = DeviceOf(*camera);
  device.SetManager(&registry.Host());
  // Kinds 26 and above take the variant the input announced instead of the one the builder set.
  if (kind.Kind >= kFirstVariantKind) {
    camera->SetModelVariant(input.AnnouncedVariant());
  }
  camera->SetName(inputManager.Name());
  // Into the manager's set before the input is attached, so that a device
  // lost during its first commands is found there and retired.
  registry.AddCamera(camera);
  device.AttachInput(&input);
  LogMessage("found a device of kind %d at %s", kind.Kind, camera->Location().c_str());
  return camera;
}

}  // namespace CameraLibrary
