#include "ImageUpload.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "Sha256.h"

namespace DeviceEmulator {

namespace {

constexpr uint8_t kRevision11 = 11;

}  // namespace

const char* UploadKindName(eUploadKind kind) {
  switch (kind) {
    case eUploadKind::Firmware:
      return "firmware";
    case eUploadKind::FPGA:
      return "fpga";
    case eUploadKind::File:
      return "file";
  }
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

std::string ExpectedImageName(uint8_t revision, eUploadKind kind) {
  if (revision != kRevision11) {
    return {};
  }
  switch (kind) {
    case eUploadKind::Firmware:
      return "F11";
    case eUploadKind::FPGA:
      return "R11";
    case eUploadKind::File:
      return {};
  }
  return {};
}

std::optional<std::vector<uint8_t>> LoadImageFile(const std::string& directory,
                                                  const std::string& name) {
  if (directory.empty() || name.empty()) {
    return std::nullopt;
  }
  std::ifstream file(directory + "/" + name + ".img", std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (file.bad()) {
    return std::nullopt;
  }
  return bytes;
}

cImageUpload::cImageUpload(eUploadKind kind, std::optional<std::vector<uint8_t>> expected)
    : mKind(kind), mExpected(std::move(expected)) {}

void cImageUpload::Abort() {
  mInProgress = false;
  mReceived.clear();
  mChunks = 0;
  mBeginMark = 0;
}

std::optional<sUploadResult> cImageUpload::Handle(const uint8_t* data, size_t length,
                                                  std::vector<std::string>& problems) {
  if (data == nullptr || length < kHeaderBytes) {
    problems.emplace_back("short");
    return std::nullopt;
  }
  const auto code = static_cast<int32_t>(GetLE32(data + 4));
  switch (code) {
    case kUploadBegin: {
      const size_t needed = mKind == eUploadKind::Firmware ? kFirmwareBeginBytes
                            : mKind == eUploadKind::FPGA   ? kFPGABeginBytes
                                                           : kFileBeginBytes;
      if (length < needed) {
        problems.emplace_back("short");
      }
      if (mInProgress) {
        problems.emplace_back("restarted");
      }
      Abort();
      mInProgress = true;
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
      const size_t take = std::min(declared, carried);
      mReceived.insert(mReceived.end(), data + kUploadChunkOffset,
                       data + kUploadChunkOffset + take);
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
  if (length < needed) {
    problems.emplace_back("short");
  } else if (totalOffset != 0) {
    if (GetLE32(data + totalOffset) != mReceived.size()) {
      problems.emplace_back("total");
    }
    if (GetLE32(data + chunksOffset) != mChunks) {
      problems.emplace_back("chunks");
    }
  }
  if (mKind == eUploadKind::FPGA) {
    const uint32_t mark = mReceived.size() <= kFPGASmallImageLimitBytes ? kFPGASmallImageMark : 0;
    if (mBeginMark != mark) {
      problems.emplace_back("mark");
    }
  }

  sUploadResult result;
  result.Bytes = mReceived.size();
  result.Sha256 = cSha256::HexOf(mReceived.data(), mReceived.size());
  std::copy_n(mReceived.begin(), std::min(mReceived.size(), result.Stamp.size()),
              result.Stamp.begin());
  if (mExpected) {
    result.Checked = true;
    result.ExpectedBytes = mExpected->size();
    const auto difference =
        std::mismatch(mReceived.begin(), mReceived.end(), mExpected->begin(), mExpected->end());
    result.FirstDifference = static_cast<size_t>(difference.first - mReceived.begin());
    result.Matches = mReceived == *mExpected;
  }
  Abort();
  return result;
}

}  // namespace DeviceEmulator
