// How many object frames per second the library's network frame path takes
// in without loss, and at what CPU cost, next to a bare recvmmsg loop on the
// same stream. The goal it reports against: the library reaches at least
// half the bare loop's lossless rate.
//
// Every measurement gets a fresh test network (a host and a device network
// namespace joined by a veth pair, from the transport tests' harness) and a
// fresh device emulator in the device namespace playing one revision 11
// camera in objects mode. The emulator paces its frames at the offered rate
// (--frame-rate) or sends them as fast as it can (--max-rate); each frame is
// one 136-byte datagram that carries its frame counter.
//
//   thread   A camera manager over the Ethernet transport, in the host
//            namespace, finds the camera and brings it up (firmware, FPGA
//            image, settings) as an application's would. The bench selects
//            objects mode, starts the camera and takes every frame with
//            GetNextFrame on a thread of its own, which waits for the
//            camera's frame-available notice whenever the queue is empty.
//            Loss is the gaps in the frame IDs.
//   module   The same library, with the frames taken by a camera module as
//            the camera delivers them, on the camera's receive thread: the
//            library's own intake (datagram, reassembly, decoding, pool,
//            delivery) without an application thread in between. The pool
//            holds 100 frames, 20 ms of a 5,000/s stream, so an application
//            thread that is descheduled longer loses frames however fast the
//            library is; on a busy or virtual machine that happens (the
//            bench prints the worst 0.5 ms sleep it saw on this machine).
//   bare     One UDP socket in the host namespace, with the receive buffer
//            the library's input asks for, read by one thread with recvmmsg
//            in batches of 64; it counts the frame datagrams, and loss is
//            the gaps in their frame counters (bytes 20-23). The
//            emulator streams once a host has given it an address and sent
//            the start command, so the bench does just that, with the
//            library's own datagram builders: one discovery assignment to
//            the subnet's broadcast address and one start command. Nothing
//            is uploaded; the emulator does not need it to stream, and its
//            stream is the same either way.
//
// The threads that take the frames (the library's frame thread, the bare
// loop) run at the raised priority the library gives its own receive
// thread, so that other work on the machine competes with both alike.
//
// After a warm-up, each receiver is measured for --seconds on the thread
// that takes the frames: the frames it took, the span of frame counters they
// cover (what the emulator sent meanwhile: the offered rate), and the CPU
// time of the whole bench process (CLOCK_PROCESS_CPUTIME_ID: every library
// thread counts; the emulator is another process). A rate is lossless when
// under 0.1 % of its frames are lost. To tell where frames were lost and
// where the time went, the table also shows the host namespace's UDP receive
// buffer drops, for the library the frames its full pool turned away, and
// the CPU time of the thread that took the frames (on a virtual machine the
// wake-up from each timed sleep of the library's frame thread can cost tens
// of microseconds; they show there).
//
// After each rate two more lines: the library's CPU time per datagram (the
// module receiver: the whole process, and its receive thread alone) over the
// bare loop's, and for the application thread the latency from the
// library's arrival stamp of a frame's last datagram (taken as the receive
// thread hands the datagram to the camera) to the camera's frame-available
// notice, when GetLatestFrame can have the frame: p50, p99 and max.
//
// With --grayscale31 the emulator plays one revision 31 camera instead,
// streaming grayscale frames of its full sensor (1280 x 1024, 1,310,742
// bytes, 904 datagrams of at most 1472 bytes each), at 30, 60, 120 frames/s
// and max by default. The receivers are the same; the module's intake now
// includes reassembling the fragments and copying the image into a frame.
// Grayscale frames carry no frame ID (the library's are all 0), so loss is
// counted another way: for the library, the frames sent are the datagrams
// that reached the host's end of the veth pair during the interval (read at
// its edges, which the module meets as a frame completes) over the datagrams
// per frame; for the bare loop, which follows the fragments as an assembler
// would, the span of the frame counter the emulator writes into every
// fragment's header. CPU per datagram is per datagram of a frame taken (the
// library: datagrams per frame times frames delivered). There is no latency
// line: the frame-available notices cannot be matched to frames by ID.
//
// It makes network namespaces, so it runs as root, by hand (not a test):
//   sudo build/bin/network_frame_bench [--seconds N] [--warmup N]
//                                      [--rates 5000,10000,20000,30000,max]
//   sudo build/bin/network_frame_bench --grayscale31 [--seconds N] [--rates 30,60,120,max]
// The library's log lines go to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The transport tests' harness (a test library): namespaces, veth pairs, emulator.
#include "NetworkHarness.h"
#include "cameralibrary/camera/CameraDevice.h"
#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/network/NetworkCameraProtocol.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/network/NetPacketHeader.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Testing::cEmulatorProcess;
using Testing::cNamespaceScope;
using Testing::cTestNetwork;

// The camera the emulator plays and the stream it sends.
struct sStreamKind {
  const char* Serial;
  uint8_t Revision;
  int VideoMode;         // the library's video mode
  uint16_t FrameType;    // the frame datagrams' Type
  const char* ModeName;  // as the emulator names it in its streaming line
  // Datagrams that carry one frame; 1: single-datagram frames.
  uint64_t DatagramsPerFrame;
};

// The largest UDP payload of a 1500-byte Ethernet frame: the size the device
// cuts a large frame into.
constexpr uint64_t kLargestDatagramBytes = 1500 - 20 - 8;
constexpr uint64_t kSensor31Width = 1280;
constexpr uint64_t kSensor31Height = 1024;
// A full-sensor grayscale frame: the 22-byte header and one byte a pixel.
// The first datagram carries the frame's start, every later one the
// repeated header and the next part of the pixels.
constexpr uint64_t kGrayscaleHeader = static_cast<uint64_t>(kGrayscaleHeaderBytes);
constexpr uint64_t kGrayscale31FrameBytes = kGrayscaleHeader + kSensor31Width * kSensor31Height;
constexpr uint64_t kGrayscaleLaterPayload = kLargestDatagramBytes - kGrayscaleHeader;
constexpr uint64_t kGrayscale31Datagrams =
    1 + (kGrayscale31FrameBytes - kLargestDatagramBytes + kGrayscaleLaterPayload - 1) /
            kGrayscaleLaterPayload;
