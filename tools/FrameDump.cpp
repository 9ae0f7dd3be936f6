// Writes frames of one camera: every frame as a JSON line in frames.jsonl
// (frame ID, time, mode, window, objects with position, area and bounds,
// segments in segment mode, the picture's file name), and in image modes
// its picture as a numbered PNG: 8-bit grayscale for grayscale, precision
// and MJPEG frames (MJPEG decoded by the camera), RGB for the video of
// colour cameras (decoded by the camera through an FFmpeg module, as the
// viewer does). With --simulate the library runs on simulated USB devices;
// with --replay on a capture made by camera-capture, whose devices' datagrams
// are replayed through the cameras' own decoding.
//
//   frame-dump [--serial TEXT] [--mode MODE] [--count N] [--output DIR]
//              [--wait SECONDS] [--simulate KIND[,KIND...]]
//              [--replay FILE [--as-fast-as-possible]]
//
// Exit status 0 when every frame was written; 1 when no camera was found,
// the camera does not support the mode, no frames came, or the output could
// not be written; 2 for a bad command line.

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FrameDumpOptions.h"
#include "PngFile.h"
#include "ToolSupport.h"
#include "UsbAccessCheck.h"
#include "VideoModeArgument.h"
#include "cameralibrary/CameraLibrary.h"

namespace {

using CameraLibrary::Camera;
using CameraLibrary::Frame;

constexpr const char* kProgram = "frame-dump";
constexpr const char* kJsonFileName = "frames.jsonl";
// A camera that sends no frame of the mode for this long has failed.
constexpr double kNoFrameSeconds = 10.0;
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr int kModeSegments = 0;
constexpr int kModeVideo = 9;
constexpr int kModeSoftwareObjects = 10;
constexpr int kRGBABytes = 4;
constexpr int kRGBBytes = 3;
// How long a replayed camera may take to start once asked.
constexpr auto kStartLimit = std::chrono::seconds(5);

void Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

bool IsVideoMode(int mode) {
  return mode == kModeVideo || mode == kModeSoftwareObjects;
}

// A video decompressor attached to the camera while it lives; detached
// before it goes (RemoveModule waits for calls under way).
class cAttachedDecoder {
 public:
  explicit cAttachedDecoder(std::shared_ptr<Camera> camera) : mCamera(std::move(camera)) {
    mCamera->AddModule(&mModule);
  }
  ~cAttachedDecoder() { mCamera->RemoveModule(&mModule); }
  cAttachedDecoder(const cAttachedDecoder&) = delete;
  cAttachedDecoder& operator=(const cAttachedDecoder&) = delete;

 private:
  std::shared_ptr<Camera> mCamera;
  CameraLibrary::cModuleVideoDecompressorLibav mModule;
};

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// The frame's record, without the closing brace.
std::string FrameJson(const Frame& frame) {
  std::string line = "{\"frame\": " + std::to_string(frame.FrameID()) +
                     ", \"time\": " + Number(frame.TimeStamp()) +
                     ", \"mode\": " + std::to_string(frame.VideoMode()) +
                     ", \"window\": {\"left\": " + std::to_string(frame.Left()) +
                     ", \"top\": " + std::to_string(frame.Top()) +
                     ", \"right\": " + std::to_string(frame.Right()) +
                     ", \"bottom\": " + std::to_string(frame.Bottom()) + "}, \"objects\": [";
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const CameraLibrary::Object& object = frame.Object(static_cast<int>(i));
    line += std::string(i == 0 ? "" : ", ") + "{\"x\": " + Number(object.X()) +
            ", \"y\": " + Number(object.Y()) + ", \"area\": " + Number(object.Area()) +
            ", \"bounds\": {\"left\": " + std::to_string(object.Left()) +
            ", \"top\": " + std::to_string(object.Top()) +
            ", \"right\": " + std::to_string(object.Right()) +
            ", \"bottom\": " + std::to_string(object.Bottom()) + "}}";
  }
  line += "]";
  if (frame.VideoMode() == kModeSegments) {
    line += ", \"segments\": [";
    for (int i = 0; i < frame.SegmentCount(); ++i) {
      const CameraLibrary::Segment& segment = frame.Segment(i);
      line += std::string(i == 0 ? "" : ", ") + "{\"row\": " + std::to_string(segment.Row) +
              ", \"start\": " + std::to_string(segment.Start) +
              ", \"end\": " + std::to_string(segment.End()) + "}";
    }
    line += "]";
  }
  return line;
}

