#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cameralibrary/CameraLibrary.h"

namespace CameraLibrary {
class Camera;
class CameraManager;
class HealthMonitor;
}  // namespace CameraLibrary

namespace Tools {

// What a camera has counted up to one moment.
struct sCameraCounters {
  double Seconds = 0;      // steady clock
  uint64_t Built = 0;      // frames decoded from the device's packets
  uint64_t Delivered = 0;  // frames the application took from the queue
  int64_t Dropped = 0;     // packets reported dropped or malformed
  int64_t Overflows = 0;   // frame-queue overflow reports
  uint64_t Resends = 0;    // commands sent again (network devices)
};

// One camera's statistics over an interval.
struct sCameraStats {
  std::string Name;
  std::string Serial;
  double SentFps = 0;       // frames received from the device per second
  double DeliveredFps = 0;  // frames taken by the application per second
  int64_t Dropped = 0;      // totals since the probe was attached
  int64_t Overflows = 0;
  uint64_t Resends = 0;
  std::vector<std::string> Conditions;  // texts of the active health conditions
  // The camera was lost during the interval: the row says so instead of
  // giving figures, and the camera is not shown again.
  bool Lost = false;
};

// Watches one camera for as long as it lives: a module counts the frames
// the camera builds, and TakeFrames plays the application, taking every
// queued frame. Holding the camera keeps it alive while the module is
// attached; the module is detached before it goes.
class cCameraStatsProbe {
 public:
  explicit cCameraStatsProbe(std::shared_ptr<CameraLibrary::Camera> camera);
  ~cCameraStatsProbe();
  cCameraStatsProbe(const cCameraStatsProbe&) = delete;
  cCameraStatsProbe& operator=(const cCameraStatsProbe&) = delete;

  CameraLibrary::Camera& Owner() const { return *mCamera; }
  // The row of a camera lost since the interval began.
  sCameraStats LostRow() const;
  // Takes the frames waiting in the camera's queue; how many.
  int TakeFrames();
  sCameraCounters Counters() const;
  // The statistics between the counters taken at two moments.
  sCameraStats Between(const sCameraCounters& earlier, const sCameraCounters& later) const;

 private:
  class cCountingModule : public CameraLibrary::cCameraModule {
   public:
    void OnFrameBuilt(CameraLibrary::Camera& camera, CameraLibrary::Frame& frame) override;
    std::atomic<uint64_t> Built{0};
  };

  std::shared_ptr<CameraLibrary::Camera> mCamera;
  cCountingModule mModule;
  uint64_t mDelivered = 0;
  sCameraCounters mStart;
};

// The cameras camera-list --stats shows: every initialised camera of the
// manager, started in the chosen mode, those found later too. A camera that
// is lost (disconnected, or gone from the manager's live set) gets one row
// saying so and is let go; a device plugged in again comes back as the new
// camera the library makes for it.
class cCameraStatsSession {
 public:
  // mode: the video mode to start cameras in; unless modeGiven, a camera
  // without it starts in segment mode.
  cCameraStatsSession(CameraLibrary::CameraManager& manager, int mode, bool modeGiven);
  ~cCameraStatsSession();
  cCameraStatsSession(const cCameraStatsSession&) = delete;
  cCameraStatsSession& operator=(const cCameraStatsSession&) = delete;

  // Starts the initialised cameras not yet watched. A camera that will not
  // start is never tried again; the errors naming them.
  std::vector<std::string> WatchNewCameras();
  size_t Watched() const { return mProbes.size(); }
  // Takes frames from every watched camera for seconds, as an application
  // would, or until stop returns true.
  void TakeFramesFor(double seconds, const std::function<bool()>& stop);
  // Watches for seconds (less when stop returns true) and gives a row per
  // camera watched when it began; cameras lost by its end are let go.
  std::vector<sCameraStats> Interval(double seconds, const std::function<bool()>& stop);

 private:
  bool IsLost(const CameraLibrary::Camera& camera) const;

  CameraLibrary::CameraManager& mManager;
  const int mMode;
  const bool mModeGiven;
  std::vector<std::unique_ptr<cCameraStatsProbe>> mProbes;
  std::vector<CameraLibrary::sCameraIdentity> mRefused;
};

// The health condition codes that tell of a lost or malformed packet on the
// camera's transport.
std::vector<int> DroppedPacketConditions(const CameraLibrary::Camera& camera);
// The texts of the conditions active now, by code.
std::vector<std::string> ActiveConditions(CameraLibrary::HealthMonitor& health);

// A plain line, tab-separated: "stats", then name, serial and key=value
// fields; for a lost camera "lost", name and serial.
std::string StatsLine(const sCameraStats& stats);
// A table with a header line, columns aligned, for a terminal.
std::string StatsTable(const std::vector<sCameraStats>& rows);

}  // namespace Tools