// The emulator puts its frame counter at this offset of every grayscale
// datagram's header; hosts do not read it (the library's grayscale frames
// carry FrameID 0), the bare loop does.
constexpr int kEmulatorGrayscaleCounterOffset = 16;

constexpr sStreamKind kObjects11 = {"M1001", 11, 2, kFrameObjects, "objects", 1};
constexpr sStreamKind kGrayscale31 = {"F3101",         31,          1,
                                      kFrameGrayscale, "grayscale", kGrayscale31Datagrams};
// A rate of 0 stands for the emulator's --max-rate.
constexpr int kMaxRate = 0;
constexpr double kLosslessShare = 0.001;
constexpr unsigned kBatch = 64;
constexpr auto kDrainSleep = 500us;
// An application thread waits for the camera's frame-available notice, and
// looks again after this long at the latest.
constexpr auto kDrainWait = 10ms;
// The bare loop's own host port and the address it gives the device, in the
// test network's subnet.
constexpr uint16_t kBareHostPort = 13100;
constexpr char kBareDeviceAddress[] = "10.1.2.77";
constexpr char kSubnetBroadcast[] = "10.1.2.255";

struct sOptions {
  double Seconds = 3.0;
  double Warmup = 1.0;
  std::vector<int> Rates = {5000, 10000, 20000, 30000, kMaxRate};
  bool RatesGiven = false;
  const sStreamKind* Kind = &kObjects11;
};

const std::vector<int> kGrayscaleRates = {30, 60, 120, kMaxRate};

// What one receiver took in during the measured interval.
struct sResult {
  std::string Error;  // empty when the measurement ran
  uint64_t Received = 0;
  uint32_t First = 0;
  uint32_t Last = 0;
  double Seconds = 0;
  double CpuSeconds = 0;       // the whole process
  double TakerCpuSeconds = 0;  // the thread that took the frames
  uint64_t SocketDrops = 0;
  uint64_t PoolOverflows = 0;
  // Frame datagrams the receiver read (the bare loop on multi-datagram
  // frames; 0: one a frame taken).
  uint64_t Datagrams = 0;
  // Datagrams that reached the host's end of the veth pair: what the
  // emulator sent.
  uint64_t InterfaceDatagrams = 0;
  // When set, what was sent is counted from InterfaceDatagrams in frames of
  // this many datagrams, not from the frame counters' span.
  uint64_t SentFromInterface = 0;
  // Application thread only: microseconds from the library's arrival stamp
  // of a frame's last datagram to the frame-available notice (the frame is
  // then on the queue GetLatestFrame reads), one per frame measured.
  std::vector<double> LatencyMicros;

  uint64_t Sent() const {
    if (SentFromInterface > 0) {
      return (InterfaceDatagrams + SentFromInterface / 2) / SentFromInterface;
    }
    return Received == 0 ? 0 : uint64_t{Last - First} + 1;
  }
  uint64_t Lost() const { return Sent() > Received ? Sent() - Received : 0; }
  uint64_t TakenDatagrams(uint64_t perFrame) const {
    return Datagrams > 0 ? Datagrams : Received * perFrame;
  }
  double OfferedRate() const { return Seconds > 0 ? Sent() / Seconds : 0; }
  double ReceivedRate() const { return Seconds > 0 ? Received / Seconds : 0; }
  double LossShare() const {
    return Sent() == 0 ? 1.0 : static_cast<double>(Lost()) / static_cast<double>(Sent());
  }
  bool Lossless() const { return Error.empty() && Received > 0 && LossShare() < kLosslessShare; }
  // Per frame datagram taken: perFrame datagrams for each frame delivered,
  // or those the bare loop counted.
  double CpuMicrosPerDatagram(uint64_t perFrame = 1) const {
    const uint64_t datagrams = TakenDatagrams(perFrame);
    return datagrams == 0 ? 0 : CpuSeconds * 1e6 / static_cast<double>(datagrams);
  }
  double TakerMicrosPerDatagram(uint64_t perFrame = 1) const {
    const uint64_t datagrams = TakenDatagrams(perFrame);
    return datagrams == 0 ? 0 : TakerCpuSeconds * 1e6 / static_cast<double>(datagrams);
  }
  // The share lost other than to a full frame pool: in the socket, the
  // transport or the decoding.
  double PathLossShare() const {
    return Sent() == 0
               ? 1.0
               : 1.0 - static_cast<double>(Received + PoolOverflows) / static_cast<double>(Sent());
  }
};

uint16_t ReadLE16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

sResult Failed(const std::string& why) {
  sResult result;
  result.Error = why;
  return result;
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Datagrams the calling thread's network namespace dropped because a UDP
// socket's receive buffer was full (RcvbufErrors; 0 when unreadable).
uint64_t UdpReceiveBufferDrops() {
  std::ifstream snmp("/proc/thread-self/net/snmp");
  std::string names;
  std::string values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Udp:", 0) != 0) {
      continue;
    }
    std::istringstream nameWords(names);
    std::istringstream valueWords(values);
    std::string name;
    std::string value;
    while (nameWords >> name && valueWords >> value) {
      if (name == "RcvbufErrors") {
        return std::strtoull(value.c_str(), nullptr, 10);
      }
    }
  }
  return 0;
}

