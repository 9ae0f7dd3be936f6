// device-emulator: plays network devices on one interface for tests and
// demonstrations. One line per event on standard output:
//   ready IFNAME
//   announce SERIAL
//   assigned SERIAL IP HOSTPORT
//   command SERIAL TYPE CODE SEQUENCE
//   repeat SERIAL TYPE CODE SEQUENCE   (a command heard again, not carried out)
// Each command is carried out once: a "command" line is an execution.
//   reset SERIAL startup|device|signal
//   upload-error SERIAL KIND PROBLEM   (see ImageUpload.h for the words)
//   upload-differs SERIAL KIND EXPECTED_BYTES FIRST_DIFFERENCE
//   upload SERIAL KIND BYTES SHA256    (KIND firmware, fpga or file)
//   upload-skipped SERIAL KIND TOTAL   (a begin and an end without data: the
//                                       device keeps its image; TOTAL is the
//                                       end's total)
//   streaming SERIAL MODE              (MODE segments, grayscale, objects,
//                                       precision, mjpeg or labelled)
//   unsupported-mode SERIAL CODE       (a video type the revision does not
//                                       stream; the mode stays)
//   stopped SERIAL
//   mask SERIAL COUNT pixels blocked SHA256   (COUNT cells of the mask: pixels
//                                       on revision 11, blocks on 29-33)
//   mask-error SERIAL code CODE
// The lines about one upload come in that order, the upload line last.
//
// Revisions 29 to 33 and 49 to 73 (the imaging family) also carry out, one
// line each:
//   lightring SERIAL A0 B0 A1 B1 A2 B2 LED...  (per LED of the ring its three
//                                       channel codes as digits, e.g. 223)
//   window SERIAL LEFT TOP RIGHT BOTTOM    (frames follow the new window)
//   shutter SERIAL delay VALUE | shutter SERIAL strobe VALUE
//   ringwhilestopped SERIAL 0|1
//   revisionvaluea SERIAL VALUE
//   framelock SERIAL CODE VALUE        (code 1 locked to VALUE, 0 unlocked)
//   hardwaretime SERIAL CODE VALUE     (a query answered; VALUE its bytes 36-39)
// Revisions 36 and 37 (colour video cameras) are members of the family that
// stream H.264 colour video (MODE video, frame type 0x1007; revision 37
// also segments and objects when bit 1 of its variant says it has a filter
// switch) and log each colour setting:
//   colour SERIAL matrix V1 ... V12 | gamma G | prescale A B C D
//   colour SERIAL compression MODE QUALITY RATE | enhancement V1 ... V6
//   colour SERIAL resolution INDEX WIDTH HEIGHT   (revision 37)
//   colour-error SERIAL WHAT ...       (a colour command it cannot carry out)
// Revision 37's second FPGA image is the upload kind fpga1.
// and NAME-error SERIAL WHAT ... when such a command cannot be carried out.
// With stamps=match (the default) their status reply reports the version
// stamps of the images in the image directory, so a host uploads nothing
// (begin and end only: upload-skipped lines); with stamps=differ it reports
// other stamps and a host uploads both images, checked byte for byte.
//
// Revisions 23 and 34 (sync devices) and 38 (base unit) stream their own
// datagrams once started, at the programmed frame rate, and log:
//   syncsettings SERIAL mode M input I level L divider D offset O aux A
//       auxlevel AL parameter P rate R outputs HH HH HH HH HH HH HH HH
//   register SERIAL REGISTER VALUE    clockoutput SERIAL CODE VALUE
//   restart-request SERIAL            (revision 23 asked to restart)
// With stamps=differ revision 23 reports blank flash (zero checksums) and
// takes both images; 34 and 38 report other stamps. Their truth lines:
//   SERIAL FRAME timing TICKS FLAGS LEVEL... [tagged LEVEL]
//   SERIAL FRAME orientation DEVICE NUMBER QX QY QZ QW BUTTON
//   SERIAL FRAME base TICKS
// (device time in microsecond ticks; the quaternion normalised; BUTTON -1
// when the sample carries none).
//
// With --truth FILE, one line per frame sent:
//   SERIAL FRAME MODE COUNT then COUNT times X Y ROUNDNESS BRIGHTNESS
// FRAME is the frame counter the frame carries (grayscale frames carry it
// only where hosts do not look), MODE as above, and each group one marker as
// the device found it in the picture it rendered for the frame (before any
// compression): 8-connected pixels above the threshold, centroid weighted by
// pixel value, X, Y and ROUNDNESS as f32 printed with 9 significant digits
// (so they read back exactly), BRIGHTNESS the sum of the pixel values. In
// objects mode these are exactly the values of the frame's records.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NetworkEmulator.h"

