#pragma once

#include <string>
#include <vector>

namespace Tools {

// camera-list's command line.
struct sCameraListOptions {
  double WaitSeconds = 5.0;
  bool Json = false;
  bool Help = false;
  // Device kinds to simulate on the simulated USB driver; empty: real
  // devices.
  std::vector<int> SimulatedKinds;
};

// Reads the arguments after the program name. False with error set when an
// argument is not understood; --help sets Help and stops reading.
bool ParseCameraListOptions(const std::vector<std::string>& arguments, sCameraListOptions& options,
                            std::string& error);

// The usage text, for the program named program.
std::string CameraListUsage(const std::string& program);

}  // namespace Tools
