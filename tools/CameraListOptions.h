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
  // Statistics of the started cameras, every second (or once).
  bool Stats = false;
  bool Once = false;
  // The video mode the cameras are started in for the statistics.
  int Mode = 2;
  // Whether the mode was asked for: a camera without it is then an error,
  // while without --mode such a camera starts in segment mode.
  bool ModeGiven = false;
};

// Reads the arguments after the program name. False with error set when an
// argument is not understood; --help sets Help and stops reading.
bool ParseCameraListOptions(const std::vector<std::string>& arguments, sCameraListOptions& options,
                            std::string& error);

// The usage text, for the program named program.
std::string CameraListUsage(const std::string& program);

}  // namespace Tools
