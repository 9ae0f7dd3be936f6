#pragma once

#include <functional>
#include <map>
#include <memory>

#include "cameralibrary/transport/Input.h"

namespace CameraLibrary {

class Camera;
class CameraManager;

// Arguments a revision class is constructed with: none, (1), a variant
// (n, 1), or for revision 60 (n, 0, 1).
struct sRevisionArguments {
  int Count = 0;
  int Values[3] = {0, 0, 0};
  bool operator==(const sRevisionArguments&) const = default;
};

// Class numbers of the revision classes; most are their hardware revision.
constexpr int kClassRev16Child = 1016;

// Turns each new device connection into the camera object of its device
// kind (0 to 58). The table of kinds is fixed; the classes register their
// builders as they exist, and a kind whose class has no builder builds
// nothing, exactly like a kind without a row: its input is offered again on
// the next scan.
class cRevisionFactory {
 public:
  using Builder = std::function<std::shared_ptr<Camera>(const sRevisionArguments&)>;

  // A factory with the builders of every revision class the library has.
  static cRevisionFactory BuiltIn();

  void Register(int classNumber, Builder builder);

  // The class number and constructor arguments of a kind's row; false when
  // the kind builds nothing itself (no row, the application's kind 17, the
  // composite kinds 13 and 14).
  static bool Row(int kind, bool firmwareOverride, int& classNumber, sRevisionArguments& arguments);

  // Builds the camera for the kind, names it after its transport, hands it to
  // the manager's set and attaches the input. None when nothing is built.
  std::shared_ptr<Camera> BuildCamera(const DeviceKind& kind, CameraManager& manager,
                                      cInputManager& inputManager, cInputBase& input) const;

 private:
  // Kinds 13 and 14: the parent, its children and the I/O sub-device on one
  // input; the parent is returned.
  std::shared_ptr<Camera> BuildMultiImagerUnit(bool threeImagers, CameraManager& manager,
                                               cInputManager& inputManager,
                                               cInputBase& input) const;

  std::map<int, Builder> mBuilders;
};

}  // namespace CameraLibrary
