/*
 * Receives one image upload from a host and judges it. Handle takes each command: a begin resets
 * and opens the transfer, data commands append their chunks, and the end goes to Finish. Finish
 * checks the end's totals, chunk count and FPGA mark, hashes and stamps what arrived, and compares
 * it with the expected image. Only the end yields a result; problems are appended as short words
 * to the caller's list. The free functions name kinds and their commands, find an expected image's
 * name from the revision profile and load it from disk.
 */
#include "ImageUpload.h"

#include <algorithm>
#include <fstream>

#include "DeviceRevisions.h"
#include "Sha256.h"

namespace DeviceEmulator {

const char* UploadKindName(eUploadKind kind) {
  switch (kind) {
    case eUploadKind::Firmware:
      return "firmware";
    case eUploadKind::FPGA:
      return "fpga";
    case eUploadKind::File:
      return "file";
  }
  // Fallback for any value the switch does not name; UploadCommand falls back to 0 the same way.
  return "?";
}

uint16_t UploadCommand(eUploadKind kind) {
  switch (kind) {
    case eUploadKind::Firmware:
      return kCommandFirmwareUpload;
    case eUploadKind::FPGA:
      return kCommandFPGAUpload;
    case eUploadKind::File:
      return kCommandFileUpload;
  }
  return 0;
}

std::string ExpectedImageName(uint8_t revision, eUploadKind kind, uint8_t variant) {
  const sRevisionProfile profile = RevisionProfile(revision, variant);
  // File uploads, and profiles without an image of that kind, give an empty name, which
  // LoadImageFile turns into no expected image.
  const char* name = kind == eUploadKind::Firmware ? profile.FirmwareImage
                     : kind == eUploadKind::FPGA   ? profile.FPGAImage
                                                   : nullptr;
  return name != nullptr ? name : "";
}

std::array<uint8_t, kStampBytes> StampOf(const std::vector<uint8_t>& image, size_t offset) {
  std::array<uint8_t, kStampBytes> stamp{};
  // Testing offset first keeps the subtraction from wrapping; bytes past the image stay zero.
  // Example: a 10-byte image with offset 8 fills two stamp bytes.
  for (size_t i = 0; i < stamp.size() && offset < image.size() && i < image.size() - offset; ++i) {
    stamp[i] = image[offset + i];
  }
  return stamp;
}

std::optional<std::vector<uint8_t>> LoadImageFile(const std::string& directory,
                                                  const std::string& name) {
  // An empty directory means uploads are not checked against anything.
  if (directory.empty() || name.empty()) {
    return std::nullopt;
  }
  // Read in one go: images run to megabytes, and an emulator playing dozens
  // of devices loads several for each before it is ready.
  std::ifstream file(directory + "/" + name + ".img", std::ios::binary | std::ios::ate);
  if (!file) {
    return std::nullopt;
  }
  // Opened at its end, so tellg gives the file's size; it reports -1 on failure.
  const std::streamoff size = file.tellg();
  if (size < 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  file.seekg(0);
  if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) {
    return std::nullopt;
  }
  return bytes;
}

cImageUpload::cImageUpload(eUploadKind kind, std::optional<std::vector<uint8_t>> expected,
                           size_t stampOffset, size_t smallImageLimit, bool endTotals,
                           int imageIndex)
    : mKind(kind),
      mExpected(std::move(expected)),
      mStampOffset(stampOffset),
      mSmallImageLimit(smallImageLimit),
      mEndTotals(endTotals),
      mImageIndex(imageIndex) {}

void cImageUpload::Abort() {
  mInProgress = false;
  mReceived.clear();
  mChunks = 0;
  mBeginMark = 0;
}

std::optional<sUploadResult> cImageUpload::Handle(const uint8_t* data, size_t length,
                                                  std::vector<std::string>& problems) {
  // The step code sits at bytes 4 to 7, so nothing shorter can be read.
  if (data == nullptr || length < kHeaderBytes) {
    problems.emplace_back("short");
    return std::nullopt;
  }
  auto code = static_cast<int32_t>(GetLE32(data + 4));
  if (mKind == eUploadKind::FPGA) {
    // FPGA codes carry the image index above kFPGAImageShift and the step below it; each upload
    // object accepts only its own index.
    if ((code >> kFPGAImageShift) != mImageIndex) {
      problems.emplace_back("bad-image");
      return std::nullopt;
    }
    code &= kFPGAStepMask;
  }
  switch (code) {
    case kUploadBegin: {
      const size_t needed = mKind == eUploadKind::Firmware ? kFirmwareBeginBytes
                            : mKind == eUploadKind::FPGA   ? kFPGABeginBytes
                                                           : kFileBeginBytes;
      // A short begin is reported but still starts the upload.
      if (length < needed) {
        problems.emplace_back("short");
      }
      if (mInProgress) {
        problems.emplace_back("restarted");
      }
      // A begin during an upload discards whatever that upload had received.
      Abort();
      mInProgress = true;
      // Without the mark's bytes, the mark stays 0 from Abort.
      if (mKind == eUploadKind::FPGA && length >= kFPGABeginMarkOffset + 4) {
        mBeginMark = GetLE32(data + kFPGABeginMarkOffset);
      }
      return std::nullopt;
    }
    case kUploadData: {
      if (!mInProgress) {
        problems.emplace_back("no-begin");
        return std::nullopt;
      }
      if (length < kUploadChunkOffset) {
        problems.emplace_back("short");
        return std::nullopt;
      }
      const size_t carried = length - kUploadChunkOffset;
      const size_t declared = GetLE32(data + kUploadChunkLengthOffset);
      if (declared != carried || declared > kUploadMaxChunkBytes) {
        problems.emplace_back("chunk-length");
      }
      // Mismatched lengths are reported, then the smaller is taken. Example: declared 100 with 80
      // carried appends 80 bytes; declared 50 with 80 carried appends 50.
      const size_t take = std::min(declared, carried);
      mReceived.insert(mReceived.end(), data + kUploadChunkOffset,
                       data + kUploadChunkOffset + take);
      // Every data command counts, including one with a length problem.
      ++mChunks;
      return std::nullopt;
    }
    case kUploadEnd:
      if (!mInProgress) {
        problems.emplace_back("no-begin");
        return std::nullopt;
      }
      return Finish(data, length, problems);
    default:
      problems.emplace_back("bad-code");
      return std::nullopt;
  }
}

sUploadResult cImageUpload::Finish(const uint8_t* data, size_t length,
                                   std::vector<std::string>& problems) {
  // What the end says about the upload, where its layout has it.
  size_t totalOffset = 0;
  size_t chunksOffset = 0;
  size_t needed = kFileEndBytes;
  if (mKind == eUploadKind::Firmware) {
    totalOffset = kFirmwareEndTotalOffset;
    chunksOffset = kFirmwareEndChunksOffset;
    needed = kFirmwareEndBytes;
  } else if (mKind == eUploadKind::FPGA) {
    totalOffset = kFPGAEndTotalOffset;
    chunksOffset = kFPGAEndChunksOffset;
    needed = kFPGAEndBytes;
  }
  sUploadResult result;
  // An upload that received no data chunks counts as skipped.
  result.Skipped = mChunks == 0;
  result.Total = mReceived.size();
  if (length < needed) {
    problems.emplace_back("short");
  } else if (totalOffset != 0 && mEndTotals) {
    const size_t total = GetLE32(data + totalOffset);
    // Without chunks the total is the length of the host's image, which
    // only the expected image can confirm.
    if (result.Skipped) {
      result.Total = total;
      if (mExpected && total != mExpected->size()) {
        problems.emplace_back("total");
      }
    } else if (total != mReceived.size()) {
      problems.emplace_back("total");
    }
    // The chunk count is checked whether or not the upload was skipped.
    if (GetLE32(data + chunksOffset) != mChunks) {
      problems.emplace_back("chunks");
    }
  }
  if (mKind == eUploadKind::FPGA) {
    // Images up to mSmallImageLimit must have begun with kFPGASmallImageMark, larger ones with 0.
    // A skipped upload whose totals went unread has a Total of 0, so it counts as small.
    const uint32_t mark = result.Total <= mSmallImageLimit ? kFPGASmallImageMark : 0;
    if (mBeginMark != mark) {
      problems.emplace_back("mark");
    }
  }

  result.Bytes = mReceived.size();
  result.Sha256 = cSha256::HexOf(mReceived.data(), mReceived.size());
  result.Stamp = StampOf(mReceived, mStampOffset);
  if (result.Skipped) {
    // Without totals a skipped upload says nothing to check.
    result.Checked = mExpected.has_value() && mEndTotals;
    result.Matches = result.Checked && result.Total == mExpected->size();
    result.ExpectedBytes = result.Checked ? mExpected->size() : 0;
  } else if (mExpected) {
    result.Checked = true;
    result.ExpectedBytes = mExpected->size();
    // Example: 100 bytes received against a 120-byte image whose first 100 bytes agree give
    // FirstDifference 100 and no match; equal images give their length.
    const auto difference =
        std::mismatch(mReceived.begin(), mReceived.end(), mExpected->begin(), mExpected->end());
    result.FirstDifference = static_cast<size_t>(difference.first - mReceived.begin());
    result.Matches = mReceived == *mExpected;
  }
  // Clearing here means a second end without a new begin reports no-begin.
  Abort();
  return result;
}

}  // namespace DeviceEmulator
