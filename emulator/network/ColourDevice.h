#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Scene.h"
#include "VideoEncoder.h"

namespace DeviceEmulator {

// Commands of the colour video cameras (revisions 36 and 37); the values
// follow from byte 4 as little-endian f32 unless said otherwise.
constexpr uint16_t kCommandColourMatrix = 70;       // 52 bytes: 12 values
constexpr uint16_t kCommandColourGamma = 71;        // 8 bytes: 1 value
constexpr uint16_t kCommandColourCompression = 72;  // 16 bytes: i32 mode, quality, rate
constexpr uint16_t kCommandColourEnhancement = 73;  // 28 bytes: 6 values
constexpr uint16_t kCommandColourPrescale = 76;     // 20 bytes: 4 values
constexpr uint16_t kCommandColourResolution = 77;   // i32 index in the Code (revision 37)
constexpr size_t kColourValuesOffset = 4;
// The compressed video frame (common header, then one H.264 access unit).
constexpr uint16_t kFrameVideo = 0x1007;

// The output resolutions of revision 37, by index.
constexpr int kColourResolutionCount = 4;
constexpr int kColourResolutions[kColourResolutionCount][2] = {
    {1920, 1080}, {1280, 720}, {960, 540}, {512, 272}};

// The colours of the scene as the colour cameras see it: the markers of
// cScene as discs of their own colours on a coloured background.
constexpr std::array<uint8_t, 3> kColourBackground = {40, 90, 160};
constexpr std::array<std::array<uint8_t, 3>, 5> kColourDiscs = {
    {{250, 210, 40}, {230, 50, 40}, {60, 210, 90}, {240, 240, 240}, {200, 60, 200}}};

// The markers' discs are this share of the sensor's smaller side larger in
// radius than the markers, so that they stay plain to see at every output
// size (the scene's layout leaves room for it).
constexpr double kColourDiscGrowth = 0.04;

// Draws frame of the scene in colour into rgb (width x height, 3 bytes a
// pixel, rows packed), the sensor of sensorWidth x sensorHeight scaled to
// that size. Marker k has disc colour k modulo the disc colours; its rim
// blends into the background as the scene's profile falls.
void RenderColourPicture(const cScene& scene, int sensorWidth, int sensorHeight, uint32_t frame,
                         int width, int height, std::vector<uint8_t>& rgb);

// The colour settings as the host sent them.
struct sColourSettings {
  std::array<float, 12> Matrix{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  float Gamma = 1.0f;
  std::array<float, 4> Prescale{1, 1, 1, 1};
  int32_t CompressionMode = 1;
  float CompressionQuality = 0.2f;
  float CompressionRate = 0.3f;
  std::array<float, 6> Enhancement{};
  int32_t Resolution = 0;
};

// The colour part of a colour video camera: keeps the colour settings,
// logs each as an event line, and encodes the scene as H.264 at the output
// size, its quality and bit rate from the compression settings.
class cColourDevice {
 public:
  using EventSink = std::function<void(const std::string& line)>;

  // resolutions: the device has revision 37's choice of output sizes;
  // otherwise it sends its whole sensor.
  cColourDevice(int sensorWidth, int sensorHeight, bool resolutions);

  // Carries out a colour command; false for a type that is not one.
  bool Execute(uint16_t type, int32_t code, const uint8_t* data, size_t length,
               const std::string& serial, const EventSink& event);
  // The access unit of the scene's frame counter.
  bool EncodeFrame(const cScene& scene, uint32_t counter, std::vector<uint8_t>& unit);
  // The size the video has now.
  void OutputSize(int& width, int& height) const;
  // How long the last frame took to draw and encode.
  double LastFrameSeconds() const { return mLastFrameSeconds; }
  // Power-up settings.
  void Reset() { mSettings = sColourSettings{}; }
  const sColourSettings& Settings() const { return mSettings; }

  // What the compression settings make of the encoder's settings: quality
  // 0 to 1 to a rate factor of 40 down to 15; a rate above 0 caps the bit
  // rate at rate x 20 Mbit/s (compression mode 0 leaves it uncapped).
  static sVideoSettings EncoderSettings(const sColourSettings& colour, int width, int height);

 private:
  const int mSensorWidth;
  const int mSensorHeight;
  const bool mResolutions;
  sColourSettings mSettings;
  cVideoEncoder mEncoder;
  std::vector<uint8_t> mRGB;
  double mLastFrameSeconds = 0;
};

}  // namespace DeviceEmulator
