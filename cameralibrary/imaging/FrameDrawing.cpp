/*
 * Renders one camera frame into a Bitmap in layers, each painted over the previous one. DrawFrame
 * first decodes a compressed picture when the camera defers decoding. It then paints the
 * background chosen by video mode, the segments, the object discs, optional index labels, the text
 * status overlay and finally the camera's module overlays. Frame coordinates are shifted by the
 * frame's Left and Top so that the window's corner lands at the bitmap's origin, and object discs
 * are also scaled when bitmap and frame sizes differ. Every layer relies on the bitmap's own
 * clipping rather than checking bounds itself.
 */
#include "cameralibrary/imaging/FrameDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cameralibrary/camera/Camera.h"
#include "cameralibrary/camera/HealthMonitor.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/imaging/Bitmap.h"
#include "cameralibrary/platform/SafeConvert.h"

namespace CameraLibrary {

namespace {

constexpr int kWhite = 0xFFFFFF;
constexpr int kInfoColour = 0xFFBEBE;
constexpr int kWarningColour = 0xFF8C8C;

// Window widths from this one on use the large font for the camera name.
constexpr int kWideWindow = 640;

// Overlay layout.
constexpr int kModeX = 5;
constexpr int kModeY = 5;
constexpr int kLeftColumnX = 16;
constexpr int kLineHeight = 11;

// Where the lowest active health condition is drawn, and the line pitch
// upwards.
constexpr int kHealthTextLeft = 15;
constexpr int kHealthTextBottomOffset = 25;
constexpr int kHealthTextLinePitch = 11;
constexpr int kHealthTextColour = 0xFFFFFF;

int ToInt(float value) {
  return TruncateTo<int>(value);
}

// Modes 1, 3, 4 and 6 copy the frame's 8-bit image row by row. Modes 9 and 10 leave the bitmap as
// DrawFrame's decode step or the previous draw left it. Any other mode clears the bitmap to zero.
void DrawBackground(const Frame& frame, Bitmap& bitmap) {
  switch (frame.VideoMode()) {
    case 1:
    case 3:
    case 4:
    case 6: {
      const int width = frame.Width();
      const int height = frame.Height();
      const uint8_t* image = frame.Image();
      // The 64-bit product keeps a large width * height from overflowing int. A size mismatch,
      // e.g. 640 x 480 with 300000 bytes, clears the bitmap instead of reading past the image.
      if (width > 0 && height > 0 && image != nullptr &&
          static_cast<int64_t>(width) * height == frame.ImageSize()) {
        for (int row = 0; row < height; ++row) {
          // Row offsets are also taken in 64 bits; the span 0..width-1 is clipped by the bitmap
          // when the bitmap is narrower than the frame.
          bitmap.DrawGrayRow(0, row, width - 1, image + static_cast<int64_t>(row) * width);
        }
      } else {
        bitmap.Clear(0);
      }
      break;
    }
    case 9:
    case 10:
      break;  // the decoded picture, or the previous contents
    default:
      bitmap.Clear(0);
      break;
  }
}

// Segments come in sensor coordinates and are moved into the window; DrawHLine orders and clips
// each span, so segments outside the bitmap are dropped.
void DrawSegments(const Frame& frame, int colour, Bitmap& bitmap) {
  const int left = frame.Left();
  const int top = frame.Top();
  for (int i = 0; i < frame.SegmentCount(); ++i) {
    const Segment& segment = frame.Segment(i);
    bitmap.DrawHLine(segment.Start - left, segment.Row - top, segment.End() - left, colour);
  }
}

void DrawObjects(const Frame& frame, int colour, Bitmap& bitmap) {
  const float left = static_cast<float>(frame.Left());
  const float top = static_cast<float>(frame.Top());
  const bool sameSize = bitmap.Width() == frame.Width() && bitmap.Height() == frame.Height();
  // Frame-to-bitmap scale factors; a 1280-wide frame in a 640-wide bitmap gives 0.5. A frame
  // dimension of 0 falls back to 1 instead of dividing by zero.
  const float sx = frame.Width() > 0 ? static_cast<float>(bitmap.Width()) / frame.Width() : 1.0f;
  const float sy = frame.Height() > 0 ? static_cast<float>(bitmap.Height()) / frame.Height() : 1.0f;
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const Object& object = frame.Object(static_cast<int>(i));
    if (sameSize) {
      bitmap.FillCircle(ToInt(object.X() - left), ToInt(object.Y() - top), ToInt(object.Radius()),
                        colour);
    } else {
      // One radius for both axes keeps the disc round; scaled by the mean of
      // the two factors and never below one pixel, so a marker stays visible.
      const int radius = std::max(1, ToInt(object.Radius() * std::sqrt(sx * sy)));
      // The centre is translated before it is scaled, so frame point (Left, Top) maps to bitmap
      // (0, 0). For example, with sx 0.5 and sy 0.25 the radius factor is about 0.354, so a radius
      // 10 becomes 3.
      bitmap.FillCircle(ToInt(sx * (object.X() - left)), ToInt(sy * (object.Y() - top)), radius,
                        colour);
    }
  }
}

// Each label is the object's index in decimal, moved left by 3 pixels per character (half of
// kFont6's advance of 6) and up by 3, so that it sits roughly centred on the object. Index 12 at x
// 100 starts at 94.
void DrawLabels(const Frame& frame, Bitmap& bitmap) {
  const float left = static_cast<float>(frame.Left());
  const float top = static_cast<float>(frame.Top());
  char text[16];
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const Object& object = frame.Object(static_cast<int>(i));
    // snprintf's return is the text length; any uint32_t index has at most 10 digits and fits the
    // 16-byte buffer.
    const int length = std::snprintf(text, sizeof(text), "%u", i);
    bitmap.DrawText6(ToInt(object.X() - left - 3.0f * static_cast<float>(length)),
                     ToInt(object.Y() - top - 3.0f), text, kWhite);
  }
}

}  // namespace