// Datagrams the host end of the test network's veth pair received, as the
// calling thread's network namespace counts them (0 when unreadable).
uint64_t HostInterfaceDatagrams() {
  std::ifstream dev("/proc/thread-self/net/dev");
  const std::string wanted = cTestNetwork::HostInterface(0) + ":";
  std::string line;
  while (std::getline(dev, line)) {
    std::istringstream words(line);
    std::string name;
    uint64_t bytes = 0;
    uint64_t packets = 0;
    if (words >> name >> bytes >> packets && name == wanted) {
      return packets;
    }
  }
  return 0;
}

// Times the warm-up and the measured interval on the thread that takes the
// frames, and counts the frame IDs taken within the interval. The counters
// of the interval are read at its edges: CPU time innermost.
class cIntervalMeter {
 public:
  cIntervalMeter(const sOptions& options, std::function<uint64_t()> poolOverflows = {})
      : mWarmup(options.Warmup),
        mSeconds(options.Seconds),
        mPoolOverflows(std::move(poolOverflows)),
        mStart(Clock::now()) {}

  // Moves on from warm-up to measuring to done as time passes.
  void Poll(Clock::time_point now) {
    if (mPhase == ePhase::Warmup && now - mStart >= mWarmup) {
      mResult.SocketDrops = UdpReceiveBufferDrops();
      mResult.PoolOverflows = mPoolOverflows ? mPoolOverflows() : 0;
      mResult.InterfaceDatagrams = HostInterfaceDatagrams();
      mProcessCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      mThreadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      mBegin = Clock::now();
      mPhase = ePhase::Measuring;
    } else if (mPhase == ePhase::Measuring && now - mBegin >= mSeconds) {
      const auto end = Clock::now();
      mResult.TakerCpuSeconds = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - mThreadCpu;
      mResult.CpuSeconds = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - mProcessCpu;
      mResult.Seconds = std::chrono::duration<double>(end - mBegin).count();
      mResult.SocketDrops = UdpReceiveBufferDrops() - mResult.SocketDrops;
      mResult.PoolOverflows = (mPoolOverflows ? mPoolOverflows() : 0) - mResult.PoolOverflows;
      mResult.InterfaceDatagrams = HostInterfaceDatagrams() - mResult.InterfaceDatagrams;
      mPhase = ePhase::Done;
    }
  }

  void Take(uint32_t id) {
    if (mPhase != ePhase::Measuring) {
      return;
    }
    if (mResult.Received == 0) {
      mResult.First = id;
      mResult.Last = id;
    }
    mResult.First = std::min(mResult.First, id);
    mResult.Last = std::max(mResult.Last, id);
    ++mResult.Received;
  }
  // Frame datagrams read, when a frame takes more than one.
  void TakeDatagrams(uint64_t count) {
    if (mPhase == ePhase::Measuring) {
      mResult.Datagrams += count;
    }
  }
  // What was sent is counted from the datagrams that reached the host.
  void CountSentFromInterface(uint64_t datagramsPerFrame) {
    mResult.SentFromInterface = datagramsPerFrame;
  }

  bool Done() const { return mPhase == ePhase::Done; }
  bool Measuring() const { return mPhase == ePhase::Measuring; }
  void AddLatency(double micros) { mResult.LatencyMicros.push_back(micros); }
  // Gives up when the interval cannot end (no stream): long past its end.
  bool Overdue(Clock::time_point now) const {
    return now - mStart > mWarmup + mSeconds + std::chrono::seconds(10);
  }
  const sResult& Result() const { return mResult; }

 private:
  enum class ePhase { Warmup, Measuring, Done };
  const std::chrono::duration<double> mWarmup;
  const std::chrono::duration<double> mSeconds;
  const std::function<uint64_t()> mPoolOverflows;
  const Clock::time_point mStart;
  Clock::time_point mBegin;
  ePhase mPhase = ePhase::Warmup;
  double mProcessCpu = 0;
  double mThreadCpu = 0;
  sResult mResult;
};

std::vector<std::string> EmulatorArguments(const sStreamKind& kind, int rate) {
  std::vector<std::string> arguments = {
      "--device", "revision=" + std::to_string(kind.Revision) + ",serial=" + kind.Serial};
  if (rate == kMaxRate) {
    arguments.push_back("--max-rate");
  } else {
    arguments.push_back("--frame-rate");
    arguments.push_back(std::to_string(rate));
  }
  return arguments;
}

// A fresh test network with the emulator playing the camera in it, at rate.
struct sTestStream {
  sTestStream(const sStreamKind& kind, int rate) {
    if (!Network.Ready()) {
      Error = Network.Error();
      return;
    }
    Emulator = std::make_unique<cEmulatorProcess>(Network, EmulatorArguments(kind, rate));
    if (!Emulator->Ready()) {
      Error = "the emulator did not start";
    }
  }
  cTestNetwork Network;
  std::unique_ptr<cEmulatorProcess> Emulator;
  std::string Error;  // empty when both are ready
};

// ------------------------------------------------------------------ library

// Counts the frames a camera's full pool turned away, while attached.
class cOverflowCounter : public cCameraListener {
 public:
  explicit cOverflowCounter(std::shared_ptr<Camera> camera) : mCamera(std::move(camera)) {
    mCamera->AddListener(this);
  }
  ~cOverflowCounter() override { mCamera->RemoveListener(this); }
  cOverflowCounter(const cOverflowCounter&) = delete;
  cOverflowCounter& operator=(const cOverflowCounter&) = delete;

  void FrameQueueOverflow(Camera& /*camera*/) override { mCount.fetch_add(1); }
  uint64_t Count() const { return mCount.load(); }

