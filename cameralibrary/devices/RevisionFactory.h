#pragma once

#include "cameralibrary/platform/Internal.h"

#include <functional>
#include <map>
#include <memory>
#include <span>

#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

class Camera;
class cCameraHost;

// Arguments a revision class is constructed with: none, (1), a variant
// (n, 1), or for revision 60 (n, 0, 1).
struct sRevisionArguments {
  int Count = 0;
  int Values[3] = {0, 0, 0};
  bool operator==(const sRevisionArguments&) const = default;
};

// One device kind of a family's table: the class that builds it and the
// class's constructor arguments. Count 0: none; 1: (1); 2: (Variant, 1);
// 3: (Variant, 0, 1). With a firmware override the kind is built by
// OverrideClass instead (0: none).
struct sKindRow {
  int Kind;
  int Class;
  int Count = 0;
  int Variant = 0;
  int OverrideClass = 0;
};

// Where the factory hands the cameras it builds: the manager that holds
// them.
class cCameraRegistry {
 public:
  // What the cameras are joined to (Camera::SetManager).
  virtual cCameraHost& Host() = 0;
  // Takes a newly built camera into the manager's set; called before the
  // camera's input is attached, so that a device lost during its first
  // commands is found there and retired.
  virtual void AddCamera(const std::shared_ptr<Camera>& camera) = 0;
  // A camera for a device kind the library does not build itself: the
  // application's listener makes it, or nothing.
  virtual std::shared_ptr<Camera> CreateApplicationCamera(int kind) = 0;

 protected:
  ~cCameraRegistry() = default;
};

// Turns each new device connection into the camera object of its device
// kind (0 to 58). The factory owns only a table: the device families add
// their kinds and register their classes' builders (RegisterUsbDevices,
// RegisterNetworkDevices), and the manager builds through it. A kind whose
// class has no builder builds nothing, exactly like a kind without a row:
// its input is offered again on the next scan.
class cRevisionFactory {
 public:
  using Builder = std::function<std::shared_ptr<Camera>(const sRevisionArguments&)>;
  // Builds a unit of several cameras on one input, hands each to the
  // registry and attaches them; returns the unit's first camera.
  using UnitBuilder = std::function<std::shared_ptr<Camera>(
      cCameraRegistry& registry, cInputManager& inputManager, cInputBase& input)>;

  // A builder of class T, which takes no constructor arguments.
  template <typename T>
  static Builder Plain() {
    return [](const sRevisionArguments&) -> std::shared_ptr<Camera> { return MakeCamera<T>(); };
  }

  // ---- what the families register
  void AddKinds(std::span<const sKindRow> rows);
  void Register(int classNumber, Builder builder);
  // A kind built as a unit of several cameras.
  void RegisterUnit(int kind, UnitBuilder builder);

  // A factory with this one's kinds and none of its builders: stand-in
  // classes can then be registered on the real table of kinds.
  cRevisionFactory KindsOnly() const;

  // The class number and constructor arguments of a kind's row; false when
  // the kind builds nothing itself (no row, the application's kind 17, a
  // unit's kind).
  bool Row(int kind, bool firmwareOverride, int& classNumber, sRevisionArguments& arguments) const;

  // Builds the camera for the kind, names it after its transport, hands it to
  // the registry and attaches the input. None when nothing is built.
  std::shared_ptr<Camera> BuildCamera(const DeviceKind& kind, cCameraRegistry& registry,
                                      cInputManager& inputManager, cInputBase& input) const;

 private:
  std::map<int, sKindRow> mKinds;
  std::map<int, Builder> mBuilders;
  std::map<int, UnitBuilder> mUnitBuilders;
};

}  // namespace CameraLibrary