namespace {

using DeviceEmulator::MAC;
using DeviceEmulator::sDeviceConfig;
using DeviceEmulator::sFaults;
using DeviceEmulator::sStreamOptions;

#ifndef DEVICE_EMULATOR_IMAGE_DIR
#define DEVICE_EMULATOR_IMAGE_DIR ""
#endif

volatile std::atomic<bool> gStop{false};
volatile std::atomic<int> gRestarts{0};

void OnSignal(int) {
  gStop.store(true);
}

void OnRestartSignal(int) {
  gRestarts.fetch_add(1);
}

void PrintHelp() {
  std::puts(
      "usage: device-emulator --interface IFNAME --device FIELDS [--device FIELDS ...] [faults]\n"
      "\n"
      "Plays network devices on the interface (run it in a network namespace of\n"
      "its own; it needs the right to open raw packet sockets).\n"
      "\n"
      "  --interface IFNAME        the interface the devices sit on\n"
      "  --device FIELDS           one device: revision=R,serial=S[,variant=V]\n"
      "                            [,option=O][,model=M][,mac=aa:bb:cc:dd:ee:ff]\n"
      "                            [,stamps=match|differ]; R 11, 23, 29 to 34,\n"
      "                            36, 37, 38 or 49 to 73 (variant 16 or 18: the\n"
      "                            second hardware variant of revisions 49 and\n"
      "                            later)\n"
      "                            (stamps: every revision but 11 reports the\n"
      "                            version stamps or checksums of the images it\n"
      "                            runs, or others; default match)\n"
      "faults (for every device):\n"
      "  --drop-acks PERCENT       drop this share of acknowledgements\n"
      "  --delay-acks PERCENT,MS   delay this share of acknowledgements by MS\n"
      "  --delay-ack-of TYPE,MS    delay the acknowledgements of commands of\n"
      "                            TYPE by MS (their reply data goes at once)\n"
      "  --silent-after SECONDS    stop sending to the host this long after\n"
      "                            taking an address (0: never send to it)\n"
      "  --never-accept            ignore every address assignment\n"
      "  --reset-burst COUNT,MS    after the host's start-up reset, ask COUNT\n"
      "                            times for a reset, MS apart\n"
      "  --short-announce          announce with a datagram cut short\n"
      "  --reply-type TYPE         answer commands of TYPE with reply data\n"
      "  --late-reply-of TYPE      send the reply data of commands of TYPE once\n"
      "                            more, right before the answers to the next\n"
      "                            command\n"
      "  --acknowledge COUNT       acknowledge only the first COUNT commands after\n"
      "                            taking an address (0: none), then stay silent\n"
      "                            about commands (they are still carried out)\n"
      "faults of the command path (for every device, both directions: commands\n"
      "received, and acknowledgements, replies, status reports and fragments\n"
      "sent; P is a share from 0 to 1):\n"
      "  --drop-datagrams P        drop this share\n"
      "  --duplicate-datagrams P   deliver this share twice\n"
      "  --reorder-datagrams P     deliver this share after the datagram behind it\n"
      "                            (or 20 ms late when none follows)\n"
      "faults of frames (for every device; P is a share from 0 to 1):\n"
      "  --drop-fragments P        drop this share of fragments\n"
      "  --duplicate-fragments P   send this share of fragments twice\n"
      "  --reorder-fragments P     send this share after the fragment behind it\n"
      "  --delay-fragments P[,MS]  hold this share back by MS (default 50)\n"
      "  --truncate-fragments P    cut this share shorter than their header\n"
      "  --corrupt-windows P       give this share of frames an impossible window\n"
      "                            (left past right, or bottom below the sensor)\n"
      "  --fault-seed N            seed of the fault draws (default 1)\n"
      "streams:\n"
      "  --images DIR              images uploads are checked against (NAME.img;\n"
      "                            default " DEVICE_EMULATOR_IMAGE_DIR
      ")\n"
      "  --truth FILE              write each frame's ground truth to FILE\n"
      "  --max-rate                stream frames as fast as they can be made\n"
      "  --frame-rate FPS          pace frames at FPS whatever the host programs\n"
      "  --mjpeg-quality CODE      MJPEG quality code 0-3 (25, 50, 75, 100 %;\n"
      "                            default 1)\n"
      "  --help                    this text\n"
      "\n"
      "SIGUSR1 power-cycles every device: it forgets its address, uploads and\n"
      "settings and announces itself again (event: reset SERIAL signal).\n"
      "\n"
      "Events on standard output, one per line: ready IFNAME; announce SERIAL;\n"
      "assigned SERIAL IP HOSTPORT; command SERIAL TYPE CODE SEQUENCE;\n"
      "repeat SERIAL TYPE CODE SEQUENCE; reset SERIAL startup|device|signal;\n"
      "upload-error SERIAL KIND PROBLEM; upload-differs SERIAL KIND EXPECTED OFFSET;\n"
      "upload SERIAL KIND BYTES SHA256; upload-skipped SERIAL KIND TOTAL;\n"
      "streaming SERIAL MODE; unsupported-mode SERIAL CODE; stopped SERIAL;\n"
      "revisions 29-33 and 49-73: lightring, window, shutter, ringwhilestopped,\n"
      "revisionvaluea, framelock, hardwaretime SERIAL ... (see the source).\n"
      "Truth lines: SERIAL FRAME MODE COUNT, then X Y ROUNDNESS BRIGHTNESS per marker.");
}

bool ParseShare(const std::string& text, double& share) {
  char* end = nullptr;
  errno = 0;
  share = std::strtod(text.c_str(), &end);
  return !text.empty() && errno == 0 && end != nullptr && *end == '\0' && share >= 0 && share <= 1;
}

bool ParsePositive(const std::string& text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && errno == 0 && end != nullptr && *end == '\0' && value > 0 && value <= 1e6;
}

bool ParseNumber(const std::string& text, long low, long high, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && errno == 0 && end != nullptr && *end == '\0' && value >= low &&
         value <= high;
}

bool ParseMAC(const std::string& text, MAC& mac) {
  unsigned parts[6];
  char tail;
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &parts[4], &parts[5], &tail) != 6) {
    return false;
  }
  for (int i = 0; i < 6; ++i) {
    if (parts[i] > 0xFF) {
      return false;
    }
    mac[static_cast<size_t>(i)] = static_cast<uint8_t>(parts[i]);
  }
  return true;
}

