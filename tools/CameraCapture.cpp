// Records a camera's traffic into a capture file. For a network camera:
// every datagram the host and the camera exchange, both ways, with its time,
// as IPv4/UDP packets in a pcap file that packet analysers open as they are
// and that frame-dump --replay plays back without the device. For a USB
// camera (--usb, or --simulate for simulated devices): every transfer of
// every USB device, both ways, with its time, in a pcap file of link type
// USB with the Linux usbmon header. Recording starts before the camera is
// brought up, so the capture holds the whole session.
//
//   camera-capture [--serial TEXT] [--seconds N | --frames N] [--mode MODE]
//                  [--output FILE] [--wait SECONDS]
//                  [--usb | --simulate KIND[,KIND...]]
//
// Exit status 0 when the capture was written; 1 when no camera was found,
// the camera does not support the mode, or the file could not be written;
// 2 for a bad command line.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CameraCaptureOptions.h"
#include "ToolSupport.h"
#include "VideoModeArgument.h"
#include "cameralibrary/CameraLibrary.h"

namespace {

using CameraLibrary::Camera;

constexpr const char* kProgram = "camera-capture";
constexpr auto kPollInterval = std::chrono::milliseconds(2);
constexpr double kProgressIntervalSeconds = 0.25;

void Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Records until the time or frame count is reached; the frames seen.
// written: how many datagrams or transfers are in the file so far.
int Record(Camera& camera, const Tools::sCameraCaptureOptions& options,
           const std::function<uint64_t()>& written) {
  const bool progress = Tools::ProgressOnTerminal();
  const auto start = std::chrono::steady_clock::now();
  double lastProgress = -kProgressIntervalSeconds;
  int frames = 0;
  while (!Tools::Interrupted()) {
    const double elapsed = SecondsSince(start);
    if (options.Frames > 0 ? frames >= options.Frames : elapsed >= options.Seconds) {
      break;
    }
    std::shared_ptr<CameraLibrary::Frame> frame = camera.GetNextFrame();
    if (frame) {
      frames += frame->IsCorrupt() ? 0 : 1;
    } else {
      std::this_thread::sleep_for(kPollInterval);
    }
    if (progress && elapsed - lastProgress >= kProgressIntervalSeconds) {
      lastProgress = elapsed;
      std::fprintf(stderr, "\r%s: %.1f s, %d frames, %llu %s", kProgram, elapsed, frames,
                   static_cast<unsigned long long>(written()),
                   options.Usb ? "transfers" : "datagrams");
    }
  }
  if (progress) {
    std::fprintf(stderr, "\n");
  }
  return frames;
}

// chosen: told the camera chosen, whose traffic alone is recorded from then
// on where the capture can tell cameras apart.
int Run(const Tools::sCameraCaptureOptions& options, CameraLibrary::CameraManager& manager,
        const std::function<uint64_t()>& written,
        const std::function<void(const Camera&)>& chosen) {
  Tools::WaitForCameras(manager, options.WaitSeconds, true, options.Serial);
  std::string notReady;
  std::shared_ptr<Camera> camera =
      Tools::ChooseCamera(manager, options.Serial, !options.Usb, notReady);
  if (!camera) {
    if (!notReady.empty()) {
      Fail(notReady);
    } else {
      Fail(std::string(options.Usb ? "no USB camera" : "no network camera") +
           (options.Serial.empty() ? std::string() : " with serial " + options.Serial) +
           " found within " + std::to_string(static_cast<int>(options.WaitSeconds)) + " s");
    }
    for (const std::string& line :
         Tools::UnreachableDeviceLines(options.Usb, !options.SimulatedKinds.empty())) {
      Fail(line);
    }
    return 1;
  }
  chosen(*camera);
  std::string error;
  if (!Tools::StartCamera(*camera, options.Mode, error)) {
    Fail(error);
    return 1;
  }
  if (Tools::ProgressOnTerminal()) {
    std::fprintf(stderr, "%s: camera %s (serial %s), mode %s, into %s\n", kProgram,
                 camera->Name().c_str(), camera->SerialText().c_str(),
                 Tools::VideoModeArgumentName(options.Mode).c_str(), options.Output.c_str());
  }
  const int frames = Record(*camera, options, written);
  std::fprintf(stderr, "%s: %d frames of camera %s recorded\n", kProgram, frames,
               camera->SerialText().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Tools::sCameraCaptureOptions options;
  if (const std::optional<int> done = Tools::ReadOptions(
          argc, argv, options, Tools::ParseCameraCaptureOptions, Tools::CameraCaptureUsage)) {
    return *done;
  }
  Tools::CatchInterrupts();

  std::string error;
  int status = 1;
  uint64_t written = 0;
  uint64_t fromDevices = 0;
  using CameraLibrary::cCaptureRecorder;
  if (options.Usb) {
    // USB devices only; the recorder taps the transport before any device
    // is opened, so that the capture holds the camera's bring-up too.
    CameraLibrary::cCameraLibraryStartupSettings::Instance().NetworkEnabled = 0;
    Tools::UseUsbDevices(options.SimulatedKinds);
    std::unique_ptr<cCaptureRecorder> recorder =
        cCaptureRecorder::Start(cCaptureRecorder::eTransport::Usb, options.Output, error);
    if (!recorder) {
      Fail(error);
      return 1;
    }
    CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
    status = Run(
        options, manager, [&] { return recorder->Records(); }, [](const Camera&) {});
    // The camera's last commands at shutdown are recorded too.
    manager.Shutdown();
    recorder->Close();
    written = recorder->Records();
  } else {
    // Network cameras only; the tap is in place before discovery starts.
    CameraLibrary::cCameraLibraryStartupSettings::Instance().UsbDeviceFilter = 0;
    std::unique_ptr<cCaptureRecorder> recorder =
        cCaptureRecorder::Start(cCaptureRecorder::eTransport::Network, options.Output, error);
    if (!recorder) {
      Fail(error);
      return 1;
    }
    recorder->SetSerialFilter(options.Serial);
    CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
    // Once a camera is chosen only its traffic is recorded (others that
    // came up meanwhile may have a few datagrams in the file; a replay shows
    // them as cameras of their own).
    status = Run(
        options, manager, [&] { return recorder->Records(); },
        [&](const Camera& camera) { recorder->SetSerialFilter(camera.SerialText()); });
    manager.Shutdown();
    recorder->Close();
    written = recorder->Records();
    fromDevices = recorder->DeviceRecords();
  }
  if (status == 0) {
    if (options.Usb) {
      std::fprintf(stderr, "%s: %llu transfers written to %s\n", kProgram,
                   static_cast<unsigned long long>(written), options.Output.c_str());
    } else {
      std::fprintf(stderr, "%s: %llu datagrams (%llu from the device) written to %s\n", kProgram,
                   static_cast<unsigned long long>(written),
                   static_cast<unsigned long long>(fromDevices), options.Output.c_str());
    }
  }
  return status;
}