  // Wakes a waiting application thread when a frame is queued, and notes
  // when the frame became available, by its frame ID.
  void FrameAvailable(Camera& camera) override {
    mAvailableTicks[camera.LastFrameID() % kNoted].store(HighResolutionTicks(),
                                                         std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mLock);
      mAvailable = true;
    }
    mChanged.notify_one();
  }
  // When the frame of this ID was queued (0: not noted).
  uint64_t AvailableTicks(uint32_t id) const {
    return mAvailableTicks[id % kNoted].load(std::memory_order_relaxed);
  }
  // Waits until a frame may be queued, or the limit passes.
  void WaitForFrame(std::chrono::microseconds limit) {
    std::unique_lock<std::mutex> lock(mLock);
    mChanged.wait_for(lock, limit, [this] { return mAvailable; });
    mAvailable = false;
  }

 private:
  std::shared_ptr<Camera> mCamera;
  std::atomic<uint64_t> mCount{0};
  static constexpr size_t kNoted = 4096;
  std::array<std::atomic<uint64_t>, kNoted> mAvailableTicks{};
  std::mutex mLock;
  std::condition_variable mChanged;
  bool mAvailable = false;
};

// The library as an application holds it: the Ethernet transport and a
// camera manager over it, made in the calling thread's network namespace,
// and shut down in the order the transport needs.
class cLibrary {
 public:
  cLibrary()
      : mInputs(std::make_unique<cInputManagerEthernet>()),
        mManager(std::make_unique<CameraManager>(cCameraLibraryStartupSettings(),
                                                 std::vector<cInputManager*>{mInputs.get()},
                                                 BuiltInRevisionFactory())) {
    mManager->Start();
  }
  ~cLibrary() {
    mManager->Shutdown();
    mManager.reset();
    mInputs.reset();
  }
  cLibrary(const cLibrary&) = delete;
  cLibrary& operator=(const cLibrary&) = delete;

