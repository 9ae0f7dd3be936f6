// How fast a capture replays through a camera's own decoding: datagrams and
// frames per second when the playback transport hands the recorded device
// datagrams over as fast as the camera takes them, next to the rate the
// live network path took the same stream at while it was recorded.
//
// Without --capture, the bench records one first: a fresh test network (a
// host and a device namespace joined by a veth pair, from the transport
// tests' harness) with the device emulator playing one revision 11 camera
// (or, with --grayscale31, a revision 31 camera in full-sensor grayscale)
// at its highest rate; a camera manager over the Ethernet transport brings
// it up with the capture tap in place, and a camera module counts the
// frames the live camera delivers during --seconds. The replay then runs
// --runs times over the file, each with a fresh manager and camera over the
// playback transport, the frames taken by the same kind of module on the
// replay thread.
//
//   sudo <build>/bin/capture_replay_bench [--seconds N] [--runs N]
//        [--grayscale31] [--capture FILE] [--keep FILE]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/playback/CaptureFile.h"
#include "cameralibrary/transport/playback/InputPlayback.h"

namespace {

using namespace CameraLibrary;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kObjectMode = 2;
constexpr int kGrayscaleMode = 1;

struct sOptions {
  double Seconds = 5.0;
  int Runs = 3;
  bool Grayscale31 = false;
  std::string Capture;
  std::string Keep;
};

// Counts the frames a camera delivers, on the thread that delivers them.
class cCountingModule : public cCameraModule {
 public:
  bool ConsumeFrame(Camera& /*camera*/, const std::shared_ptr<Frame>& frame) override {
    if (!frame->IsCorrupt()) {
      mFrames.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }
  uint64_t Frames() const { return mFrames.load(); }

 private:
  std::atomic<uint64_t> mFrames{0};
};

std::shared_ptr<Camera> WaitForInitialised(CameraManager& manager, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    for (const auto& camera : manager.Cameras()) {
      if (camera->IsInitialized()) {
        return camera;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return nullptr;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Records the live stream into path; false with a message on failure.
bool Record(const sOptions& options, const std::string& path) {
  Testing::cTestNetwork network;
  if (!network.Ready()) {
    std::fprintf(stderr, "no test network: %s\n", network.Error().c_str());
    return false;
  }
  const std::string device =
      options.Grayscale31 ? "revision=31,serial=F3101,stamps=match" : "revision=11,serial=M1001";
  Testing::cEmulatorProcess emulator(network, {"--device", device, "--max-rate"});
  if (!emulator.Ready()) {
    std::fprintf(stderr, "the emulator did not start\n");
    return false;
  }
  Testing::cNamespaceScope scope(network.HostNamespace());
  auto writer = std::make_shared<cCaptureWriter>();
  std::string error;
  if (!writer->Open(path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  cInputManagerEthernet transport;
  transport.SetDatagramObserver(writer);
  CameraManager manager(cCameraLibraryStartupSettings(), {&transport}, BuiltInRevisionFactory());
  manager.Start();
  std::shared_ptr<Camera> camera = WaitForInitialised(manager, 30s);
  if (!camera) {
    std::fprintf(stderr, "the live camera did not come up\n");
    manager.Shutdown();
    return false;
  }
  cCountingModule module;
  camera->AddModule(&module);
  camera->SetVideoType(options.Grayscale31 ? kGrayscaleMode : kObjectMode);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  const uint64_t datagramsBefore = writer->DeviceDatagrams();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds));
  const double elapsed = Seconds(start);
  const uint64_t frames = module.Frames();
  const uint64_t datagrams = writer->DeviceDatagrams() - datagramsBefore;
  camera->RemoveModule(&module);
  camera.reset();
  manager.Shutdown();
  writer->Close();
  std::printf("%-28s %12.0f %14.0f   (%llu frames, %llu datagrams in %.2f s)\n", "live network",
              static_cast<double>(frames) / elapsed, static_cast<double>(datagrams) / elapsed,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(datagrams),
              elapsed);
  return true;
}

bool ReplayOnce(const std::string& path, int run) {
  cInputManagerPlayback playback(true);
  std::string error;
  std::string warning;
  if (!playback.Load(path, error, warning)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  CameraManager manager(cCameraLibraryStartupSettings(), {&playback}, BuiltInRevisionFactory());
  manager.Start();
  std::shared_ptr<Camera> camera = WaitForInitialised(manager, 10s);
  if (!camera) {
    std::fprintf(stderr, "the replayed camera did not come up\n");
    manager.Shutdown();
    return false;
  }
  cCountingModule module;
  camera->AddModule(&module);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  while (!camera->IsStarted()) {
    std::this_thread::sleep_for(1ms);
  }
  const auto start = Clock::now();
  playback.Play();
  while (!playback.Finished()) {
    std::this_thread::sleep_for(100us);
  }
  const double elapsed = Seconds(start);
  const uint64_t frames = module.Frames();
  const uint64_t datagrams = playback.Delivered();
  camera->RemoveModule(&module);
  camera.reset();
  manager.Shutdown();
  const std::string label = "replay, as fast as possible " + std::to_string(run);
  std::printf("%-28s %12.0f %14.0f   (%llu frames, %llu datagrams in %.3f s)\n", label.c_str(),
              static_cast<double>(frames) / elapsed, static_cast<double>(datagrams) / elapsed,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(datagrams),
              elapsed);
  return true;
}

bool Parse(int argc, char** argv, sOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--seconds" && hasValue) {
      options.Seconds = std::atof(argv[++i]);
    } else if (argument == "--runs" && hasValue) {
      options.Runs = std::atoi(argv[++i]);
    } else if (argument == "--capture" && hasValue) {
      options.Capture = argv[++i];
    } else if (argument == "--keep" && hasValue) {
      options.Keep = argv[++i];
    } else if (argument == "--grayscale31") {
      options.Grayscale31 = true;
    } else {
      return false;
    }
  }
  return options.Seconds > 0 && options.Runs > 0;
}

}  // namespace

int main(int argc, char** argv) {
  sOptions options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--runs N] [--grayscale31] [--capture FILE] "
                 "[--keep FILE]\n",
                 argv[0]);
    return 2;
  }
  std::printf("%-28s %12s %14s\n", "path", "frames/s", "datagrams/s");
  std::string path = options.Capture;
  if (path.empty()) {
    if (!Testing::CanMakeNamespaces()) {
      std::fprintf(stderr, "recording needs root (network namespaces); or pass --capture\n");
      return 1;
    }
    path = options.Keep.empty() ? "/tmp/capture-replay-bench-" + std::to_string(getpid()) + ".pcap"
                                : options.Keep;
    if (!Record(options, path)) {
      return 1;
    }
  }
  bool ok = true;
  for (int run = 1; run <= options.Runs && ok; ++run) {
    ok = ReplayOnce(path, run);
  }
  if (options.Capture.empty() && options.Keep.empty()) {
    std::remove(path.c_str());
  }
  return ok ? 0 : 1;
}
