#pragma once

#include <string>
#include <vector>

namespace Tools {

// frame-dump's command line.
struct sFrameDumpOptions {
  // The camera's serial text; empty: the first camera initialised.
  std::string Serial;
  int Mode = 2;  // objects
  // --mode was given (a replay without it takes frames of every mode).
  bool ModeGiven = false;
  int Count = 10;
  std::string OutputDirectory = "frames";
  double WaitSeconds = 10.0;
  bool Help = false;
  // Device kinds to simulate on the simulated USB driver; empty: real
  // devices.
  std::vector<int> SimulatedKinds;
  // A capture to replay instead of live devices; empty: live.
  std::string ReplayFile;
  // The replay hands the recorded datagrams over without their pauses.
  bool AsFastAsPossible = false;
};

// Reads the arguments after the program name. False with error set when an
// argument is not understood; --help sets Help and stops reading.
bool ParseFrameDumpOptions(const std::vector<std::string>& arguments, sFrameDumpOptions& options,
                           std::string& error);

// The usage text, for the program named program.
std::string FrameDumpUsage(const std::string& program);

}  // namespace Tools