  // The initialised camera of that serial, once there is one.
  std::shared_ptr<Camera> WaitForCamera(const std::string& serial,
                                        std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      for (const auto& camera : mManager->Cameras()) {
        if (camera->SerialText() == serial && camera->IsInitialized()) {
          return camera;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

 private:
  std::unique_ptr<cInputManagerEthernet> mInputs;
  std::unique_ptr<CameraManager> mManager;
};

// A frame of the stream measured: its video mode, and for images, whole.
bool Counts(const sStreamKind& kind, const Frame& frame) {
  return frame.VideoMode() == kind.VideoMode && (kind.DatagramsPerFrame == 1 || !frame.IsCorrupt());
}

// Grayscale frames all carry FrameID 0, so what was sent is counted from
// the datagrams that reached the host.
void CountSent(const sStreamKind& kind, cIntervalMeter& meter) {
  if (kind.DatagramsPerFrame > 1) {
    meter.CountSentFromInterface(kind.DatagramsPerFrame);
  }
}

// Takes every frame of the camera with GetNextFrame until the meter is done,
// as an application's frame thread does, sleeping a little whenever the
// queue is empty.
sResult DrainFrames(const sOptions& options, Camera& camera, cOverflowCounter& overflows) {
  RaiseCurrentThreadPriority();
  const sStreamKind& kind = *options.Kind;
  cIntervalMeter meter(options, [&] { return overflows.Count(); });
  CountSent(kind, meter);
  while (!meter.Done()) {
    const auto now = Clock::now();
    if (meter.Overdue(now)) {
      return Failed("the stream stopped");
    }
    meter.Poll(now);
    std::shared_ptr<Frame> frame = camera.GetNextFrame();
    if (!frame) {
      overflows.WaitForFrame(kDrainWait);
      continue;
    }
    if (Counts(kind, *frame)) {
      meter.Take(frame->FrameID());
      // The notices are noted by frame ID: only frames of IDs of their own
      // can be matched to theirs.
      if (kind.DatagramsPerFrame > 1) {
        continue;
      }
      const uint64_t available = overflows.AvailableTicks(frame->FrameID());
      if (meter.Measuring() && available >= frame->ArrivalTicks2() && frame->ArrivalTicks2() != 0) {
        meter.AddLatency(static_cast<double>(available - frame->ArrivalTicks2()) / 1000.0);
      }
    }
  }
  return meter.Result();
}

// Takes every frame as the camera delivers it, on the camera's receive
// thread; the meter lives on that thread (its thread CPU time is then the
// receive thread's).
class cTakingModule : public cCameraModule {
 public:
  cTakingModule(const sOptions& options, std::function<uint64_t()> poolOverflows)
      : mKind(*options.Kind), mMeter(options, std::move(poolOverflows)) {
    CountSent(mKind, mMeter);
  }
  bool ConsumeFrame(Camera& /*camera*/, const std::shared_ptr<Frame>& frame) override {
    if (mDone.load(std::memory_order_acquire)) {
      return true;
    }
    mMeter.Poll(Clock::now());
    if (Counts(mKind, *frame)) {
      mMeter.Take(frame->FrameID());
    }
    if (mMeter.Done()) {
      mDone.store(true, std::memory_order_release);
    }
    return true;
  }
  bool Done() const { return mDone.load(std::memory_order_acquire); }
  // Only once Done.
  const sResult& Result() const { return mMeter.Result(); }

 private:
  const sStreamKind& mKind;
  cIntervalMeter mMeter;
  std::atomic<bool> mDone{false};
};

// The library's frames go to the receiver: an application thread, or a
// camera module on the receive path.
enum class eTaker { Thread, Module };

sResult MeasureLibrary(const sOptions& options, int rate, eTaker taker) {
  sTestStream stream(*options.Kind, rate);
  if (!stream.Error.empty()) {
    return Failed(stream.Error);
  }
  cTestNetwork& network = stream.Network;
  cEmulatorProcess& emulator = *stream.Emulator;
  // The library's threads, and the bench's, start in the host namespace.
  cNamespaceScope host(network.HostNamespace());
  if (!host.Entered()) {
    return Failed("cannot enter the host namespace");
  }
  cLibrary library;
  const sStreamKind& kind = *options.Kind;
  std::shared_ptr<Camera> camera = library.WaitForCamera(kind.Serial, 30s);
  if (!camera) {
    return Failed("the camera was not initialised");
  }
  cOverflowCounter overflows(camera);
  camera->SetDeliverEmptyFrames(true);
  camera->SetVideoType(kind.VideoMode);
  camera->QueueCommand(std::make_shared<cCommand_Start>());
  if (emulator.WaitForLine(std::string("streaming ") + kind.Serial + " " + kind.ModeName, 10s)
          .empty()) {
    return Failed("the camera did not start streaming");
  }
  if (taker == eTaker::Module) {
    cTakingModule module(options, [&] { return overflows.Count(); });
    camera->AddModule(&module);
    const auto limit =
        Clock::now() + std::chrono::duration<double>(options.Warmup + options.Seconds + 10);
    while (!module.Done() && Clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
    }
    camera->RemoveModule(&module);
    if (!module.Done()) {
      return Failed("the stream stopped");
    }
    return module.Result();
  }
  sResult result;
  // On a thread of its own, so that the raised priority ends with it.
  std::thread thread([&] { result = DrainFrames(options, *camera, overflows); });
  thread.join();
  return result;
}

// ------------------------------------------------------------------ bare loop

// A socket descriptor, closed with the object.
class cDescriptor {
 public:
  explicit cDescriptor(int fd) : mFd(fd) {}
  ~cDescriptor() {
    if (mFd >= 0) {
      close(mFd);
    }
  }
  cDescriptor(const cDescriptor&) = delete;
  cDescriptor& operator=(const cDescriptor&) = delete;
  int Get() const { return mFd; }

 private:
  const int mFd;
};

sockaddr_in SocketAddress(const char* address, uint16_t port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(port);
  inet_pton(AF_INET, address, &socketAddress.sin_addr);
  return socketAddress;
}

bool SendTo(int fd, const uint8_t* data, size_t length, const sockaddr_in& to) {
  return sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(length);
}

// Sends a datagram until the emulator logs a line starting with event (each
// try made by send, given its number); false when it never does.
bool SendUntil(cEmulatorProcess& emulator, const std::string& event,
               const std::function<bool(int)>& send) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const size_t seen = emulator.Lines().size();
    if (!send(attempt)) {
      return false;
    }
    if (!emulator.WaitForLine(event, 1s, seen).empty()) {
      return true;
    }
  }
  return false;
}

// A command datagram without data: the header alone.
bool SendCommand(int fd, const sockaddr_in& to, uint16_t type, uint8_t sequence, int32_t code) {
  std::array<uint8_t, NetPacketHeader::kSize> command{};
  NetPacketHeader header;
  header.Type = type;
  header.Flags = kCommandFlags;
  header.Sequence = sequence;
  header.Code = code;
  header.Write(command.data());
  return SendTo(fd, command.data(), command.size(), to);
}

// The host's side of the dialogue that starts the stream: an address and
// this socket's port for the device, the video type unless the device's
// own (objects) is wanted, then the start command.
std::string StartStream(const sStreamKind& kind, cEmulatorProcess& emulator, int fd) {
  const std::string serialText = kind.Serial;
  SerialBytes serial{};
  std::memcpy(serial.data(), serialText.data(), std::min(serial.size(), serialText.size()));
  in_addr device{};
  inet_pton(AF_INET, kBareDeviceAddress, &device);
  const DiscoveryDatagram assign = BuildDiscoveryAssign(device.s_addr, serial, kBareHostPort);
  const sockaddr_in broadcast = SocketAddress(kSubnetBroadcast, kDevicePort);
  if (!SendUntil(emulator, "assigned " + serialText, [&](int /*attempt*/) {
        return SendTo(fd, assign.data(), assign.size(), broadcast);
      })) {
    return "the device took no address";
  }
  const sockaddr_in target = SocketAddress(kBareDeviceAddress, kDevicePort);
  // A new sequence number for every try: a repeated one would not run again.
  if (kind.FrameType != kFrameObjects &&
      !SendUntil(emulator, "command " + serialText + " " + std::to_string(kCommandVideoType) + " ",
                 [&](int attempt) {
                   return SendCommand(fd, target, kCommandVideoType,
                                      static_cast<uint8_t>(20 + attempt), kind.FrameType);
                 })) {
    return "the device took no video type";
  }
  if (!SendUntil(emulator, "streaming " + serialText, [&](int attempt) {
        return SendCommand(fd, target, kCommandStartStop, static_cast<uint8_t>(2 + attempt), 1);
      })) {
    return "the device did not start streaming";
  }
  return std::string();
}

// Follows the fragments of grayscale frames as an assembler would, without
// copying: a frame counts when its fragments came in index order, all of
// one frame counter, up to the one with the last flag.
class cGrayscaleTracker {
 public:
  // The frame counter of the frame this datagram completes, if it does.
  bool Complete(const uint8_t* data, uint32_t length, uint32_t& counter) {
    if (length < static_cast<uint32_t>(kGrayscaleHeaderBytes)) {
      return false;
    }
    const uint16_t word = ReadLE16(data + kGrayscaleFragmentWordOffset);
    const uint32_t index = word & kGrayscaleFragmentIndexMask;
    const uint32_t frame = ReadLE32(data + kEmulatorGrayscaleCounterOffset);
    if (index == 0) {
      mCounter = frame;
      mNext = 1;
      mBroken = false;
    } else if (mBroken || index != mNext || frame != mCounter) {
      mBroken = true;
    } else {
      ++mNext;
    }
    if ((word & kFragmentLast) == 0) {
      return false;
    }
    const bool whole = !mBroken && mNext > 0;
    mNext = 0;
    mBroken = false;
    counter = mCounter;
    return whole;
  }

