#pragma once

namespace CameraLibrary {

class Bitmap;
class Camera;
class Frame;
class HealthMonitor;

// Draws one received frame of a camera into a bitmap: the camera image (or
// the decoded video picture), the raw segments, the objects as discs with
// optional index labels, the status overlay when the camera's text overlay
// is on, and the overlays of the camera's modules. A compressed picture kept
// for later is decoded here, once per frame content.
void DrawFrame(Frame& frame, Camera& camera, Bitmap& bitmap);

// Draws the texts of the camera's active health conditions upwards from
// the bottom left (the status overlay's first part).
void DrawHealth(HealthMonitor& health, Bitmap& bitmap);

// The name the overlay shows for a video mode.
const char* VideoModeName(int mode, char* buffer, int capacity);

}  // namespace CameraLibrary
