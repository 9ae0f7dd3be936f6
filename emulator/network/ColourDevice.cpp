/*
 * Emulates a colour camera. Execute parses colour commands into mSettings and reports each one as
 * a text event. EncodeFrame renders the scene's markers as coloured discs at the output size, then
 * passes that RGB frame to mEncoder with settings derived from mSettings, timing the whole step.
 * The output size follows a resolution table only when the device was built with resolutions;
 * otherwise it is the sensor size. mRGB is reused from frame to frame.
 */
#include "ColourDevice.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

namespace {

// Minimum command lengths: the payload starts at kColourValuesOffset and holds 4-byte fields.
// These are 12 floats for the matrix, 1 for gamma, 6 for enhancement, 4 for prescale, and for
// compression an integer followed by two floats.
constexpr size_t kMatrixBytes = kColourValuesOffset + 12 * 4;
constexpr size_t kGammaBytes = kColourValuesOffset + 4;
constexpr size_t kCompressionBytes = kColourValuesOffset + 3 * 4;
constexpr size_t kEnhancementBytes = kColourValuesOffset + 6 * 4;
constexpr size_t kPrescaleBytes = kColourValuesOffset + 4 * 4;

// Quality 1 maps to rate factor 15 and quality 0 to 40.
constexpr int kBestRateFactor = 15;
constexpr int kWorstRateFactor = 40;
constexpr int64_t kFullRateBitsPerSecond = 20000000;

// The little-endian bits are copied into a float with memcpy rather than read through a cast
// pointer.
float FloatAt(const uint8_t* p) {
  const uint32_t bits = GetLE32(p);
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Nine significant digits are enough for a float to print back to the same value.
std::string Text(float value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
  return text;
}

// When data is short, out is left unchanged. Each caller's needed length covers all N values.
template <size_t N>
bool ReadValues(const uint8_t* data, size_t length, size_t needed, std::array<float, N>& out) {
  if (length < needed) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    out[i] = FloatAt(data + kColourValuesOffset + 4 * i);
  }
  return true;
}

// Each value is preceded by a space so the result can follow a label directly, as in "gamma 2.2".
template <size_t N>
std::string Join(const std::array<float, N>& values) {
  std::string line;
  for (float value : values) {
    line += " " + Text(value);
  }
  return line;
}

}  // namespace

// The frame is filled with the background before the size checks, so a zero sensor size still
// yields a plain background frame.
void RenderColourPicture(const cScene& scene, int sensorWidth, int sensorHeight, uint32_t frame,
                         int width, int height, std::vector<uint8_t>& rgb) {
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  rgb.resize(bytes);
  for (size_t i = 0; i < bytes; i += 3) {
    std::memcpy(rgb.data() + i, kColourBackground.data(), 3);
  }
  if (width <= 0 || height <= 0 || sensorWidth <= 0 || sensorHeight <= 0) {
    return;
  }
  const double sx = static_cast<double>(width) / sensorWidth;
  const double sy = static_cast<double>(height) / sensorHeight;
  const double growth = kColourDiscGrowth * std::min(sensorWidth, sensorHeight);
  const std::vector<sMarker> markers = scene.Markers(frame);
  for (size_t k = 0; k < markers.size(); ++k) {
    sMarker marker = markers[k];
    marker.Radius += growth;
    // Disc colours cycle by marker index.
    const std::array<uint8_t, 3>& disc = kColourDiscs[k % kColourDiscs.size()];
    // The marker in sensor pixels; each output pixel looks at the sensor
    // point it covers.
    const double reach = marker.Radius + 1.0;
    const int x0 = std::max(0, static_cast<int>(std::floor((marker.X - reach) * sx)));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil((marker.X + reach) * sx)));
    const int y0 = std::max(0, static_cast<int>(std::floor((marker.Y - reach) * sy)));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil((marker.Y + reach) * sy)));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        // An output pixel centre is mapped back to sensor coordinates. With sx = 0.5, x = 10 maps
        // to 10.5 / 0.5 − 0.5 = 20.5.
        const double dx = (x + 0.5) / sx - 0.5 - marker.X;
        const double dy = (y + 0.5) / sy - 0.5 - marker.Y;
        const uint8_t level = cScene::Profile(marker, std::sqrt(dx * dx + dy * dy));
        if (level == 0 || marker.Peak == 0) {
          continue;
        }
        // The pixel blends from background toward the disc colour by level / peak; for level 128
        // of 255, each channel moves about halfway. The blend starts from the background, not from
        // the current pixel, so a later marker overwrites an earlier one.
        const double share = std::min(1.0, static_cast<double>(level) / marker.Peak);
        uint8_t* pixel =
            rgb.data() +
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        for (int c = 0; c < 3; ++c) {
          pixel[c] = static_cast<uint8_t>(
              std::lround(kColourBackground[c] + share * (disc[c] - kColourBackground[c])));
        }
      }
    }
  }
}