// A locally administered MAC made from the serial and the device's place.
MAC DefaultMAC(const std::string& serial, size_t place) {
  uint32_t hash = 2166136261u;
  for (char c : serial) {
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  }
  return MAC{0x02,
             static_cast<uint8_t>(place),
             static_cast<uint8_t>(hash >> 24),
             static_cast<uint8_t>(hash >> 16),
             static_cast<uint8_t>(hash >> 8),
             static_cast<uint8_t>(hash)};
}

bool ParseDevice(const std::string& fields, size_t place, sDeviceConfig& device) {
  bool hasMAC = false;
  bool hasRevision = false;
  size_t start = 0;
  while (start <= fields.size()) {
    size_t comma = fields.find(',', start);
    if (comma == std::string::npos) {
      comma = fields.size();
    }
    const std::string item = fields.substr(start, comma - start);
    start = comma + 1;
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      return false;
    }
    const std::string key = item.substr(0, equals);
    const std::string value = item.substr(equals + 1);
    long number = 0;
    if (key == "revision" && ParseNumber(value, 0, 255, number)) {
      device.Revision = static_cast<uint8_t>(number);
      hasRevision = true;
    } else if (key == "serial" && !value.empty() && value.size() <= 16) {
      device.Serial = value;
    } else if (key == "variant" && ParseNumber(value, 0, 255, number)) {
      device.Variant = static_cast<uint8_t>(number);
    } else if (key == "option" && ParseNumber(value, 0, 255, number)) {
      device.Option = static_cast<uint8_t>(number);
    } else if (key == "model" && ParseNumber(value, 0, 255, number)) {
      device.ModelOption = static_cast<uint8_t>(number);
    } else if (key == "mac" && ParseMAC(value, device.Address)) {
      hasMAC = true;
    } else if (key == "stamps" && (value == "match" || value == "differ")) {
      device.StampsMatch = value == "match";
    } else {
      return false;
    }
  }
  if (!hasRevision || device.Serial.empty()) {
    return false;
  }
  if (!hasMAC) {
    device.Address = DefaultMAC(device.Serial, place);
  }
  return true;
}

