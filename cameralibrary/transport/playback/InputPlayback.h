#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/playback/CaptureFile.h"

namespace CameraLibrary {

// The input of one network device recorded in a capture. It looks like the
// device's Ethernet input to the camera (same transport, location and
// announced values), but replays what the device sent: once Play is called,
// a thread of its own hands each recorded device datagram to the camera,
// paced by the recorded times or as fast as the camera takes them. Commands
// the camera sends are dropped and count as delivered at once, so that a
// camera brings itself up without waiting for a device.
class cInputPlayback final : public cInputBase {
 public:
  cInputPlayback(const DiscoveryDatagram& announcement, uint32_t deviceAddress, int32_t hostPort,
                 std::vector<sCapturedDatagram> datagrams, bool asFastAsPossible);
  ~cInputPlayback() override;

  // Starts the replay thread, which waits for Play.
  int32_t Open() override;
  void Close() override;
  // Dropped: there is no device. Returns length.
  int32_t SendCommand(const uint8_t* data, int32_t length) override;
  int32_t SendDatagram(const uint8_t* data, int32_t length) override;
  bool IsPlayback() const override { return true; }
  int32_t TransportType() const override { return kTransportEthernet; }
  std::string Location() const override { return mLocation; }
  uint8_t AnnouncedRevision() const override;
  uint8_t AnnouncedVariant() const override;
  uint8_t AnnouncedOption() const override;
  uint8_t AnnouncedModelOption() const override;
  std::string SerialString() const override { return mSerial; }
  bool IsInputThread() const override { return mThread.IsCurrent(); }

  // Lets the replay begin (at once if the input is open, else when it
  // opens). Start the camera before, so that it takes the frames.
  void Play();
  // Every recorded datagram has been handed over.
  bool Finished() const { return mFinished.load(); }
  // Datagrams handed over so far, and in all.
  uint64_t Delivered() const { return mDelivered.load(); }
  size_t DatagramCount() const { return mDatagrams.size(); }

 private:
  void Replay(const std::atomic<bool>& stop);

  const DiscoveryDatagram mAnnouncement;
  const std::vector<sCapturedDatagram> mDatagrams;
  const bool mAsFastAsPossible;
  std::string mSerial;
  std::string mLocation;

  std::mutex mPlayLock;
  std::condition_variable mPlayChanged;
  bool mPlaying = false;
  bool mClosed = false;
  cThread mThread;
  std::atomic<bool> mFinished{false};
  std::atomic<uint64_t> mDelivered{0};
};

// The transport of a capture: one playback input for each device whose
// announcement the capture holds, with the datagrams that device sent.
class cInputManagerPlayback final : public cInputManager {
 public:
  explicit cInputManagerPlayback(bool asFastAsPossible);
  ~cInputManagerPlayback() override;

  // Reads the capture; false with error set when it cannot be read or holds
  // no device. A capture cut short still loads what it holds (warning set).
  bool Load(const std::string& path, std::string& error, std::string& warning);

  cInputBase* Input(int32_t index) override;
  int32_t InputCount() override;
  void InputKind(int32_t index, DeviceKind& kind) override;
  std::string Name() const override { return "Ethernet Device"; }

  // Lets every input replay.
  void Play();
  // Every input has replayed its datagrams.
  bool Finished() const;
  // Datagrams handed to cameras so far.
  uint64_t Delivered() const;
  cInputPlayback* Playback(int32_t index);

 private:
  const bool mAsFastAsPossible;
  mutable std::mutex mLock;
  std::vector<std::unique_ptr<cInputPlayback>> mInputs;
};

}  // namespace CameraLibrary
