#pragma once

#include <string>
#include <vector>

namespace Viewer {

// The viewer program's command line.
struct sViewerOptions {
  bool Help = false;
  // Device kinds to simulate on the simulated USB driver; empty: real
  // devices.
  std::vector<int> SimulatedKinds;
};

// Reads the arguments after the program name. False with error set when an
// argument is not understood; --help sets Help and stops reading.
bool ParseViewerOptions(const std::vector<std::string>& arguments, sViewerOptions& options,
                        std::string& error);

std::string ViewerUsage(const std::string& program);

}  // namespace Viewer
