// A network camera's session recorded with the capture tap on a real
// network (the emulator in a namespace of its own), then replayed through a
// camera of the same class without the device: every frame seen live comes
// out of the replay with the same ID and the same contents, in every mode
// the camera has (grayscale frames carry no ID: one of the replayed ones must
// match).
#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "EmulatedCameraRig.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"
#include "cameralibrary/transport/playback/CaptureFile.h"
#include "cameralibrary/transport/playback/InputPlayback.h"
#include "support/ScratchDirectory.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;

constexpr int kSegmentMode = 0;
constexpr int kGrayscaleMode = 1;
constexpr int kObjectMode = 2;
constexpr int kPrecisionMode = 4;
constexpr int kMJPEGMode = 6;
constexpr size_t kFramesPerMode = 4;

// What a frame shows, compared between live and replayed frames.
struct sFrameContents {
  int Mode = 0;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::vector<std::tuple<float, float, float, int, int, int, int>> Objects;
  std::vector<std::tuple<int, int, int>> Segments;
  std::vector<uint8_t> Image;
  bool operator==(const sFrameContents&) const = default;
};

sFrameContents ContentsOf(Frame& frame, Camera& camera) {
  sFrameContents contents;
  contents.Mode = frame.VideoMode();
  contents.Left = frame.Left();
  contents.Top = frame.Top();
  contents.Right = frame.Right();
  contents.Bottom = frame.Bottom();
  for (uint32_t i = 0; i < frame.ObjectCount(); ++i) {
    const Object& o = frame.Object(static_cast<int>(i));
    contents.Objects.emplace_back(o.X(), o.Y(), o.Area(), o.Left(), o.Top(), o.Right(), o.Bottom());
  }
  for (int i = 0; i < frame.SegmentCount(); ++i) {
    const Segment& s = frame.Segment(i);
    contents.Segments.emplace_back(s.Row, s.Start, s.End());
  }
  if (const uint8_t* image = frame.ImageData(camera); image != nullptr) {
    contents.Image.assign(image, image + frame.ImageSize());
  }
  return contents;
}

using FrameKey = std::pair<int, uint32_t>;  // mode, frame ID
// Every frame seen under its key: grayscale frames carry no ID (all are 0),
// so one key holds many frames.
using FrameLog = std::map<FrameKey, std::vector<sFrameContents>>;

struct sDevice {
  const char* Name;
  const char* Emulated;
  const char* Serial;
};

constexpr sDevice kDevices[] = {
    {"Revision11", "revision=11,serial=M1001", "M1001"},
    {"ImagingRevision31", "revision=31,serial=F3101,stamps=match", "F3101"},
};

class CaptureReplayTest : public ::testing::TestWithParam<sDevice> {
 protected:
  void SetUp() override {
    if (!Testing::CanMakeNamespaces()) {
      GTEST_SKIP() << "needs root to make network namespaces";
    }
    ASSERT_TRUE(mDirectory.Made());
    mCapture = mDirectory.File("session.pcap");
  }

  // Records a live session: the camera in each mode it has until
  // kFramesPerMode frames of that mode came. The frames seen, by mode and ID.
  FrameLog RecordLive() {
    FrameLog seen;
    auto writer = std::make_shared<cCaptureWriter>();
    std::string error;
    EXPECT_TRUE(writer->Open(mCapture, error)) << error;
    Testing::cEmulatedCameraRig rig;
    if (!rig.Start({"--device", GetParam().Emulated})) {
      return seen;
    }
    // Discovery takes a while: the tap is in place before the device is
    // taken, so the bring-up is recorded too.
    rig.Transport().SetDatagramObserver(writer);
    std::shared_ptr<Camera> camera = rig.WaitForCamera(
        GetParam().Serial, [](const Camera& c) { return c.IsInitialized(); }, 30s);
    if (camera == nullptr) {
      ADD_FAILURE() << "the camera did not come up";
      return seen;
    }
    camera->SetFrameRate(60);
    camera->QueueCommand(std::make_shared<cCommand_Start>());
    for (int mode : {kSegmentMode, kGrayscaleMode, kObjectMode, kPrecisionMode, kMJPEGMode}) {
      if (!camera->IsVideoTypeSupported(mode)) {
        continue;
      }
      mModes.push_back(mode);
      camera->SetVideoType(mode);
      size_t count = 0;
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (count < kFramesPerMode && std::chrono::steady_clock::now() < end) {
        std::shared_ptr<Frame> frame = camera->GetNextFrame();
        if (!frame) {
          std::this_thread::sleep_for(1ms);
        } else if (frame->VideoMode() == mode && !frame->IsCorrupt()) {
          seen[{mode, frame->FrameID()}].push_back(ContentsOf(*frame, *camera));
          ++count;
        }
      }
      EXPECT_EQ(count, kFramesPerMode) << "live frames in mode " << mode;
    }
    camera.reset();
    rig.Stop();
    writer->Close();
    return seen;
  }

