#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CameraLibrary {
class Camera;
class CameraManager;
class cUsbDriver;
}  // namespace CameraLibrary

namespace Tools {

// Looks for cameras for up to seconds, telling of the search on standard
// error when it is a terminal. Returns early once a camera is initialised
// when untilFirst is set (and, with serial not empty, one with that serial).
void WaitForCameras(CameraLibrary::CameraManager& manager, double seconds, bool untilFirst,
                    const std::string& serial);

// Why no device could be reached: a line for each USB device of ours that
// may not be opened (driver may be null), and one when no network adapter
// could carry discovery (no simulation).
std::vector<std::string> UnreachableDeviceLines(CameraLibrary::cUsbDriver* driver, bool simulated);

// A line naming a camera that was found but is not ready.
std::string NotReadyLine(const CameraLibrary::Camera& camera);

// Selects the video mode and starts the camera streaming. False, with error
// naming the camera, when the camera does not support mode.
bool StartCamera(CameraLibrary::Camera& camera, int mode, std::string& error);

// Whether standard error is a terminal (progress is shown there only).
bool ProgressOnTerminal();

}  // namespace Tools