// Writes the frame's picture, if it has one, as the numbered PNG. Sets
// written to the file name, or leaves it empty when there is no picture.
// False when the file could not be written.
bool WritePicture(Frame& frame, Camera& camera, const std::filesystem::path& directory, int index,
                  std::vector<uint8_t>& rgba, std::string& written, std::string& error) {
  written.clear();
  const int width = frame.Width();
  const int height = frame.Height();
  if (width <= 0 || height <= 0) {
    return true;
  }
  char name[32];
  std::snprintf(name, sizeof(name), "frame-%06d.png", index);
  const std::string path = (directory / name).string();
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);

  if (IsVideoMode(frame.VideoMode())) {
    // Alpha stays 0 unless the decoder wrote a picture.
    rgba.assign(pixels * kRGBABytes, 0);
    const int32_t length = static_cast<int32_t>(rgba.size());
    if (!camera.DecompressVideo(frame, rgba.data(), width, height, length)) {
      return true;
    }
    frame.SetDecompressed(true);
    bool pictured = false;
    std::vector<uint8_t> rgb(pixels * kRGBBytes);
    for (size_t i = 0; i < pixels; ++i) {
      pictured = pictured || rgba[i * kRGBABytes + 3] != 0;
      for (int c = 0; c < kRGBBytes; ++c) {
        rgb[i * kRGBBytes + c] = rgba[i * kRGBABytes + c];
      }
    }
    if (!pictured) {
      return true;
    }
    if (!Tools::WritePng(path, width, height, kRGBBytes, rgb.data(), width * kRGBBytes, error)) {
      return false;
    }
    written = name;
    return true;
  }

  const uint8_t* image = frame.ImageData(camera);
  if (image == nullptr || static_cast<size_t>(frame.ImageSize()) != pixels) {
    return true;  // a mode without a picture
  }
  if (!Tools::WritePng(path, width, height, 1, image, width, error)) {
    return false;
  }
  written = name;
  return true;
}

// Takes frames until count are written; the exit status.
// replay: the replay the frames come from; null for live devices.
int Dump(Camera& camera, const Tools::sFrameDumpOptions& options,
         const std::filesystem::path& directory, std::ofstream& json,
         const CameraLibrary::cCaptureReplay* replay) {
  const bool progress = Tools::ProgressOnTerminal();
  std::vector<uint8_t> rgba;
  int written = 0;
  auto lastFrame = std::chrono::steady_clock::now();
  while (written < options.Count && !Tools::Interrupted()) {
    std::shared_ptr<Frame> frame = camera.GetNextFrame();
    if (!frame) {
      // A replay that has handed everything over ends the dump: the frames
      // it held are written.
      if (replay != nullptr && replay->Finished() && camera.GetNextFrame() == nullptr) {
        break;
      }
      const double silent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - lastFrame).count();
      if (silent > kNoFrameSeconds) {
        Fail("no frames in mode " + Tools::VideoModeArgumentName(options.Mode) + " from camera " +
             camera.Name() + " (serial " + camera.SerialText() + ") for " +
             Number(kNoFrameSeconds) + " s");
        return 1;
      }
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    // Frames of the previous mode may still come while the camera switches.
    // A replay without --mode takes the frames of every mode it holds.
    const bool modeWanted =
        frame->VideoMode() == options.Mode || (replay != nullptr && !options.ModeGiven);
    if (!modeWanted || frame->IsCorrupt()) {
      continue;
    }
    lastFrame = std::chrono::steady_clock::now();
    std::string picture;
    std::string error;
    if (!WritePicture(*frame, camera, directory, written + 1, rgba, picture, error)) {
      Fail(error);
      return 1;
    }
    std::string line = FrameJson(*frame);
    if (!picture.empty()) {
      line += ", \"image\": \"" + picture + "\"";
    }
    json << line << "}\n";
    json.flush();
    if (!json) {
      Fail("cannot write " + (directory / kJsonFileName).string());
      return 1;
    }
    ++written;
    if (progress) {
      std::fprintf(stderr, "\r%s: %d of %d frames", kProgram, written, options.Count);
    }
  }
  if (progress) {
    std::fprintf(stderr, "\n");
  }
  if (replay != nullptr && written < options.Count && !Tools::Interrupted()) {
    if (written == 0) {
      Fail("the capture " + options.ReplayFile + " holds no frames" +
           (options.ModeGiven ? " in mode " + Tools::VideoModeArgumentName(options.Mode) : ""));
      return 1;
    }
    return 0;  // the capture held fewer frames than asked for
  }
  if (written < options.Count) {
    Fail("interrupted after " + std::to_string(written) + " of " + std::to_string(options.Count) +
         " frames");
    return 1;
  }
  return 0;
}

