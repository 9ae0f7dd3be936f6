#pragma once

#include <string>
#include <vector>

namespace Tools {

// camera-capture's command line.
struct sCameraCaptureOptions {
  // The camera's serial text; empty: the first camera initialised.
  std::string Serial;
  // How long to record once the camera streams, or how many frames; the
  // frame count rules when given.
  double Seconds = 10.0;
  int Frames = 0;
  int Mode = 2;  // objects
  std::string Output = "capture.pcap";
  // How long to look for the camera.
  double WaitSeconds = 10.0;
  bool Help = false;
  // A USB camera instead of a network one: every USB device's transfers are
  // recorded. Simulated USB devices of these kinds instead of real ones
  // (implies Usb).
  bool Usb = false;
  std::vector<int> SimulatedKinds;
};

// Reads the arguments after the program name. False with error set when an
// argument is not understood; --help sets Help and stops reading.
bool ParseCameraCaptureOptions(const std::vector<std::string>& arguments,
                               sCameraCaptureOptions& options, std::string& error);

// The usage text, for the program named program.
std::string CameraCaptureUsage(const std::string& program);

}  // namespace Tools
