// libFuzzer targets for every entry point of the USB frame path that takes
// device bytes: ProcessFramePacket of each layout (the whole reception path),
// or one payload decoder called directly on a frame, with any length, as a
// revision class's override would be. This harness is built once; each
// target adds the definition of kUsbFuzzTarget, the entry point it runs.
//
// Every packet is copied into a buffer of exactly its length, so that
// AddressSanitizer sees any read past it. Besides the sanitizers, a frame
// must never claim more image than it holds.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FrameChecks.h"
#include "UsbFuzzScript.h"
#include "devices/usb/UsbTestCameras.h"

// The position of the target in the list of tests/fuzz/CMakeLists.txt.
extern const int kUsbFuzzTarget;

namespace {

using namespace CameraLibrary;
using FuzzChecks::CheckFrame;
using namespace CameraLibrary::Testing;

enum eTarget {
  kFooterCheckedPackets,
  kLongHeaderPackets,
  kLongHeader21Packets,
  kCompactPackets,
  kChunkStreamPackets,
  kSegmentDecoder,
  kGrayscaleDecoder,
  kObjectDecoder,
  kInterleavedDecoder,
  kWeightedDecoder,
  kMJPEGDecoder,
  kPrecisionDecoder,
};

const eTarget kTarget = static_cast<eTarget>(kUsbFuzzTarget);
const bool kPacketTarget = kTarget <= kChunkStreamPackets;

// The formats a target covers; the script's selector picks one.
eUsbFrameFormat FormatOf(uint8_t selector) {
  using F = eUsbFrameFormat;
  auto pick = [selector](std::initializer_list<F> formats) {
    return formats.begin()[selector % formats.size()];
  };
  switch (kTarget) {
    case kFooterCheckedPackets:
      return F::FooterChecked;
    case kLongHeaderPackets:
      return F::LongHeader;
    case kLongHeader21Packets:
      return F::LongHeader21;
    case kCompactPackets:
      return F::Compact;
    case kChunkStreamPackets:
      return F::ChunkStream;
    case kSegmentDecoder:
      return pick({F::FooterChecked, F::LongHeader, F::LongHeader21, F::Compact});
    case kGrayscaleDecoder:
      return pick({F::FooterChecked, F::LongHeader, F::LongHeader21});
    case kObjectDecoder:
      return pick({F::FooterChecked, F::LongHeader21});
    case kInterleavedDecoder:
      return pick({F::Compact, F::LongHeader21});
    case kWeightedDecoder:
      return pick({F::Compact, F::FooterChecked});
    case kMJPEGDecoder:
      return pick({F::LongHeader, F::LongHeader21});
    case kPrecisionDecoder:
      return pick({F::LongHeader, F::LongHeader21, F::Compact, F::FooterChecked});
  }
  return F::FooterChecked;
}

std::unique_ptr<cUsbTestCamera> MakeCamera(eUsbFrameFormat format) {
  switch (format) {
    case eUsbFrameFormat::FooterChecked:
      return std::make_unique<cUsbTestCamera>();
    case eUsbFrameFormat::LongHeader:
      return std::make_unique<cLongHeaderCamera>();
    case eUsbFrameFormat::LongHeader21:
      return std::make_unique<cLongHeader21Camera>();
    case eUsbFrameFormat::Compact:
      return std::make_unique<cCompactCamera>();
    case eUsbFrameFormat::ChunkStream:
      return std::make_unique<cChunkStreamCamera>();
  }
  return nullptr;
}

// The entry point of a decoder target.
void Decode(cUsbTestCamera& camera, Frame& frame, const UsbFuzz::Bytes& bytes) {
  const uint8_t* packet = bytes.empty() ? nullptr : bytes.data();
  const auto length = static_cast<int32_t>(bytes.size());
  switch (kTarget) {
    case kSegmentDecoder:
      camera.DecodeSegmentPacket(frame, packet, length);
      break;
    case kGrayscaleDecoder:
      camera.DecodeGrayscalePacket(frame, packet, length);
      break;
    case kObjectDecoder:
      camera.DecodeObjectPacket(frame, packet, length);
      break;
    case kInterleavedDecoder:
      camera.DecodeMode3Packet(frame, packet, length);
      break;
    case kWeightedDecoder:
      camera.DecodeMode5Packet(frame, packet, length);
      break;
    case kMJPEGDecoder:
      camera.DecodeMJPEGPacket(frame, packet, length);
      break;
    case kPrecisionDecoder:
      camera.DecodePrecisionPacket(frame, packet, length);
      break;
    default:
      break;
  }
}

// A window inside the imager from four bytes.
void ChooseWindow(cUsbTestCamera& camera, const UsbFuzz::Bytes& bytes) {
  const int width = std::max(camera.ImagerWidth(), 1);
  const int height = std::max(camera.ImagerHeight(), 1);
  auto at = [&bytes](size_t i) { return i < bytes.size() ? bytes[i] : 0; };
  const int left = at(0) % width;
  const int top = at(1) % height;
  const int right = left + at(2) % (width - left);
  const int bottom = top + at(3) % (height - top);
  camera.SetWindowTo(static_cast<uint16_t>(left), static_cast<uint16_t>(top),
                     static_cast<uint16_t>(right), static_cast<uint16_t>(bottom));
}

// Sizes of 0 are an imager not yet identified.
void ChooseImager(cUsbTestCamera& camera, uint8_t width, uint8_t height) {
  camera.SetSensor(width, height);
}

// A packet of the camera's layout with valid checks around the payload.
UsbFuzz::Bytes WithValidChecks(eUsbFrameFormat format, const UsbFuzz::Bytes& bytes) {
  if (format == eUsbFrameFormat::ChunkStream || bytes.size() < 2) {
    return bytes;
  }
  Usb::sHeader header;
  header.Type = static_cast<uint8_t>(bytes[0] & 0x3F);
  header.QualityCode = static_cast<uint8_t>(bytes[0] >> 6);
  header.SyncToggle = (bytes[1] & 0x80) != 0;
  header.CameraID = static_cast<uint8_t>(bytes[1] & 0x0F);
  header.FrameCounter = bytes[1];
  const UsbFuzz::Bytes payload(bytes.begin() + 2, bytes.end());
  switch (format) {
    case eUsbFrameFormat::FooterChecked:
      return Usb::Packet(Usb::eLayout::FooterChecked, header, payload);
    case eUsbFrameFormat::Compact:
      header.Type = bytes[0];
      return Usb::Packet(Usb::eLayout::Compact, header, payload);
    default:
      return Usb::Packet(Usb::eLayout::LongHeader, header, payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  UsbFuzz::cScriptReader script(data, size);
  const eUsbFrameFormat format = FormatOf(script.Header(2));
  std::unique_ptr<cUsbTestCamera> camera = MakeCamera(format);
  ChooseImager(*camera, script.Header(0), script.Header(1));
  // Decoder targets fill one pool frame again and again, as a camera whose
  // pool hands back the frame it just released.
  std::shared_ptr<Frame> frame = kPacketTarget ? nullptr : camera->TakeFrame();

  UsbFuzz::eOp op;
  UsbFuzz::Bytes bytes;
  while (script.Next(op, bytes)) {
    switch (op) {
      case UsbFuzz::kPacket:
      case UsbFuzz::kCheckedPacket: {
        if (op == UsbFuzz::kCheckedPacket) {
          bytes = WithValidChecks(format, bytes);
        }
        if (kPacketTarget) {
          camera->OnDataReceived(bytes.empty() ? nullptr : bytes.data(),
                                 static_cast<int32_t>(bytes.size()));
        } else {
          Decode(*camera, *frame, bytes);
          frame->Finish(*camera);
          CheckFrame(*camera, *frame);
        }
        break;
      }
      case UsbFuzz::kWindow:
        ChooseWindow(*camera, bytes);
        break;
      case UsbFuzz::kStopStart:
        camera->Stop(false);
        camera->SetStartedFlag(true);
        break;
      case UsbFuzz::kTakeFrame:
        if (std::shared_ptr<Frame> latest = camera->GetLatestFrame()) {
          CheckFrame(*camera, *latest);
        }
        break;
      case UsbFuzz::kSettings: {
        const uint8_t flags = bytes.empty() ? 0 : bytes[0];
        camera->SetKeepRawPackets((flags & 1) != 0);
        camera->SetDecompressOnDemand((flags & 2) != 0);
        camera->SetDeliverCorruptFrames((flags & 4) != 0);
        camera->SetDeliverEmptyFrames((flags & 8) == 0);
        camera->StoreVideoMode((flags & 16) != 0 ? 1 : 0);
        camera->SetFrameRateValue((flags & 32) != 0 ? 25 : ((flags & 64) != 0 ? 50 : 100));
        camera->SetThresholdValue(bytes.size() > 1 ? bytes[1] : 0);
        break;
      }
      case UsbFuzz::kImager:
        ChooseImager(*camera, bytes.empty() ? 0 : bytes[0], bytes.size() > 1 ? bytes[1] : 0);
        break;
      case UsbFuzz::kDecimation:
        camera->ApplyGrayscaleDecimation(bytes.empty() ? 0 : bytes[0] % 5);
        break;
      case UsbFuzz::kOpCount:
        break;
    }
  }
  while (std::shared_ptr<Frame> queued = camera->GetNextFrame()) {
    CheckFrame(*camera, *queued);
  }
  return 0;
}
