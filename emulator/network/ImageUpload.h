#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceProtocol.h"

namespace DeviceEmulator {

// The three uploads a host makes to a network camera.
enum class eUploadKind { Firmware, FPGA, File };

// "firmware", "fpga" or "file", as the event lines print them.
const char* UploadKindName(eUploadKind kind);
// The command type that carries an upload of this kind.
uint16_t UploadCommand(eUploadKind kind);
// The name of the image a device of this revision expects for an upload,
// as the image directory holds it (NAME.img); empty when it expects none
// (DeviceRevisions.h); the variant byte selects the later revisions'
// second images.
std::string ExpectedImageName(uint8_t revision, eUploadKind kind, uint8_t variant = 0);
// The contents of DIRECTORY/NAME.img; none when it cannot be read.
std::optional<std::vector<uint8_t>> LoadImageFile(const std::string& directory,
                                                  const std::string& name);

// The 8 bytes of image at offset, zero-padded where the image is shorter.
std::array<uint8_t, kStampBytes> StampOf(const std::vector<uint8_t>& image, size_t offset);

// What arrived in one finished upload.
struct sUploadResult {
  // A begin and an end without data chunks: the host found the device's
  // image current, and the device keeps it. Total is the end's total, the
  // length of the host's image.
  bool Skipped = false;
  size_t Total = 0;
  size_t Bytes = 0;
  std::string Sha256;  // lowercase hex
  // The bytes of the image at the device's stamp offset, zero-padded.
  std::array<uint8_t, kStampBytes> Stamp{};
  // An expected image was known, and whether the bytes equal it; if not,
  // its size and the offset of the first difference (the shorter length
  // when one is the start of the other). A skipped upload matches when its
  // total is the expected image's size.
  bool Checked = false;
  bool Matches = false;
  size_t ExpectedBytes = 0;
  size_t FirstDifference = 0;
};

// One upload channel of a device: takes the begin, data and end datagrams
// of its command type, keeps the chunks in the order they come (a repeated
// command never reaches it: the device answers repeats from its memory),
// and when the end comes compares the bytes with the expected image, when
// there is one.
class cImageUpload {
 public:
  // stampOffset: where the device reads the version stamp of a received
  // image; smallImageLimit: the largest FPGA image whose begin carries the
  // small-image mark.
  // endTotals: the end datagram names the total and the chunk count.
  // imageIndex: the FPGA image this channel takes (the Code's bits above
  // its low byte).
  cImageUpload(eUploadKind kind, std::optional<std::vector<uint8_t>> expected,
               size_t stampOffset = 0, size_t smallImageLimit = kFPGASmallImageLimitBytes,
               bool endTotals = true, int imageIndex = 0);

  // Handles one datagram of this upload's command type. What looks wrong is
  // appended to problems as one word each:
  //   no-begin      data or end without a begin
  //   restarted     a begin in the middle of an upload
  //   short         a datagram shorter than its layout
  //   bad-code      a code other than begin, data, end
  //   chunk-length  a chunk's length field differs from the bytes it
  //                 carries, or exceeds 1448
  //   total         the end's total differs from the bytes received
  //   chunks        the end's chunk count differs from the chunks received
  //   mark          the FPGA begin's mark does not fit the image's size
  //   bad-image     an FPGA Code naming an image other than the channel's
  // Returns the result when the datagram was the end of an upload.
  std::optional<sUploadResult> Handle(const uint8_t* data, size_t length,
                                      std::vector<std::string>& problems);

  eUploadKind Kind() const { return mKind; }
  int ImageIndex() const { return mImageIndex; }
  bool InProgress() const { return mInProgress; }
  const std::optional<std::vector<uint8_t>>& Expected() const { return mExpected; }
  // Forgets an upload in progress (the device restarted).
  void Abort();

 private:
  sUploadResult Finish(const uint8_t* data, size_t length, std::vector<std::string>& problems);

  const eUploadKind mKind;
  const std::optional<std::vector<uint8_t>> mExpected;
  const size_t mStampOffset;
  const size_t mSmallImageLimit;
  const bool mEndTotals;
  const int mImageIndex;
  bool mInProgress = false;
  uint32_t mBeginMark = 0;
  std::vector<uint8_t> mReceived;
  size_t mChunks = 0;
};

}  // namespace DeviceEmulator