 private:
  uint32_t mCounter = 0;
  uint32_t mNext = 0;  // 0: waiting for a first fragment
  bool mBroken = false;
};

// Reads frame datagrams with recvmmsg until the meter is done; the frame
// counter of each single-fragment objects frame, or of each whole grayscale
// frame, goes to the meter.
sResult ReceiveBare(const sOptions& options, int fd) {
  RaiseCurrentThreadPriority();
  std::vector<std::array<uint8_t, kReceiveBufferBytes>> buffers(kBatch);
  std::array<iovec, kBatch> parts{};
  std::array<mmsghdr, kBatch> messages{};
  for (unsigned i = 0; i < kBatch; ++i) {
    parts[i] = iovec{buffers[i].data(), buffers[i].size()};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const bool grayscale = options.Kind->FrameType == kFrameGrayscale;
  cGrayscaleTracker tracker;
  cIntervalMeter meter(options);
  while (!meter.Done()) {
    const auto now = Clock::now();
    if (meter.Overdue(now)) {
      return Failed("the stream stopped");
    }
    meter.Poll(now);
    const int n = recvmmsg(fd, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
    for (int i = 0; i < n; ++i) {
      const uint8_t* data = buffers[i].data();
      const uint32_t length = messages[i].msg_len;
      if (grayscale) {
        uint32_t counter = 0;
        if (length >= 2 && ReadLE16(data) == kFrameGrayscale) {
          meter.TakeDatagrams(1);
          if (tracker.Complete(data, length, counter)) {
            meter.Take(counter);
          }
        }
        continue;
      }
      if (length >= static_cast<uint32_t>(kFrameHeaderBytes) && ReadLE16(data) == kFrameObjects &&
          (ReadLE16(data + kFragmentWordOffset) & kFragmentIndexMask) == 0) {
        meter.Take(ReadLE32(data + kFrameCounterOffset));
      }
    }
  }
  return meter.Result();
}

sResult MeasureBareLoop(const sOptions& options, int rate) {
  sTestStream stream(*options.Kind, rate);
  if (!stream.Error.empty()) {
    return Failed(stream.Error);
  }
  cTestNetwork& network = stream.Network;
  cEmulatorProcess& emulator = *stream.Emulator;
  sResult result;
  // On a thread of its own (in the host namespace), so that the raised
  // priority ends with it.
  std::thread receiver([&] {
    cNamespaceScope host(network.HostNamespace());
    if (!host.Entered()) {
      result = Failed("cannot enter the host namespace");
      return;
    }
    cDescriptor socketHandle(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    const int fd = socketHandle.Get();
    const int bufferBytes = cInputEthernet::ReceiveBufferSizeFor(options.Kind->Revision);
    const int on = 1;
    // A wait ends now and then, so that a silent stream ends the loop.
    const timeval wait{0, 100000};
    const sockaddr_in local = SocketAddress(cTestNetwork::HostAddress(0).c_str(), kBareHostPort);
    if (fd < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof(bufferBytes)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
      result = Failed(std::string("socket: ") + std::strerror(errno));
      return;
    }
    const std::string error = StartStream(*options.Kind, emulator, fd);
    result = error.empty() ? ReceiveBare(options, fd) : Failed(error);
  });
  receiver.join();
  return result;
}

// ------------------------------------------------------------------ report

// The system's load averages over 1, 5 and 15 minutes: other work on the
// machine takes CPU time from the emulator and the receivers alike.
std::string LoadAverages() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string RateName(int rate) {
  return rate == kMaxRate ? "max" : std::to_string(rate);
}

struct sRow {
  int Rate = 0;
  sResult Thread;
  sResult Module;
  sResult Bare;
};

void PrintHeading() {
  std::printf("%-8s %-6s %10s %10s %7s %8s %8s %10s %10s\n", "receiver", "asked", "offered/s",
              "received/s", "loss %", "CPU us", "taker us", "sock drops", "pool drops");
}

void PrintResult(const char* receiver, const std::string& rate, const sResult& result) {
  if (!result.Error.empty()) {
    std::printf("%-8s %-6s failed: %s\n", receiver, rate.c_str(), result.Error.c_str());
    return;
  }
  std::printf("%-8s %-6s %10.0f %10.0f %7.3f %8.2f %8.2f %10llu %10llu  %s\n", receiver,
              rate.c_str(), result.OfferedRate(), result.ReceivedRate(), 100.0 * result.LossShare(),
              result.CpuMicrosPerDatagram(), result.TakerMicrosPerDatagram(),
              static_cast<unsigned long long>(result.SocketDrops),
              static_cast<unsigned long long>(result.PoolOverflows),
              result.Lossless() ? "lossless" : "loss");
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) {
    return 0;
  }
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

// Grayscale rows: frames sent and delivered per second, the frames lost,
// and datagrams taken per second.
void PrintGrayscaleHeading() {
  std::printf("%-8s %-6s %7s %11s %5s %7s %11s %8s %8s %10s %10s\n", "receiver", "asked", "sent/s",
              "delivered/s", "lost", "loss %", "datagrams/s", "CPU us", "taker us", "sock drops",
              "pool drops");
}

void PrintGrayscaleResult(const char* receiver, const std::string& rate, const sResult& result,
                          uint64_t perFrame) {
  if (!result.Error.empty()) {
    std::printf("%-8s %-6s failed: %s\n", receiver, rate.c_str(), result.Error.c_str());
    return;
  }
  const double datagramsPerSecond =
      result.Seconds > 0 ? static_cast<double>(result.TakenDatagrams(perFrame)) / result.Seconds
                         : 0;
  std::printf("%-8s %-6s %7.1f %11.1f %5llu %7.2f %11.0f %8.3f %8.3f %10llu %10llu  %s\n", receiver,
              rate.c_str(), result.OfferedRate(), result.ReceivedRate(),
              static_cast<unsigned long long>(result.Lost()), 100.0 * result.LossShare(),
              datagramsPerSecond, result.CpuMicrosPerDatagram(perFrame),
              result.TakerMicrosPerDatagram(perFrame),
              static_cast<unsigned long long>(result.SocketDrops),
              static_cast<unsigned long long>(result.PoolOverflows),
              result.Lossless() ? "lossless" : "loss");
}

// The library's CPU per datagram against the bare loop's on the same rate,
// and the application thread's latency figures.
void PrintComparison(const sRow& row, uint64_t perFrame) {
  const sResult& module = row.Module;
  const sResult& bare = row.Bare;
  if (module.Error.empty() && bare.Error.empty() && bare.CpuMicrosPerDatagram(perFrame) > 0 &&
      bare.TakerMicrosPerDatagram(perFrame) > 0) {
    // Datagrams of image frames cost little each: one more digit.
    const int digits = perFrame > 1 ? 3 : 2;
    std::printf(
        "  library/bare CPU per datagram: process %.*f/%.*f us = %.2f; receiving thread "
        "%.*f/%.*f us = %.2f\n",
        digits, module.CpuMicrosPerDatagram(perFrame), digits, bare.CpuMicrosPerDatagram(perFrame),
        module.CpuMicrosPerDatagram(perFrame) / bare.CpuMicrosPerDatagram(perFrame), digits,
        module.TakerMicrosPerDatagram(perFrame), digits, bare.TakerMicrosPerDatagram(perFrame),
        module.TakerMicrosPerDatagram(perFrame) / bare.TakerMicrosPerDatagram(perFrame));
  }
  const sResult& thread = row.Thread;
  if (thread.Error.empty() && !thread.LatencyMicros.empty()) {
    std::printf(
        "  last datagram in -> frame available: p50 %.1f us, p99 %.1f us, max %.1f us "
        "(%zu frames)\n",
        Percentile(thread.LatencyMicros, 0.5), Percentile(thread.LatencyMicros, 0.99),
        Percentile(thread.LatencyMicros, 1.0), thread.LatencyMicros.size());
  }
}

// The highest offered rate a receiver took without loss; 0 when none.
double HighestLossless(const std::vector<sRow>& rows, sResult sRow::*receiver) {
  double best = 0;
  for (const sRow& row : rows) {
    const sResult& result = row.*receiver;
    if (result.Lossless()) {
      best = std::max(best, result.OfferedRate());
    }
  }
  return best;
}

// The goal (half the bare loop's lossless rate) is set for object frames;
// other streams get the rates alone.
void PrintVerdict(const std::vector<sRow>& rows, bool withGoal) {
  const double module = HighestLossless(rows, &sRow::Module);
  const double thread = HighestLossless(rows, &sRow::Thread);
  const double bare = HighestLossless(rows, &sRow::Bare);
  std::printf(
      "\nhighest lossless rate: bare recvmmsg loop %.0f/s; library, frames taken by a "
      "module %.0f/s, by an application thread %.0f/s\n",
      bare, module, thread);
  bool bareLimitedByEmulator = false;
  for (const sRow& row : rows) {
    if (row.Rate == kMaxRate && row.Bare.Lossless() && row.Bare.OfferedRate() >= bare) {
      bareLimitedByEmulator = true;
    }
  }
  if (bareLimitedByEmulator) {
    std::printf(
        "(the bare loop kept up with the emulator's fastest stream: its own ceiling is "
        "higher, so the comparison is against a lower bound)\n");
  }
  // Where the application thread's frames went: a path that kept up but a
  // pool that overflowed points at the hand-over to the application.
  double pathKeptUp = 0;
  for (const sRow& row : rows) {
    if (row.Thread.Error.empty() && row.Thread.Received > 0 &&
        row.Thread.PathLossShare() < kLosslessShare) {
      pathKeptUp = std::max(pathKeptUp, row.Thread.OfferedRate());
    }
  }
  std::printf("application thread, not counting pool drops: under 0.1 %% lost up to %.0f/s\n",
              pathKeptUp);
  if (!withGoal) {
    return;
  }
  if (bare <= 0) {
    std::printf("verdict: undecided, the bare loop lost frames at every rate\n");
  } else if (module >= 0.5 * bare) {
    std::printf("verdict: goal met, the library's intake reaches %.0f %% of the bare loop's rate\n",
                100.0 * module / bare);
  } else {
    std::printf(
        "verdict: goal missed, the library's intake reaches %.0f %% of the bare loop's "
        "rate\n",
        100.0 * module / bare);
  }
}

// The longest a 0.5 ms sleep took during a second: how long this machine
// may leave a ready thread waiting.
double WorstSleepMillis() {
  double worst = 0;
  const auto end = Clock::now() + 1s;
  while (Clock::now() < end) {
    const auto before = Clock::now();
    std::this_thread::sleep_for(kDrainSleep);
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - before).count());
  }
  return worst;
}

// ------------------------------------------------------------------ options

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--grayscale31] [--seconds N] [--warmup N] [--rates R,R,...]\n"
               "  --grayscale31 a revision 31 camera streaming grayscale at its full\n"
               "                sensor (1280 x 1024), not revision 11 object frames;\n"
               "                rates default to 30,60,120,max\n"
               "  --seconds N   measured seconds per receiver and rate (default 3)\n"
               "  --warmup N    seconds of stream before measuring (default 1)\n"
               "  --rates LIST  offered frame rates; max: as fast as the emulator can\n"
               "                (default 5000,10000,20000,30000,max)\n"
               "Needs root: it makes network namespaces and veth pairs.\n",
               program);
}

