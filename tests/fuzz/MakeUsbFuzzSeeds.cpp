// Writes the seed corpora of the USB frame-path fuzz targets from the packet
// builders of emulator/usb:
//
//   make_usb_fuzz_seeds OUTDIR
//
// makes OUTDIR/<target>/seed-<n> for every USB target. The corpora under
// tests/fuzz/corpus/ were made this way; run it again after changing the
// script format or the builders.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UsbFuzzScript.h"
#include "usb/UsbPacketBuilder.h"

namespace {

namespace Usb = Emulator::Usb;
using UsbFuzz::Bytes;
using UsbFuzz::cScriptWriter;

// Every packet built here carries frame counter 7; only the type, the camera ID (1 unless given)
// and the quality code vary, and Usb::Packet lays the header and payload out in the chosen layout.
Usb::Bytes Wrap(Usb::eLayout layout, uint8_t type, const Usb::Bytes& payload, uint8_t id = 1,
                uint8_t quality = 0) {
  Usb::sHeader header;
  header.Type = type;
  header.FrameCounter = 7;
  header.CameraID = id;
  header.QualityCode = quality;
  return Usb::Packet(layout, header, payload);
}

// The payload with the two leading bytes a checked-packet op expects.
Bytes Checked(uint8_t type, const Bytes& payload) {
  // The second byte, 3, becomes the frame counter when WithValidChecks in the USB targets wraps
  // the op; its low nibble also gives camera ID 3, and bit 7 clear leaves the sync toggle off.
  Bytes bytes = {type, 3};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Two discs' runs go into one list, so each segment payload holds more than one shape; callers
// code the same runs in every segment coding they seed.
Usb::Bytes Discs(Usb::eSegmentCoding coding) {
  std::vector<Usb::sRun> runs = Usb::Disc(8, 8, 3);
  const auto more = Usb::Disc(20, 14, 1);
  runs.insert(runs.end(), more.begin(), more.end());
  return Usb::SegmentPayload(coding, runs);
}

// Three objects, the middle one written out field by field instead of through ObjectAt, followed
// by a second list of two pairs.
Usb::Bytes Objects() {
  return Usb::ObjectPayload({Usb::ObjectAt(3, 4, 8), {0, 0, 0, 1}, Usb::ObjectAt(9, 2, 4)},
                            {{1, 3}, {3, 2}});
}

Usb::Bytes Objects21() {
  return Usb::Object21Payload({{5.5f, 6.5f, 0.5f, 255 * 9}, {20, 10, 1, 255 * 2}});
}

// Three runs start one column left of (x, y), on the rows above, at and below it, with 250 only in
// the middle of the middle run, so each spot has one peak. Callers pass x and y of at least 2, so
// no coordinate goes below 1.
std::vector<Usb::sPrecisionRun> Spot(int x, int y) {
  return {
      {x - 1, y - 1, {40, 120, 40}}, {x - 1, y, {120, 250, 120}}, {x - 1, y + 1, {40, 120, 40}}};
}

// A scan of 8 x 8 blocks that all repeat the previous DC value with no AC
// terms: code 00 (DC difference 0), then 1010 (end of block), padded with
// ones.
Usb::Bytes FlatScan(int blocks) {
  Usb::Bytes scan;
  uint32_t bits = 0;
  int count = 0;
  // Appends the low width bits of value, most significant first. A byte is pushed each time eight
  // bits have gathered, so bits and count carry a partial byte from one call to the next.
  auto put = [&](uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      bits = bits << 1 | ((value >> i) & 1);
      if (++count == 8) {
        scan.push_back(static_cast<uint8_t>(bits));
        bits = 0;
        count = 0;
      }
    }
  };
  // Each block adds six bits, 001010. Four blocks give exactly 24 bits, the bytes 0x28, 0xA2,
  // 0x8A, with nothing left over to pad.
  for (int b = 0; b < blocks; ++b) {
    put(0b00, 2);
    put(0b1010, 4);
  }
  // Fills the last partial byte with ones. With two blocks, 12 bits leave count at 4, four ones
  // follow, and the scan is 0x28, 0xAF. With 60 blocks, 360 bits give 45 whole bytes and nothing
  // is added.
  while (count != 0) {
    put(1, 1);
  }
  return scan;
}

// Creates the target folder and any missing parents. The seeds are written in order as seed-0,
// seed-1 and so on, and opening a file this way replaces any earlier seed of that name.
void Write(const std::filesystem::path& dir, const std::string& target,
           const std::vector<Bytes>& seeds) {
  const std::filesystem::path folder = dir / target;
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
  }
}

}  // namespace

