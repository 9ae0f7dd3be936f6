#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CameraLibrary {
class Camera;
class CameraManager;
}  // namespace CameraLibrary

namespace Tools {

// Looks for cameras for up to seconds, telling of the search on standard
// error when it is a terminal. Returns early once a camera is initialised
// when untilFirst is set (and, with serial not empty, one with that serial).
void WaitForCameras(CameraLibrary::CameraManager& manager, double seconds, bool untilFirst,
                    const std::string& serial);

// Why no device could be reached: a line for each USB device of ours that
// may not be opened (when usb is set), and one when no network adapter
// could carry discovery (no simulation).
std::vector<std::string> UnreachableDeviceLines(bool usb, bool simulated);

// A line naming a camera that was found but is not ready.
std::string NotReadyLine(const CameraLibrary::Camera& camera);

// The camera a tool works with: the first initialised one with the serial
// text (any serial when empty), among network cameras only when
// networkOnly is set. When there is none, notReady names a matching camera
// that is not ready, if any.
std::shared_ptr<CameraLibrary::Camera> ChooseCamera(CameraLibrary::CameraManager& manager,
                                                    const std::string& serial, bool networkOnly,
                                                    std::string& notReady);

// Selects the video mode and starts the camera streaming. False, with error
// naming the camera, when the camera does not support mode.
bool StartCamera(CameraLibrary::Camera& camera, int mode, std::string& error);

// Makes the library reach USB devices through simulated devices of these
// kinds; with none it uses libusb, its default. Call it before the camera
// manager is first used.
void UseUsbDevices(const std::vector<int>& simulatedKinds);

// Whether standard error is a terminal (progress is shown there only).
bool ProgressOnTerminal();

// Makes SIGINT and SIGTERM set the flag Interrupted() reads: the tool ends
// its work and shuts the cameras down cleanly.
void CatchInterrupts();
bool Interrupted();

// Reads a tool's options with parse. On a fault it prints the fault and the
// usage on standard error and gives exit code 2; on --help it prints the
// usage on standard output and gives 0; otherwise it gives nothing and the
// tool goes on.
template <typename Options>
std::optional<int> ReadOptions(int argc, char** argv, Options& options,
                               bool (*parse)(const std::vector<std::string>&, Options&,
                                             std::string&),
                               std::string (*usage)(const std::string&)) {
  std::string error;
  if (!parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), usage(argv[0]).c_str());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", usage(argv[0]).c_str());
    return 0;
  }
  return std::nullopt;
}

}  // namespace Tools
