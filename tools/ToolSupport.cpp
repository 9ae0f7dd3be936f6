/*
 * Shared steps of the camera tools: waiting for and choosing a camera, explaining why none could
 * be reached, starting a stream, and noticing SIGINT and SIGTERM. WaitForCameras polls the
 * manager's camera list until a deadline. ChooseCamera then picks from that same list, and
 * StartCamera sets the mode before queueing a start command. The interrupt state is one
 * process-wide atomic, stored by the signal handler and read by Interrupted.
 */
#include "ToolSupport.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "UsbAccessCheck.h"
#include "VideoModeArgument.h"
#include "cameralibrary/CameraLibrary.h"
#include "usb/SimulatedUsbSetup.h"

namespace Tools {

namespace {

// With this interval, a 10-second wait makes about 200 passes over the camera list.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Whether an IPv4 adapter other than loopback is up with a broadcast
// address: network cameras are discovered through one.
bool HasDiscoveryAdapter() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return true;  // unknown: say nothing
  }
  // freeifaddrs runs on every return from here, including the early true inside the loop.
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
        (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_BROADCAST) != 0 &&
        (entry->ifa_flags & IFF_LOOPBACK) == 0) {
      return true;
    }
  }
  return false;
}

// An empty serial matches any initialised camera.
bool Wanted(const CameraLibrary::Camera& camera, const std::string& serial) {
  return camera.IsInitialized() && (serial.empty() || camera.SerialText() == serial);
}

}  // namespace

void UseUsbDevices(const std::vector<int>& simulatedKinds) {
  if (!simulatedKinds.empty()) {
    Emulator::Usb::UseSimulatedUsbDevices(simulatedKinds);
  }
}

bool ProgressOnTerminal() {
  return isatty(STDERR_FILENO) != 0;
}

namespace {

// Set from the signal handler; a lock-free atomic is safe to store there.
std::atomic<bool> gInterrupted{false};

extern "C" void OnInterrupt(int /*signal*/) {
  gInterrupted.store(true);
}

}  // namespace

// sa_flags stays zero, so SA_RESTART is not set and blocking calls can fail with EINTR on these
// signals. The signals no longer end the process, so a tool must check Interrupted() to stop.
void CatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
  return gInterrupted.load();
}

void WaitForCameras(CameraLibrary::CameraManager& manager, double seconds, bool untilFirst,
                    const std::string& serial) {
  const bool progress = ProgressOnTerminal();
  const auto start = std::chrono::steady_clock::now();
  // The deadline is computed once from seconds, for example 10.0 gives start plus 10 s; with 0,
  // the loop body never runs.
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < end) {
    int found = 0;
    bool wanted = false;
    // found counts every listed device, while wanted becomes true once any camera in this pass
    // matches.
    for (const auto& camera : manager.Cameras()) {
      ++found;
      wanted = wanted || Wanted(*camera, serial);
    }
    if (progress) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The carriage return redraws the same terminal line, and the trailing spaces cover what
      // remains of a longer earlier line.
      std::fprintf(stderr, "\rlooking for devices: %d found (%.0f of %.0f s)   ", found, elapsed,
                   seconds);
    }
    // Without untilFirst, the loop always runs until the deadline, even after the wanted camera
    // appears.
    if (untilFirst && wanted) {
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The newline ends the progress line so that later output starts on a fresh line.
  if (progress) {
    std::fprintf(stderr, "\n");
  }
}

std::vector<std::string> UnreachableDeviceLines(bool usb, bool simulated) {
  std::vector<std::string> lines;
  if (usb) {
    for (const std::string& path : CameraLibrary::InaccessibleUsbDevices()) {
      lines.push_back(NoPermissionLine(path));
    }
  }
  // The network-adapter check is skipped whenever simulation is in use.
  if (!simulated && !HasDiscoveryAdapter()) {
    lines.emplace_back(
        "no network interface is up with an IPv4 broadcast address: network cameras cannot be "
        "discovered");
  }
  return lines;
}

std::string NotReadyLine(const CameraLibrary::Camera& camera) {
  return "camera " + camera.Name() + " (serial " + camera.SerialText() + ", " + camera.Location() +
         ") is " + CameraLibrary::StateName(camera.State()) + ", not Initialized";
}

std::shared_ptr<CameraLibrary::Camera> ChooseCamera(CameraLibrary::CameraManager& manager,
                                                    const std::string& serial, bool networkOnly,
                                                    std::string& notReady) {
  // The manager's list order decides which camera is chosen. notReady is overwritten for each
  // matching camera that is not initialised, so it can still be set when a later camera is
  // returned.
  for (const auto& camera : manager.Cameras()) {
    if (!camera->IsCamera() || (networkOnly && !camera->IsEthernet()) ||
        (!serial.empty() && camera->SerialText() != serial)) {
      continue;
    }
    if (camera->IsInitialized()) {
      return camera;
    }
    notReady = NotReadyLine(*camera);
  }
  return nullptr;
}

// Support is checked before SetVideoType, so an unsupported mode leaves the camera's setting
// unchanged. The start is only queued, so true does not mean streaming has begun.
bool StartCamera(CameraLibrary::Camera& camera, int mode, std::string& error) {
  if (!camera.IsVideoTypeSupported(mode)) {
    error = "camera " + camera.Name() + " (serial " + camera.SerialText() +
            ") does not support video mode " + VideoModeArgumentName(mode);
    return false;
  }
  camera.SetVideoType(mode);
  camera.QueueCommand(std::make_shared<CameraLibrary::cCommand_Start>());
  return true;
}

}  // namespace Tools