// Without exactly one argument, the program prints its usage and exits with status 2 before
// writing anything.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  using F = Usb::eLayout;
  using C = Usb::eSegmentCoding;
  // small has the 32 x 24 size of the imagers in the scripts it is sent to, and interleaved the
  // 128 x 6 size.
  const Usb::sImage small = Usb::Pattern(32, 24, 1);
  const Usb::sImage interleaved = Usb::Pattern(128, 6, 2);

  // In the second seed, flags 5 turn on keeping raw packets and delivering corrupt frames, with
  // threshold 0. The hand-written seven-byte packet that follows goes in as received, without
  // checks.
  Write(dir, "usb_footer_checked_packet_fuzzer",
        {cScriptWriter(32, 24)
             .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 0, Discs(C::FooterChecked)))
             .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 1, small.Pixels))
             .Op(UsbFuzz::kTakeFrame)
             .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 2, Objects()))
             .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 4, {0, 0, 9, 1, 2, 3, 4, 5}))
             .Script(),
         cScriptWriter(32, 24)
             .Op(UsbFuzz::kSettings, {5, 0})
             .Op(UsbFuzz::kCheckedPacket, Checked(0, Discs(C::FooterChecked)))
             .Op(UsbFuzz::kPacket, {0x00, 0x00, 0x80, 0x2A, 0x10, 0x20, 0x30})
             .Script()});

  // In the second seed, window bytes {2, 2, 20, 15} on the 32 x 24 imager give left 2, top 2,
  // right 2 + 20 % 30 = 22 and bottom 2 + 15 % 22 = 17. Flags 2 then turn on decompression on
  // demand before the scan of type 6.
  Write(dir, "usb_long_header_packet_fuzzer",
        {cScriptWriter(32, 24)
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 0, Discs(C::LongHeader)))
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 0, Discs(C::LongHeader), 2))
             .Op(UsbFuzz::kStopStart)
             .Op(UsbFuzz::kSettings, {16, 0})
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 1, Usb::Pattern(16, 12, 3).Pixels))
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 2, Objects()))
             .Script(),
         cScriptWriter(32, 24)
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, Spot(5, 5))))
             .Op(UsbFuzz::kWindow, {2, 2, 20, 15})
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, Spot(9, 9))))
             .Op(UsbFuzz::kSettings, {2, 0})
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 6, FlatScan(4 * 60), 1, 2))
             .Op(UsbFuzz::kTakeFrame)
             .Script()});

  // The second seed's checked packet of type 0x80 becomes type 0 with quality code 2 (0x80 >> 6),
  // carrying an empty payload.
  Write(dir, "usb_long_header21_packet_fuzzer",
        {cScriptWriter(32, 16)
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 0, Discs(C::LongHeader21)))
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 2, Objects21()))
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 3, Usb::Interleaved21Payload(Usb::Pattern(32, 16, 4), 1)))
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader21, 90, Spot(6, 6))))
             .Script(),
         cScriptWriter(16, 16)
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 7, FlatScan(4), 1, 3))
             .Op(UsbFuzz::kCheckedPacket, Checked(0x80, {}))
             .Op(UsbFuzz::kTakeFrame)
             .Script()});

  // In the second seed, flags 0 leave every option off except delivering empty frames, and 100
  // becomes the threshold.
  Write(dir, "usb_compact_packet_fuzzer",
        {cScriptWriter(128, 6)
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 3, Usb::InterleavedPayload(interleaved, 5, 1)))
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 3, Usb::InterleavedPayload(interleaved, 6, 2)))
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 0, Discs(C::Compact)))
             .Script(),
         cScriptWriter(64, 48)
             .Op(UsbFuzz::kSettings, {0, 100})
             .Op(UsbFuzz::kPacket,
                 Wrap(F::Compact, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::Compact, 0, Spot(10, 10))))
             .Op(UsbFuzz::kPacket,
                 Wrap(F::Compact, 5,
                      Usb::WeightedPayload({{4, 3, 5, 1000, 500}, {5, 4, 3, 700, 300}})))
             .Script()});

  // The chunk-stream seed cuts the segment payload into consecutive four-byte entries and closes
  // the frame with an end-of-frame entry. Its imager is 0 x 0, an imager not yet identified.
  std::vector<Usb::Bytes> entries;
  const Usb::Bytes disc = Discs(C::ChunkStream);
  for (size_t at = 0; at < disc.size(); at += 4) {
    entries.emplace_back(disc.begin() + static_cast<std::ptrdiff_t>(at),
                         disc.begin() + static_cast<std::ptrdiff_t>(at + 4));
  }
  entries.push_back(Usb::EndOfFrameEntry());
  // The second packet is three hand-written bytes between two transfers. The last transfer holds
  // only an end-of-frame entry.
  Write(dir, "usb_chunk_stream_packet_fuzzer",
        {cScriptWriter(0, 0)
             .Op(UsbFuzz::kPacket, Usb::ChunkTransfer(entries))
             .Op(UsbFuzz::kPacket, {0x0A, 0x00, 0x00})
             .Op(UsbFuzz::kPacket, Usb::ChunkTransfer({Usb::EndOfFrameEntry()}))
             .Script()});

  // Selectors 0 to 3 pick FooterChecked, LongHeader, LongHeader21 and Compact in FormatOf, so each
  // seed's payload uses its camera's segment coding. Window bytes {3, 2, 50, 40} on 64 x 48 give
  // right 53 and bottom 42.
  Write(dir, "usb_segment_decoder_fuzzer",
        {cScriptWriter(64, 48, 0)
             .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 0, Discs(C::FooterChecked)))
             .Script(),
         cScriptWriter(64, 48, 1)
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 0, Discs(C::LongHeader)))
             .Script(),
         cScriptWriter(64, 48, 2)
             .Op(UsbFuzz::kWindow, {3, 2, 50, 40})
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 0, Discs(C::LongHeader21)))
             .Script(),
         cScriptWriter(64, 48, 3)
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 0, Discs(C::Compact)))
             .Script()});

  // In seed 1, flags 16 store video mode 1 before a 16 x 12 image, and decimation 0 comes before
  // the full 32 x 24 one. Seed 2 sends a three-byte grayscale payload to the LongHeader21 camera.
  Write(
      dir, "usb_grayscale_decoder_fuzzer",
      {cScriptWriter(32, 24, 0)
           .Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 1, small.Pixels))
           .Script(),
       cScriptWriter(32, 24, 1)
           .Op(UsbFuzz::kSettings, {16, 0})
           .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 1, Usb::Pattern(16, 12, 5).Pixels))
           .Op(UsbFuzz::kDecimation, {0})
           .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 1, small.Pixels))
           .Script(),
       cScriptWriter(32, 24, 2).Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 1, {1, 2, 3})).Script()});

  // Selector 0 picks FooterChecked and selector 1 picks LongHeader21, matching the two object
  // codings.
  Write(
      dir, "usb_object_decoder_fuzzer",
      {cScriptWriter(64, 48, 0).Op(UsbFuzz::kPacket, Wrap(F::FooterChecked, 2, Objects())).Script(),
       cScriptWriter(64, 48, 1)
           .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 2, Objects21()))
           .Script()});

  // In seed 1, window bytes {0, 0, 15, 15} on the 32 x 16 imager give right 15 % 32 = 15 and
  // bottom 15 % 16 = 15. That 16 x 16 window has the size of the second pattern.
  Write(dir, "usb_interleaved_decoder_fuzzer",
        {cScriptWriter(128, 6, 0)
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 3, Usb::InterleavedPayload(interleaved, 1, 0)))
             .Op(UsbFuzz::kPacket, Wrap(F::Compact, 3, Usb::InterleavedPayload(interleaved, 63, 2)))
             .Script(),
         cScriptWriter(32, 16, 1)
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 3, Usb::Interleaved21Payload(Usb::Pattern(32, 16, 6), 7)))
             .Op(UsbFuzz::kWindow, {0, 0, 15, 15})
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 3, Usb::Interleaved21Payload(Usb::Pattern(16, 16, 7), 0)))
             .Script()});

  // The third entry sits at (60, 47), on the last row of the 64 x 48 imager.
  Write(dir, "usb_weighted_decoder_fuzzer",
        {cScriptWriter(64, 48, 0)
             .Op(UsbFuzz::kPacket,
                 Wrap(F::Compact, 5,
                      Usb::WeightedPayload(
                          {{4, 3, 5, 1000, 500}, {5, 4, 3, 700, 300}, {60, 47, 4, 9, 9}})))
             .Script()});

  // Seed 0 sends 60 flat blocks to an 8 x 8 imager. Seed 1 sends two blocks, as many 8 x 8 blocks
  // as cover the 16 x 8 imager, with decompression on demand turned on.
  Write(dir, "usb_mjpeg_decoder_fuzzer",
        {cScriptWriter(8, 8, 0)
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 6, FlatScan(60), 1, 2))
             .Script(),
         cScriptWriter(16, 8, 1)
             .Op(UsbFuzz::kSettings, {2, 0})
             .Op(UsbFuzz::kPacket, Wrap(F::LongHeader, 7, FlatScan(2), 1, 1))
             .Script()});

  // The first packet has a run at (61, 47), on the last row of the imager. The window bytes {0, 0,
  // 31, 23} give a 32 x 24 window, since 31 % 64 = 31 and 23 % 48 = 23.
  Write(dir, "usb_precision_decoder_fuzzer",
        {cScriptWriter(64, 48, 0)
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100,
                                            {{10, 10, {10, 200, 200, 10}}, {61, 47, {200, 200}}})))
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, Spot(30, 20))))
             .Op(UsbFuzz::kWindow, {0, 0, 31, 23})
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader, 100, Spot(3, 3))))
             .Script(),
         cScriptWriter(64, 48, 1)
             .Op(UsbFuzz::kPacket,
                 Wrap(F::LongHeader, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::LongHeader21, 80, Spot(40, 30))))
             .Script(),
         cScriptWriter(64, 48, 2)
             .Op(UsbFuzz::kSettings, {0, 100})
             .Op(UsbFuzz::kPacket,
                 Wrap(F::Compact, 4,
                      Usb::PrecisionPayload(Usb::ePrecisionCoding::Compact, 0, Spot(2, 2))))
             .Script()});
  return 0;
}