// The first condition ShowActive reports is drawn lowest, and y is captured by reference so that
// each later one moves 11 pixels up. In a 480-high bitmap the lines land at 455, 444, 433.
void DrawHealth(HealthMonitor& health, Bitmap& bitmap) {
  int y = bitmap.Height() - kHealthTextBottomOffset;
  health.ShowActive([&](const char* text) {
    bitmap.DrawText8(kHealthTextLeft, y, text, kHealthTextColour);
    y -= kHealthTextLinePitch;
  });
}

namespace {

void DrawStatus(const Frame& frame, Camera& camera, Bitmap& bitmap) {
  DrawHealth(camera.Health(), bitmap);

  char text[80];
  char mode[64];
  bitmap.DrawText10(kModeX, kModeY, VideoModeName(frame.VideoMode(), mode, sizeof(mode)), kWhite);

  std::snprintf(text, sizeof(text), "Data    %3.1fKB/s", camera.DataRate() / 1000.0);
  bitmap.DrawText8(kLeftColumnX, 23, text, kInfoColour);
  std::snprintf(text, sizeof(text), "Time    %.2fs", frame.TimeStamp());
  bitmap.DrawText8(kLeftColumnX, 34, text, kInfoColour);
  char frameLine[64];
  std::snprintf(frameLine, sizeof(frameLine), "FrameID %3u", frame.FrameID());
  bitmap.DrawText8(kLeftColumnX, 48, frameLine, kInfoColour);
  // Grayscale mode omits the object count, so the corrupt-frame warning moves up to the y of 59
  // that line would have used.
  const bool grayscale = frame.VideoMode() == 1;
  if (!grayscale) {
    std::snprintf(text, sizeof(text), "Objects %3u", frame.ObjectCount());
    bitmap.DrawText8(kLeftColumnX, 59, text, kInfoColour);
  }
  if (frame.IsCorrupt()) {
    bitmap.DrawText8(kLeftColumnX, grayscale ? 59 : 70, "Corrupt Frame", kWarningColour);
  }

  // The right column, aligned to the camera's window.
  const int windowWidth = camera.CurrentWindow().Width();
  // The right column is aligned to the camera's current window width, not to the bitmap's. An
  // 8-character name in a 640-wide window uses the 10-pixel font and starts at 640 - 80 - 5 = 555.
  const std::string name = camera.Name();
  const int nameLength = static_cast<int>(name.size());
  int y;
  if (windowWidth >= kWideWindow) {
    bitmap.DrawText10(windowWidth - 10 * nameLength - 5, 5, name.c_str(), kWhite);
    y = 23;
  } else {
    bitmap.DrawText8(windowWidth - 8 * nameLength - 5, 5, name.c_str(), kWhite);
    y = 19;
  }
  // Right-aligns a line with a 15-pixel margin, using kFont8's 8-pixel advance times the string
  // length.
  auto rightLine = [&](int lineY, const char* line) {
    const int length = static_cast<int>(std::strlen(line));
    bitmap.DrawText8(windowWidth - 8 * length - 15, lineY, line, kInfoColour);
  };
  // The optional lines push the later ones down: each present one moves y by kLineHeight, and the
  // last three lines sit 14, 25 and 36 pixels below the final y.
  if (camera.CustomBitstream()) {
    std::snprintf(text, sizeof(text), "%.1f%% Custom Bitstream",
                  camera.CustomBitstreamRatio() * 100.0);
    rightLine(y, text);
    y += kLineHeight;
  }
  rightLine(y, StateName(camera.State()));
  if (camera.HasCameraID()) {
    y += kLineHeight;
    std::snprintf(text, sizeof(text), "Camera ID %3d", camera.CameraID());
    rightLine(y, text);
  }
  std::snprintf(text, sizeof(text), "Exposure  %3d", camera.Exposure());
  rightLine(y + 14, text);
  std::snprintf(text, sizeof(text), "Threshold %3d", camera.Threshold());
  rightLine(y + 25, text);
  std::snprintf(text, sizeof(text), "Intensity %3d", camera.Intensity());
  rightLine(y + 36, text);
}

}  // namespace

