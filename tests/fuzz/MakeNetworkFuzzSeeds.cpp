// Writes the seed corpus of the network frame-path fuzz target from the
// frame builders of the network device emulator:
//
//   make_network_fuzz_seeds OUTDIR
//
// makes OUTDIR/network_frame_fuzzer/seed-<n>: one script per video mode with
// two frames of the emulator's scene, fragmented, followed by the
// application taking the newest frame. The corpus under tests/fuzz/corpus/
// was made this way; run it again after changing the builders.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UsbFuzzScript.h"
#include "network/Blobs.h"
#include "network/Fragmenter.h"
#include "network/FramePayloads.h"
#include "network/MJPEGEncoder.h"
#include "network/Scene.h"

namespace {

namespace Emu = DeviceEmulator;
using UsbFuzz::Bytes;
using UsbFuzz::cScriptWriter;

// A small sensor window keeps the seeds small; the fuzz camera starts with
// the same window (0, 0)-(255, 255).
constexpr int kEdge = 256;
constexpr int kThreshold = 200;

Bytes Frame(int mode, uint32_t counter) {
  Emu::sPicture picture;
  Emu::cScene(kEdge, kEdge).Render(counter, picture);
  Emu::sFrameHeader header;
  header.Window = picture.Whole();
  header.Counter = counter;
  switch (mode) {
    case 0:
      return Emu::BuildSegmentFrame(header, picture, kThreshold);
    case 1:
      return Emu::BuildGrayscaleFrame(header, picture);
    case 2:
      return Emu::BuildObjectFrame(header, Emu::FindBlobs(picture, header.Window, kThreshold));
    case 3:
      return Emu::BuildPrecisionFrame(header, picture, kThreshold);
    default: {
      std::vector<uint8_t> scan;
      Emu::cMJPEGEncoder::Encode(picture, header.Window, 1, scan);
      return Emu::BuildMJPEGFrame(header, 1, scan);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path directory = std::filesystem::path(argv[1]) / "network_frame_fuzzer";
  std::filesystem::create_directories(directory);
  for (int mode = 0; mode < 5; ++mode) {
    cScriptWriter script(0, 0);
    // Two frames each (one for grayscale, whose frames are large).
    for (uint32_t counter = 1; counter <= (mode == 1 ? 1u : 2u); ++counter) {
      // Small datagrams, so that every frame comes in several fragments.
      for (const Bytes& datagram : Emu::FragmentFrame(Frame(mode, counter), 600)) {
        script.Op(UsbFuzz::kPacket, datagram);
      }
    }
    script.Op(UsbFuzz::kTakeFrame);
    const std::filesystem::path file = directory / ("seed-" + std::to_string(mode));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(script.Script().data()),
               static_cast<std::streamsize>(script.Script().size()));
  }
  return 0;
}