bool ParsePositive(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value > 0;
}

bool ParseRates(const std::string& text, std::vector<int>& rates) {
  rates.clear();
  std::istringstream list(text);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (item == "max") {
      rates.push_back(kMaxRate);
      continue;
    }
    double rate = 0;
    if (!ParsePositive(item.c_str(), rate) || rate > 1e7) {
      return false;
    }
    rates.push_back(static_cast<int>(rate));
  }
  return !rates.empty();
}

bool ParseOptions(int argc, char** argv, sOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--grayscale31") {
      options.Kind = &kGrayscale31;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) {
      return false;
    }
    ++i;
    bool good = false;
    if (option == "--seconds") {
      good = ParsePositive(value, options.Seconds);
    } else if (option == "--warmup") {
      good = ParsePositive(value, options.Warmup);
    } else if (option == "--rates") {
      good = ParseRates(value, options.Rates);
      options.RatesGiven = good;
    }
    if (!good) {
      return false;
    }
  }
  if (options.Kind != &kObjects11 && !options.RatesGiven) {
    options.Rates = kGrayscaleRates;
  }
  return true;
}

}  // namespace
}  // namespace CameraLibrary

int main(int argc, char** argv) {
  using namespace CameraLibrary;
  sOptions options;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    Usage(argv[0]);
    return 0;
  }
  if (!ParseOptions(argc, argv, options)) {
    Usage(argv[0]);
    return 2;
  }
  if (!Testing::CanMakeNamespaces()) {
    std::fprintf(stderr,
                 "%s: needs root, to make the network namespaces and veth pairs the stream "
                 "runs over; run it as root (sudo %s)\n",
                 argv[0], argv[0]);
    return 1;
  }
  const sStreamKind& kind = *options.Kind;
  const bool objects = kind.DatagramsPerFrame == 1;
  if (objects) {
    std::printf("object frames (one datagram each) from the device emulator over a veth pair;\n");
  } else {
    std::printf(
        "revision %u camera, %s frames of its full sensor (%llu x %llu, %llu datagrams each)\n"
        "from the device emulator over a veth pair;\n",
        static_cast<unsigned>(kind.Revision), kind.ModeName,
        static_cast<unsigned long long>(kSensor31Width),
        static_cast<unsigned long long>(kSensor31Height),
        static_cast<unsigned long long>(kind.DatagramsPerFrame));
  }
  std::printf(
      "%.1f s measured after %.1f s of warm-up, per receiver and rate; %u cores, "
      "load average %s\n\n",
      options.Seconds, options.Warmup, std::thread::hardware_concurrency(), LoadAverages().c_str());
  objects ? PrintHeading() : PrintGrayscaleHeading();
  std::fflush(stdout);
  const auto print = [&](const char* receiver, int rate, const sResult& result) {
    if (objects) {
      PrintResult(receiver, RateName(rate), result);
    } else {
      PrintGrayscaleResult(receiver, RateName(rate), result, kind.DatagramsPerFrame);
    }
  };
  std::vector<sRow> rows;
  for (const int rate : options.Rates) {
    sRow row;
    row.Rate = rate;
    row.Thread = MeasureLibrary(options, rate, eTaker::Thread);
    print("thread", rate, row.Thread);
    row.Module = MeasureLibrary(options, rate, eTaker::Module);
    print("module", rate, row.Module);
    row.Bare = MeasureBareLoop(options, rate);
    print("bare", rate, row.Bare);
    PrintComparison(row, kind.DatagramsPerFrame);
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (!objects) {
    std::printf(
        "\nsent/s: frames the emulator sent per second. The library's grayscale frames all "
        "carry\nframe ID 0, so for the library (thread, module) sent is the datagrams that "
        "reached the\nhost end of the veth pair in the interval over %llu, rounded, and lost "
        "is sent less\ndelivered (the interval's edges fall between frames, so this counts "
        "whole frames);\nfor the bare loop sent is the span of the frame counters the "
        "emulator writes into\nevery fragment, and lost its gaps. delivered/s: whole frames "
        "(every fragment, in order;\nfor the library not Corrupt) per second. datagrams/s: "
        "the bare loop's frame datagrams\nread, for the library %llu per frame delivered. "
        "CPU us: CPU time of the whole bench\nprocess per such datagram; taker us: the part "
        "of it on the thread that took the frames\n(the application's frame thread, the "
        "camera's receive thread for the module, or the\nbare loop). sock drops: UDP receive "
        "buffer overflows. pool drops: frames the library's\nfull frame pool turned away.\n",
        static_cast<unsigned long long>(kind.DatagramsPerFrame),
        static_cast<unsigned long long>(kind.DatagramsPerFrame));
    std::printf("load average at the end: %s; the worst 0.5 ms sleep in a second took %.1f ms\n",
                LoadAverages().c_str(), WorstSleepMillis());
    PrintVerdict(rows, false);
    return 0;
  }
  std::printf(
      "\noffered/s: frame counters spanned per second. CPU us: CPU time of the whole "
      "bench process\nper frame datagram taken; taker us: the part of it on the thread "
      "that took the frames\n(the application's frame thread, the camera's receive thread for "
      "the module,\nor the bare loop). sock "
      "drops: UDP receive buffer\noverflows. pool drops: frames the library's full frame "
      "pool turned away.\n");
  std::printf("load average at the end: %s; the worst 0.5 ms sleep in a second took %.1f ms\n",
              LoadAverages().c_str(), WorstSleepMillis());
  PrintVerdict(rows, true);
  return 0;
}
