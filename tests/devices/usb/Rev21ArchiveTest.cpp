// The FPGA image archive of the revision 21 family: the archive reader
// against archives made by an independent tool (python's zipfile), and a
// camera whose built-in archive is damaged. This program keeps its own image
// directory beside it, so that its damaged archive is the only one it sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/devices/usb/CameraRev21.h"
#include "cameralibrary/devices/usb/FPGAArchive.h"
#include "support/ScratchDirectory.h"
#include "usb/Rev21FamilyDevice.h"

namespace CameraLibrary {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs python to make an archive at path; script gets the path as P.
Bytes MakeArchive(const fs::path& path, const std::string& script) {
  const std::string command =
      "python3 -c \"import zipfile, os; P = '" + path.string() + "'\n" + script + "\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return ReadFile(path);
}

class Rev21ArchiveReading : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mScratch.Made()); }
  const Testing::cScratchDirectory mScratch{"rev21-archive"};
  const fs::path mDirectory = mScratch.Path();
};

TEST_F(Rev21ArchiveReading, ReadsTheMemberAndRefusesDamage) {
  const std::string member = "bytes(range(256)) * 300";
  const std::string good =
      "z = zipfile.ZipFile(P, 'w', zipfile.ZIP_DEFLATED); z.writestr('other.txt', 'x'); "
      "z.writestr('bitstream.dat', " +
      member + "); z.close()";
  const Bytes expected = [] {
    Bytes bytes;
    for (int i = 0; i < 300; ++i) {
      for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<uint8_t>(b));
      }
    }
    return bytes;
  }();

  const Bytes deflated = MakeArchive(mDirectory / "deflated.zip", good);
  const Bytes stored =
      MakeArchive(mDirectory / "stored.zip",
                  "z = zipfile.ZipFile(P, 'w', zipfile.ZIP_STORED); z.writestr('bitstream.dat', " +
                      member + "); z.close()");
  const Bytes missing =
      MakeArchive(mDirectory / "missing.zip",
                  "z = zipfile.ZipFile(P, 'w'); z.writestr('Bitstream.dat', b'abc'); z.close()");
  const Bytes emptyMember =
      MakeArchive(mDirectory / "empty.zip",
                  "z = zipfile.ZipFile(P, 'w'); z.writestr('bitstream.dat', b''); z.close()");
  ASSERT_GT(deflated.size(), 200u);
  ASSERT_GT(stored.size(), expected.size());

  // A byte of the stored member's data flipped: its CRC fails.
  Bytes crc = stored;
  crc[crc.size() / 2] ^= 0x55;
  // A byte of the deflated stream flipped: the stream or its CRC fails.
  // (Its data follows the first occurrence of the name, in the local header.)
  Bytes inflate = deflated;
  const std::string name = "bitstream.dat";
  const auto at = std::search(inflate.begin(), inflate.end(), name.begin(), name.end());
  ASSERT_NE(at, inflate.end());
  const size_t data = static_cast<size_t>(at - inflate.begin()) + name.size();
  ASSERT_LT(data + 12, inflate.size());
  inflate[data + 12] ^= 0xFF;
  const Bytes truncated(deflated.begin(), deflated.begin() + deflated.size() / 2);
  const Bytes noise(4096, 0xA7);

  const struct {
    const char* Name;
    const Bytes& Archive;
    eArchiveRead Result;
  } cases[] = {
      {"deflated", deflated, eArchiveRead::Extracted},
      {"stored", stored, eArchiveRead::Extracted},
      {"empty member", emptyMember, eArchiveRead::Extracted},
      {"member missing (names are case-sensitive)", missing, eArchiveRead::NoMember},
      {"stored data damaged", crc, eArchiveRead::Damaged},
      {"deflated data damaged", inflate, eArchiveRead::Damaged},
      {"truncated", truncated, eArchiveRead::Damaged},
      {"not an archive", noise, eArchiveRead::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const sArchiveMember read =
        ReadArchiveMember(c.Archive.data(), c.Archive.size(), "bitstream.dat");
    EXPECT_EQ(read.Result, c.Result) << read.Problem;
    if (c.Result == eArchiveRead::Extracted) {
      const Bytes bytes(read.Bytes.begin(), read.Bytes.end());
      EXPECT_EQ(bytes, &c.Archive == &emptyMember ? Bytes{} : expected);
    } else {
      EXPECT_FALSE(read.Problem.empty());
    }
  }
  EXPECT_EQ(ReadArchiveMember(nullptr, 0, "bitstream.dat").Result, eArchiveRead::Damaged);
}

TEST(Rev21Checksum, TwoRunningSums) {
  const uint8_t pair[] = {0x01, 0x02};
  EXPECT_EQ(CameraRev21::FamilyChecksum(pair, sizeof(pair)), 0x0403);
  // Both sums wrap at 256.
  const Bytes ff(300, 0xFF);
  unsigned s1 = 0;
  unsigned s2 = 0;
  for (uint8_t b : ff) {
    s1 = (s1 + b) % 256;
    s2 = (s2 + s1) % 256;
  }
  EXPECT_EQ(CameraRev21::FamilyChecksum(ff.data(), ff.size()), s2 * 256 + s1);
}

// A camera whose built-in archive is damaged: the bring-up ends with a
// health report and a log line naming it; nothing is uploaded.
class Rev21DamagedArchive : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void TearDown() override { Stop(); }
};

TEST_F(Rev21DamagedArchive, IsRefusedWithAHealthReport) {
  // The image directory beside this program: the library reads it first.
  const fs::path images = fs::read_symlink("/proc/self/exe").parent_path() / ".." / "images";
  fs::create_directories(images);
  std::ofstream(images / "R11.img", std::ios::binary) << "placeholder";
  Bytes archive =
      MakeArchive(images / "R21.img",
                  "z = zipfile.ZipFile(P, 'w', zipfile.ZIP_STORED); z.writestr('bitstream.dat', "
                  "bytes(range(256)) * 64); z.close()");
  ASSERT_GT(archive.size(), 8000u);
  archive[archive.size() / 2] ^= 0x55;
  std::ofstream(images / "R21.img", std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()),
             static_cast<std::streamsize>(archive.size()));

  Start();
  auto device = std::make_shared<Emulator::Usb::cRev21FamilyDevice>(21, 2190, 7);
  testing::internal::CaptureStderr();
  mDriver->Plug(device);
  std::shared_ptr<Camera> camera;
  ASSERT_TRUE(Testing::Eventually([&] {
    const auto cameras = mManager->Cameras();
    if (!cameras.empty()) {
      camera = cameras[0];
    }
    return camera != nullptr && camera->IsDisconnected();
  }));
  const std::string log = testing::internal::GetCapturedStderr();
  constexpr int kBringUpFailed = 12;
  EXPECT_TRUE(camera->Health().IsActive(kBringUpFailed));
  EXPECT_STREQ(camera->Health().Condition(kBringUpFailed).Text, "FPGA Image Archive Damaged");
  EXPECT_NE(log.find("FPGA Image Archive Damaged"), std::string::npos) << log;
  EXPECT_NE(log.find("CRC"), std::string::npos) << log;
  EXPECT_EQ(device->CommandsReceived(0x1B), 0);
  EXPECT_EQ(device->CommandsReceived(0x1C), 0);
}

}  // namespace
}  // namespace CameraLibrary