  // Replays the capture through a camera of the class the recorded device
  // selects; every frame it delivers, by mode and ID.
  FrameLog Replay(bool asFastAsPossible) {
    FrameLog replayed;
    cInputManagerPlayback playback(asFastAsPossible);
    std::string error;
    std::string warning;
    if (!playback.Load(mCapture, error, warning)) {
      ADD_FAILURE() << error;
      return replayed;
    }
    EXPECT_EQ(warning, "");
    CameraManager manager(cCameraLibraryStartupSettings(), {&playback}, BuiltInRevisionFactory());
    manager.Start();
    std::shared_ptr<Camera> camera;
    EXPECT_TRUE(Testing::Eventually(
        [&] {
          for (const auto& c : manager.Cameras()) {
            if (c->SerialText() == GetParam().Serial && c->IsInitialized()) {
              camera = c;
            }
          }
          return camera != nullptr;
        },
        10s))
        << "the replayed camera was not brought up";
    if (camera) {
      camera->QueueCommand(std::make_shared<cCommand_Start>());
      EXPECT_TRUE(Testing::Eventually([&] { return camera->IsStarted(); }, 5s));
      playback.Play();
      const auto end = std::chrono::steady_clock::now() + 120s;
      while (std::chrono::steady_clock::now() < end) {
        std::shared_ptr<Frame> frame = camera->GetNextFrame();
        if (frame) {
          if (!frame->IsCorrupt()) {
            replayed[{frame->VideoMode(), frame->FrameID()}].push_back(ContentsOf(*frame, *camera));
          }
        } else if (playback.Finished()) {
          break;
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
      EXPECT_TRUE(playback.Finished());
      camera.reset();
    }
    manager.Shutdown();
    return replayed;
  }

  CameraLibrary::Testing::cScratchDirectory mDirectory{"capture-replay"};
  std::string mCapture;
  std::vector<int> mModes;
};

TEST_P(CaptureReplayTest, ReplayDeliversTheFramesSeenLive) {
  const FrameLog live = RecordLive();
  ASSERT_FALSE(live.empty());
  ASSERT_GE(mModes.size(), 4u) << "segments, grayscale, objects and MJPEG at least";
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "as fast as possible" : "paced");
    const FrameLog replayed = Replay(fast);
    for (const auto& [key, frames] : live) {
      const auto found = replayed.find(key);
      ASSERT_NE(found, replayed.end()) << "mode " << key.first << " frame " << key.second;
      for (const sFrameContents& contents : frames) {
        EXPECT_NE(std::find(found->second.begin(), found->second.end(), contents),
                  found->second.end())
            << "mode " << key.first << " frame " << key.second;
        if (key.first == kGrayscaleMode || key.first == kMJPEGMode) {
          EXPECT_FALSE(contents.Image.empty()) << "mode " << key.first;
        }
      }
    }
  }
}

// The file is classic pcap of raw IPv4 packets: each a valid IPv4 header
// (checksum included) with a UDP datagram between the device's port and the
// host's, in both directions. tshark reads it too when it is installed.
TEST_P(CaptureReplayTest, TheCaptureIsPlainIPv4UDPThatAnalysersRead) {
  RecordLive();
  char message[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_open_offline(mCapture.c_str(), message);
  ASSERT_NE(handle, nullptr) << message;
  EXPECT_EQ(pcap_datalink(handle), DLT_RAW);
  pcap_pkthdr* header = nullptr;
  const u_char* packet = nullptr;
  size_t fromDevice = 0;
  size_t toDevice = 0;
  size_t records = 0;
  while (pcap_next_ex(handle, &header, &packet) == 1) {
    ++records;
    ASSERT_GE(header->caplen, 28u);
    ASSERT_EQ(header->caplen, header->len);
    EXPECT_EQ(packet[0], 0x45);
    EXPECT_EQ(static_cast<size_t>((packet[2] << 8) | packet[3]), header->caplen);
    EXPECT_EQ(packet[9], 17);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) {
      sum += static_cast<uint32_t>((packet[i] << 8) | packet[i + 1]);
    }
    while (sum >> 16) {
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    EXPECT_EQ(sum, 0xFFFFu) << "IPv4 header checksum of record " << records;
    const int sourcePort = (packet[20] << 8) | packet[21];
    const int destinationPort = (packet[22] << 8) | packet[23];
    EXPECT_EQ(static_cast<size_t>((packet[24] << 8) | packet[25]), header->caplen - 20);
    if (sourcePort == kDevicePort && destinationPort >= kFirstHostPort) {
      ++fromDevice;
    } else if (destinationPort == kDevicePort && sourcePort >= kFirstHostPort) {
      ++toDevice;
    }
  }
  pcap_close(handle);
  EXPECT_GT(fromDevice, 100u);
  EXPECT_GT(toDevice, 5u);

  if (std::system("command -v tshark >/dev/null 2>&1") == 0) {
    const std::string command = "tshark -r " + mCapture + " -Y udp 2>/dev/null | wc -l";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    size_t lines = 0;
    EXPECT_EQ(std::fscanf(pipe, "%zu", &lines), 1);
    pclose(pipe);
    EXPECT_EQ(lines, records);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureReplayTest, ::testing::ValuesIn(kDevices),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace CameraLibrary
