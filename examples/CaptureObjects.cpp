// Lists the cameras the library finds, then takes ten frames of objects from
// the first initialised camera and prints each frame's objects.
//
//   capture-objects [WAIT_SECONDS]
//
// WAIT_SECONDS (10 by default) bounds the wait for a camera to be brought
// up, and again for the frames. Exits 0 once ten frames were printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <cameralibrary/CameraLibrary.h>

namespace {

constexpr int kObjectMode = 2;  // the video mode that sends objects
constexpr int kFramesWanted = 10;

std::shared_ptr<CameraLibrary::Camera> FirstInitialisedCamera(
    CameraLibrary::CameraManager& manager) {
  for (const auto& camera : manager.Cameras()) {
    if (camera->IsInitialized() && camera->IsCamera()) {
      return camera;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto limit = std::chrono::duration<double>(waitSeconds);

  // The manager starts on first use and finds USB and network devices by
  // itself.
  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();

  std::shared_ptr<CameraLibrary::Camera> camera;
  for (const auto end = Clock::now() + limit; !camera && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    camera = FirstInitialisedCamera(manager);
  }
  for (const auto& each : manager.Cameras()) {
    std::printf("camera\t%s\t%s\t%s\n", each->Name().c_str(), each->SerialText().c_str(),
                CameraLibrary::StateName(each->State()));
  }
  if (!camera) {
    std::fprintf(stderr, "no camera was brought up within %.1f seconds\n", waitSeconds);
    manager.Shutdown();
    return 1;
  }

  // Objects only, then start the camera; frames queue up on the camera.
  camera->SetThreshold(200);
  camera->SetVideoType(kObjectMode);
  camera->QueueCommand(std::make_shared<CameraLibrary::cCommand_Start>());

  int printed = 0;
  for (const auto end = Clock::now() + limit; printed < kFramesWanted && Clock::now() < end;) {
    std::shared_ptr<CameraLibrary::Frame> frame = camera->GetNextFrame();
    if (!frame) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (frame->VideoMode() != kObjectMode) {
      continue;  // a frame from before the mode changed
    }
    std::printf("frame %u: %u objects", frame->FrameID(), frame->ObjectCount());
    for (uint32_t i = 0; i < frame->ObjectCount(); ++i) {
      const CameraLibrary::Object& object = frame->Object(static_cast<int>(i));
      std::printf(" (%.2f, %.2f r %.2f)", object.X(), object.Y(), object.Radius());
    }
    std::printf("\n");
    ++printed;
  }
  std::fflush(stdout);
  manager.Shutdown();
  if (printed < kFramesWanted) {
    std::fprintf(stderr, "only %d frames of objects arrived\n", printed);
    return 1;
  }
  return 0;
}