bool ParsePair(const std::string& text, long high1, long high2, int& first, int& second) {
  const size_t comma = text.find(',');
  long a = 0;
  long b = 0;
  if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), 0, high1, a) ||
      !ParseNumber(text.substr(comma + 1), 0, high2, b)) {
    return false;
  }
  first = static_cast<int>(a);
  second = static_cast<int>(b);
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "device-emulator: %s (see --help)\n", problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string interfaceName;
  std::vector<sDeviceConfig> devices;
  sFaults faults;
  sStreamOptions stream;
  stream.ImageDirectory = DEVICE_EMULATOR_IMAGE_DIR;
  std::string truthPath;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    long number = 0;
    if (option == "--help") {
      PrintHelp();
      return 0;
    } else if (option == "--interface") {
      if (!value(interfaceName)) {
        return Usage("--interface needs a name");
      }
    } else if (option == "--device") {
      sDeviceConfig device;
      if (!value(text) || !ParseDevice(text, devices.size(), device)) {
        return Usage("bad --device");
      }
      devices.push_back(device);
    } else if (option == "--drop-acks") {
      if (!value(text) || !ParseNumber(text, 0, 100, number)) {
        return Usage("--drop-acks needs a percentage");
      }
      faults.DropAckPercent = static_cast<int>(number);
    } else if (option == "--delay-acks") {
      if (!value(text) ||
          !ParsePair(text, 100, 600000, faults.DelayAckPercent, faults.DelayMilliseconds)) {
        return Usage("--delay-acks needs PERCENT,MS");
      }
    } else if (option == "--delay-ack-of") {
      if (!value(text) || !ParsePair(text, 65535, 600000, faults.DelayAckOfType,
                                     faults.DelayAckOfTypeMilliseconds)) {
        return Usage("--delay-ack-of needs TYPE,MS");
      }
    } else if (option == "--silent-after") {
      if (!value(text) || !ParseNumber(text, 0, 1000000, number)) {
        return Usage("--silent-after needs seconds");
      }
      faults.SilentAfterSeconds = static_cast<double>(number);
    } else if (option == "--never-accept") {
      faults.NeverAccept = true;
    } else if (option == "--reset-burst") {
      if (!value(text) || !ParsePair(text, 100000, 600000, faults.ResetBurstCount,
                                     faults.ResetBurstIntervalMilliseconds)) {
        return Usage("--reset-burst needs COUNT,MS");
      }
    } else if (option == "--short-announce") {
      faults.ShortAnnounce = true;
    } else if (option == "--reply-type") {
      if (!value(text) || !ParseNumber(text, 0, 65535, number)) {
        return Usage("--reply-type needs a packet type");
      }
      faults.ReplyType = static_cast<int>(number);
    } else if (option == "--late-reply-of") {
      if (!value(text) || !ParseNumber(text, 0, 65535, number)) {
        return Usage("--late-reply-of needs a packet type");
      }
      faults.LateReplyOfType = static_cast<int>(number);
    } else if (option == "--acknowledge") {
      if (!value(text) || !ParseNumber(text, 0, 0x7FFFFFFF, number)) {
        return Usage("--acknowledge needs a count");
      }
      faults.AcknowledgedCommands = static_cast<int>(number);
    } else if (option == "--drop-datagrams" || option == "--duplicate-datagrams" ||
               option == "--reorder-datagrams") {
      double share = 0;
      if (!value(text) || !ParseShare(text, share)) {
        return Usage((option + " needs a share from 0 to 1").c_str());
      }
      DeviceEmulator::sLinkFaults& link = faults.Link;
      double& target = option == "--drop-datagrams"        ? link.Drop
                       : option == "--duplicate-datagrams" ? link.Duplicate
                                                           : link.Reorder;
      target = share;
    } else if (option == "--drop-fragments" || option == "--duplicate-fragments" ||
               option == "--reorder-fragments" || option == "--truncate-fragments" ||
               option == "--corrupt-windows") {
      double share = 0;
      if (!value(text) || !ParseShare(text, share)) {
        return Usage((option + " needs a share from 0 to 1").c_str());
      }
      DeviceEmulator::sFragmentFaults& f = faults.Fragments;
      double& target = option == "--drop-fragments"        ? f.Drop
                       : option == "--duplicate-fragments" ? f.Duplicate
                       : option == "--reorder-fragments"   ? f.Reorder
                       : option == "--truncate-fragments"  ? f.Truncate
                                                           : f.CorruptWindow;
      target = share;
    } else if (option == "--delay-fragments") {
      if (!value(text)) {
        return Usage("--delay-fragments needs P[,MS]");
      }
      const size_t split = text.find(',');
      long milliseconds = 50;
      if (!ParseShare(text.substr(0, split), faults.Fragments.Delay) ||
          (split != std::string::npos &&
           !ParseNumber(text.substr(split + 1), 0, 600000, milliseconds))) {
        return Usage("--delay-fragments needs P[,MS]");
      }
      faults.Fragments.DelaySeconds = milliseconds / 1000.0;
    } else if (option == "--fault-seed") {
      if (!value(text) || !ParseNumber(text, 0, 0x7FFFFFFF, number)) {
        return Usage("--fault-seed needs a number");
      }
      faults.FaultSeed = static_cast<uint64_t>(number);
    } else if (option == "--images") {
      if (!value(stream.ImageDirectory)) {
        return Usage("--images needs a directory");
      }
    } else if (option == "--truth") {
      if (!value(truthPath) || truthPath.empty()) {
        return Usage("--truth needs a file");
      }
    } else if (option == "--max-rate") {
      stream.MaxRate = true;
    } else if (option == "--frame-rate") {
      if (!value(text) || !ParsePositive(text, stream.FrameRate)) {
        return Usage("--frame-rate needs frames per second");
      }
    } else if (option == "--mjpeg-quality") {
      if (!value(text) || !ParseNumber(text, 0, 3, number)) {
        return Usage("--mjpeg-quality needs a code from 0 to 3");
      }
      stream.MJPEGQualityCode = static_cast<uint8_t>(number);
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (interfaceName.empty()) {
    return Usage("--interface is required");
  }
  if (devices.empty()) {
    return Usage("at least one --device is required");
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  struct sigaction restart {};
  restart.sa_handler = OnRestartSignal;
  sigemptyset(&restart.sa_mask);
  sigaction(SIGUSR1, &restart, nullptr);
  signal(SIGPIPE, SIG_IGN);

  DeviceEmulator::cNetworkEmulator emulator(interfaceName, std::move(devices), faults, stream,
                                            truthPath);
  if (!emulator.Open()) {
    return 1;
  }
  emulator.Run(gStop, gRestarts);
  return 0;
}