cColourDevice::cColourDevice(int sensorWidth, int sensorHeight, bool resolutions)
    : mSensorWidth(sensorWidth), mSensorHeight(sensorHeight), mResolutions(resolutions) {}

sVideoSettings cColourDevice::EncoderSettings(const sColourSettings& colour, int width,
                                              int height) {
  sVideoSettings settings;
  settings.Width = width;
  settings.Height = height;
  const float quality = std::isfinite(colour.CompressionQuality)
                            ? std::clamp(colour.CompressionQuality, 0.0f, 1.0f)
                            : 0.0f;
  settings.ConstantRateFactor = static_cast<int>(
      std::lround(kWorstRateFactor - quality * (kWorstRateFactor - kBestRateFactor)));
  const float rate =
      std::isfinite(colour.CompressionRate) ? std::clamp(colour.CompressionRate, 0.0f, 1.0f) : 0;
  if (colour.CompressionMode != 0 && rate > 0) {
    settings.MaximumBitRate = static_cast<int64_t>(rate * kFullRateBitsPerSecond);
  }
  return settings;
}

void cColourDevice::OutputSize(int& width, int& height) const {
  if (!mResolutions) {
    width = mSensorWidth;
    height = mSensorHeight;
    return;
  }
  // Execute only ever stores a resolution inside the table's range.
  width = kColourResolutions[mSettings.Resolution][0];
  height = kColourResolutions[mSettings.Resolution][1];
}

bool cColourDevice::Execute(uint16_t type, int32_t code, const uint8_t* data, size_t length,
                            const std::string& serial, const EventSink& event) {
  const std::string prefix = "colour " + serial + " ";
  auto shortCommand = [&](const char* what) {
    event("colour-error " + serial + " " + what + " short " + std::to_string(length));
  };
  // Returns true for every type handled here, even when the payload is short, and false for other
  // types.
  switch (type) {
    case kCommandColourMatrix:
      // The values are read straight into mSettings; a short command leaves the previous ones in
      // place.
      if (!ReadValues(data, length, kMatrixBytes, mSettings.Matrix)) {
        shortCommand("matrix");
      } else {
        event(prefix + "matrix" + Join(mSettings.Matrix));
      }
      return true;
    case kCommandColourGamma: {
      std::array<float, 1> gamma{};
      if (!ReadValues(data, length, kGammaBytes, gamma)) {
        shortCommand("gamma");
      } else {
        mSettings.Gamma = gamma[0];
        event(prefix + "gamma" + Join(gamma));
      }
      return true;
    }
    case kCommandColourCompression: {
      if (length < kCompressionBytes) {
        shortCommand("compression");
        return true;
      }
      // Quality and rate are stored as received; EncoderSettings clamps them later.
      mSettings.CompressionMode = static_cast<int32_t>(GetLE32(data + kColourValuesOffset));
      mSettings.CompressionQuality = FloatAt(data + kColourValuesOffset + 4);
      mSettings.CompressionRate = FloatAt(data + kColourValuesOffset + 8);
      event(prefix + "compression " + std::to_string(mSettings.CompressionMode) + " " +
            Text(mSettings.CompressionQuality) + " " + Text(mSettings.CompressionRate));
      return true;
    }
    case kCommandColourEnhancement:
      if (!ReadValues(data, length, kEnhancementBytes, mSettings.Enhancement)) {
        shortCommand("enhancement");
      } else {
        event(prefix + "enhancement" + Join(mSettings.Enhancement));
      }
      return true;
    case kCommandColourPrescale:
      if (!ReadValues(data, length, kPrescaleBytes, mSettings.Prescale)) {
        shortCommand("prescale");
      } else {
        event(prefix + "prescale" + Join(mSettings.Prescale));
      }
      return true;
    case kCommandColourResolution:
      // Without resolutions, this command is treated as unknown.
      if (!mResolutions) {
        return false;
      }
      // An out-of-range code is reported and the current resolution is kept.
      if (code < 0 || code >= kColourResolutionCount) {
        event("colour-error " + serial + " resolution " + std::to_string(code));
      } else {
        mSettings.Resolution = code;
        event(prefix + "resolution " + std::to_string(code) + " " +
              std::to_string(kColourResolutions[code][0]) + " " +
              std::to_string(kColourResolutions[code][1]));
      }
      return true;
    default:
      return false;
  }
}

bool cColourDevice::EncodeFrame(const cScene& scene, uint32_t counter, std::vector<uint8_t>& unit) {
  const auto start = std::chrono::steady_clock::now();
  int width = 0;
  int height = 0;
  OutputSize(width, height);
  RenderColourPicture(scene, mSensorWidth, mSensorHeight, counter, width, height, mRGB);
  const bool encoded =
      mEncoder.Encode(EncoderSettings(mSettings, width, height), mRGB.data(), unit);
  // The time covers both rendering and encoding, and is recorded even when encoding fails.
  mLastFrameSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return encoded;
}

}  // namespace DeviceEmulator