// Known modes return a string literal. Any other mode, 3 included, is formatted into the caller's
// buffer, truncated to capacity, and that buffer is returned, so the result is valid only while
// the buffer lives.
const char* VideoModeName(int mode, char* buffer, int capacity) {
  switch (mode) {
    case 0:
      return "cSegment Mode";
    case 1:
      return "Grayscale Mode";
    case 2:
      return "Object Mode";
    case 4:
      return "Precision Mode";
    case 6:
      return "MJPEG Mode";
    case 9:
      return "Video Mode";
    case 10:
      return "SoftwareObjectMode";
    case 100:
      return "Unknown Mode";
    default:
      std::snprintf(buffer, static_cast<size_t>(capacity), "Unknown Mode (%d)", mode);
      return buffer;
  }
}

void DrawFrame(Frame& frame, Camera& camera, Bitmap& bitmap) {
  const int mode = frame.VideoMode();
  // With decompression on demand, a frame not yet decoded is decoded here and then marked, so
  // later draws of the same frame skip the work. Mode 6 passes only the frame, while modes 9 and
  // 10 decode straight into the bitmap's memory, which DrawBackground then leaves untouched.
  if (camera.DecompressOnDemand() && !frame.Decompressed()) {
    if (mode == 6) {
      camera.DecompressMJPEG(frame);
      frame.SetDecompressed(true);
    } else if (mode == 9 || mode == 10) {
      // The visible width and the row stride travel separately: the bitmap
      // may be narrower than its rows (a power-of-two texture).
      camera.DecompressVideo(frame, bitmap.Data(), bitmap.Width(), bitmap.Height(),
                             bitmap.Stride() * bitmap.Height());
      frame.SetDecompressed(true);
    }
  }

  DrawBackground(frame, bitmap);
  const int colour = camera.ObjectColour();
  // Mode 4 draws no segments, and only mode 2 draws the object discs.
  if (mode != 4) {
    DrawSegments(frame, colour, bitmap);
  }
  if (mode == 2) {
    DrawObjects(frame, colour, bitmap);
  }
  if (camera.ObjectLabels() && frame.ObjectCount() > 0) {
    DrawLabels(frame, bitmap);
  }
  if (camera.TextOverlay()) {
    DrawStatus(frame, camera, bitmap);
  }
  // Module overlays come last, so they lie on top of every other layer.
  camera.DrawModuleOverlays(frame, bitmap);
}

}  // namespace CameraLibrary