int Run(const Tools::sFrameDumpOptions& options, CameraLibrary::CameraManager& manager,
        CameraLibrary::cCaptureReplay* replay) {
  Tools::WaitForCameras(manager, options.WaitSeconds, true, options.Serial);
  std::string notReady;
  std::shared_ptr<Camera> camera = Tools::ChooseCamera(manager, options.Serial, false, notReady);
  if (!camera) {
    if (!notReady.empty()) {
      Fail(notReady);
    } else {
      Fail("no camera" + (options.Serial.empty() ? "" : " with serial " + options.Serial) +
           " found within " + Number(options.WaitSeconds) + " s");
    }
    if (replay == nullptr) {
      for (const std::string& line :
           Tools::UnreachableDeviceLines(true, !options.SimulatedKinds.empty())) {
        Fail(line);
      }
    }
    return 1;
  }

  const std::filesystem::path directory(options.OutputDirectory);
  std::error_code fault;
  std::filesystem::create_directories(directory, fault);
  if (fault) {
    Fail("cannot make the output directory " + directory.string() + ": " + fault.message());
    return 1;
  }
  std::ofstream json(directory / kJsonFileName, std::ios::trunc);
  if (!json) {
    Fail("cannot write " + (directory / kJsonFileName).string());
    return 1;
  }

  std::unique_ptr<cAttachedDecoder> decoder;
  if (IsVideoMode(options.Mode) && camera->IsColorCamera()) {
    decoder = std::make_unique<cAttachedDecoder>(camera);
    camera->SetDecompressOnDemand(true);
  }
  std::string error;
  if (!Tools::StartCamera(*camera, options.Mode, error)) {
    Fail(error);
    return 1;
  }
  if (replay != nullptr) {
    // The camera drops frames until it has started: the replay waits for it.
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (!camera->IsStarted() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(kPollInterval);
    }
    replay->Play();
  }
  if (Tools::ProgressOnTerminal()) {
    std::fprintf(stderr, "%s: camera %s (serial %s), mode %s, into %s%s\n", kProgram,
                 camera->Name().c_str(), camera->SerialText().c_str(),
                 Tools::VideoModeArgumentName(options.Mode).c_str(), directory.c_str(),
                 replay != nullptr ? (", replaying " + options.ReplayFile).c_str() : "");
  }
  return Dump(*camera, options, directory, json, replay);
}

}  // namespace

int main(int argc, char** argv) {
  Tools::sFrameDumpOptions options;
  if (const std::optional<int> done = Tools::ReadOptions(
          argc, argv, options, Tools::ParseFrameDumpOptions, Tools::FrameDumpUsage)) {
    return *done;
  }
  Tools::CatchInterrupts();

  std::string error;
  if (!options.ReplayFile.empty()) {
    // The capture's devices are the only transport: nothing live is touched.
    std::string warning;
    std::unique_ptr<CameraLibrary::cCaptureReplay> replay = CameraLibrary::cCaptureReplay::Open(
        options.ReplayFile, options.AsFastAsPossible, error, warning);
    if (!replay) {
      Fail(error);
      return 1;
    }
    if (!warning.empty()) {
      Fail("warning: " + warning);
    }
    return Run(options, replay->Manager(), replay.get());
  }

  Tools::UseUsbDevices(options.SimulatedKinds);
  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  const int status = Run(options, manager, nullptr);
  manager.Shutdown();
  return status;
}
