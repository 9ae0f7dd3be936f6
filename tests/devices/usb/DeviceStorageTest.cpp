// Device data storage end to end: named files written to and read from the
// store of a USB camera, through the camera manager, the USB transport and
// the simulated driver, against a device model that embeds the store. The
// archives are checked, and store contents made, with Python's zipfile
// module (tests/fixtures/storage_zip.py), independently of the library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "UsbCameraRig.h"
#include "cameralibrary/camera/CameraLifetime.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/devices/usb/UsbCamera.h"
#include "cameralibrary/devices/usb/UsbStorageCommands.h"
#include "cameralibrary/services/storage/DeviceDataStorage.h"
#include "cameralibrary/services/storage/StorageFiles.h"
#include "cameralibrary/services/storage/ZipArchive.h"
#include "cameralibrary/system/BuiltInDevices.h"
#include "support/ScratchDirectory.h"
#include "usb/DeviceStore.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Emulator::Usb::cBaseUsbDevice;
using Emulator::Usb::cDeviceStore;
using Storage::eFileRead;
using Testing::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kStoreProduct = 0x0127;  // device kind 4 ...
constexpr int kStoreClass = 7;              // ... built by class 7 (here the test's camera)
constexpr int kContentLimit = cDeviceStore::kCapacityBytes - 8;

// A USB camera with the store: its chunk commands in the wire form, its file
// operations over the storage object. Its device's running image is taken
// as valid, so it comes up without an upload.
class cStoreCamera : public cUsbCamera {
 public:
  cStoreCamera() : mStorage(*this) {}
  bool ValidateFPGA(const uint8_t* /*record*/, int32_t /*length*/) override { return true; }
  int StorageCapacity() const override { return cDeviceStore::kCapacityBytes; }
  void StorageReadChunk(int32_t address, int32_t length) override {
    UsbStorage::SendReadChunk(*this, address, length);
  }
  bool StorageWriteChunk(int32_t address, const uint8_t* data, int32_t length) override {
    return UsbStorage::SendWriteChunk(*this, address, data, length);
  }
  cDeviceDataStorageUSB& Storage() { return mStorage; }

 private:
  cDeviceDataStorageUSB mStorage;
};

// The base camera's model with a store that the test owns.
class cStoreDevice : public cBaseUsbDevice {
 public:
  explicit cStoreDevice(std::shared_ptr<cDeviceStore> store)
      : cBaseUsbDevice(Identity()), mStore(std::move(store)) {}

 protected:
  eTaken TakeFamilyCommand(const uint8_t* data, uint32_t length) override {
    Bytes reply;
    switch (mStore->TakeCommand(data, length, reply)) {
      case cDeviceStore::eTaken::NotMine:
        return eTaken::NotMine;
      case cDeviceStore::eTaken::Malformed:
        return eTaken::Malformed;
      case cDeviceStore::eTaken::Taken:
        break;
    }
    if (!reply.empty()) {
      QueueReply(std::move(reply));
    }
    return eTaken::Taken;
  }

 private:
  static sIdentity Identity() {
    sIdentity identity;
    identity.ProductId = kStoreProduct;
    return identity;
  }
  std::shared_ptr<cDeviceStore> mStore;
};

// ------------------------------------------------------------------ helpers

Bytes RandomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(count);
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(generator());
  }
  return bytes;
}

Bytes TextBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Runs the archive script; its standard output, or nullopt when it failed.
std::optional<std::string> RunZipScript(const std::string& arguments) {
  const std::string command = "python3 " STORAGE_ZIP_SCRIPT " " + arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, count);
  }
  const int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

using Entries = std::vector<std::pair<std::string, Bytes>>;

// The entries of an archive, in order, as Python reads them (CRCs checked);
// nullopt when it is no valid archive.
std::optional<std::vector<std::pair<std::string, std::string>>> ListedByPython(
    const Bytes& archive) {
  const Testing::cScratchDirectory scratch("device-storage");
  const auto output = RunZipScript("list " + scratch.Write("archive.zip", archive));
  if (!output) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = 0;
  while (at < output->size()) {
    const size_t end = output->find('\n', at);
    const std::string line = output->substr(at, end - at);
    const size_t tab = line.find('\t');
    entries.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    at = end == std::string::npos ? output->size() : end + 1;
  }
  return entries;
}

// An archive made by Python with the entries, alternately deflated and
// stored.
Bytes MadeByPython(const Entries& entries) {
  const Testing::cScratchDirectory scratch("device-storage");
  std::string arguments = "make " + scratch.File("made.zip");
  for (size_t i = 0; i < entries.size(); ++i) {
    arguments += " " + entries[i].first + " " +
                 scratch.Write("entry" + std::to_string(i), entries[i].second) +
                 (i % 2 == 0 ? " deflated" : " stored");
  }
  EXPECT_TRUE(RunZipScript(arguments).has_value());
  return scratch.Read("made.zip");
}

// ------------------------------------------------------------------ fixture

class DeviceStorageTest : public ::testing::Test, protected Testing::cUsbCameraRig {
 protected:
  void SetUp() override {
    cRevisionFactory factory = BuiltInRevisionFactory();
    factory.Register(kStoreClass, [](const sRevisionArguments&) -> std::shared_ptr<Camera> {
      return MakeCamera<cStoreCamera>();
    });
    Start(std::move(factory));
  }
  void TearDown() override {
    mCamera.reset();
    Stop();
  }

  // Plugs the store's device in and waits for its camera.
  bool PlugIn() {
    mDevice = std::make_shared<cStoreDevice>(mStore);
    mPath = mDriver->Plug(mDevice);
    mCamera = std::dynamic_pointer_cast<cStoreCamera>(InitializedCamera());
    return mCamera != nullptr;
  }

  eFileRead Read(const std::string& name, Bytes& file) {
    Core::cSerializer target(16);
    const eFileRead result = Storage::ReadStorageFile(mCamera->Storage(), name, target);
    file = SerializerContent(target);
    return result;
  }
  bool Write(const std::string& name, const Bytes& file) {
    return Storage::WriteStorageFileFromBuffer(mCamera->Storage(), name, file.data(),
                                               static_cast<int32_t>(file.size()));
  }

  std::shared_ptr<cDeviceStore> mStore = std::make_shared<cDeviceStore>();
  std::shared_ptr<cStoreDevice> mDevice;
  std::string mPath;
  std::shared_ptr<cStoreCamera> mCamera;
};

// ------------------------------------------------------------------ files

// Files written one after another are all kept, in one archive that another
// ZIP implementation reads; names are found ignoring case (an exact match
// first), a rewrite of the same name replaces the entry, and a name that
// differs only in case is another entry.
TEST_F(DeviceStorageTest, WrittenFilesReadBackAndFormOneArchive) {
  ASSERT_TRUE(PlugIn());
  const Bytes calibration = RandomBytes(700, 1);
  const Bytes notes = TextBytes("left imager, serial 77\n");
  ASSERT_TRUE(Write("calibration.cal", RandomBytes(50, 9)));
  ASSERT_TRUE(Write("notes.txt", notes));
  ASSERT_TRUE(Write("calibration.cal", calibration));
  ASSERT_TRUE(Write("Notes.TXT", TextBytes("other")));

  Bytes file;
  EXPECT_EQ(Read("calibration.cal", file), eFileRead::Found);
  EXPECT_EQ(file, calibration);
  EXPECT_EQ(Read("CALIBRATION.CAL", file), eFileRead::Found);
  EXPECT_EQ(file, calibration);
  // Of two names that differ only in case, each reads as written.
  EXPECT_EQ(Read("Notes.TXT", file), eFileRead::Found);
  EXPECT_EQ(file, TextBytes("other"));
  EXPECT_EQ(Read("notes.txt", file), eFileRead::Found);
  EXPECT_EQ(file, notes);
  EXPECT_EQ(Read("unknown.bin", file), eFileRead::Missing);
  EXPECT_TRUE(file.empty());

  // The buffer form copies what fits and tells the whole size.
  Bytes buffer(10, 0xEE);
  EXPECT_EQ(Storage::ReadStorageFileToBuffer(mCamera->Storage(), "calibration.cal", buffer.data(),
                                             static_cast<int32_t>(buffer.size())),
            700);
  EXPECT_EQ(buffer, Bytes(calibration.begin(), calibration.begin() + 10));
  EXPECT_EQ(Storage::ReadStorageFileToBuffer(mCamera->Storage(), "unknown.bin", buffer.data(), 10),
            0);

  const auto listed = ListedByPython(mStore->Content());
  ASSERT_TRUE(listed.has_value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"notes.txt", Hex(notes)},
      {"calibration.cal", Hex(calibration)},
      {"Notes.TXT", Hex(TextBytes("other"))}};
  EXPECT_EQ(*listed, expected);
}

// The store survives unplugging: a new camera of the same device reads what
// the last one wrote.
TEST_F(DeviceStorageTest, FilesSurviveUnplugging) {
  ASSERT_TRUE(PlugIn());
  const Bytes calibration = RandomBytes(300, 2);
  ASSERT_TRUE(Write("calibration.cal", calibration));
  Bytes file;
  ASSERT_EQ(Read("calibration.cal", file), eFileRead::Found);

  mCamera.reset();
  ASSERT_TRUE(mDriver->Unplug(mPath));
  ASSERT_TRUE(Retired());
  ASSERT_TRUE(PlugIn());
  EXPECT_EQ(Read("calibration.cal", file), eFileRead::Found);
  EXPECT_EQ(file, calibration);
}

// A file whose archive fills the store to its last byte is written whole
// and reads back; one byte more is refused and leaves the store as it was.
TEST_F(DeviceStorageTest, AFileFillingTheStoreIsKeptAndOneByteMoreIsRefused) {
  ASSERT_TRUE(PlugIn());
  // Random bytes do not compress: the archive grows with the file byte for
  // byte. Find the size whose archive is exactly the store's content limit.
  const auto archiveSize = [](size_t fileSize) {
    Bytes archive;
    EXPECT_TRUE(Storage::AddZipEntry({}, "fill.bin", RandomBytes(fileSize, 3), archive));
    return static_cast<int64_t>(archive.size());
  };
  const size_t fitting = 5000 + static_cast<size_t>(kContentLimit - archiveSize(5000));
  ASSERT_EQ(archiveSize(fitting), kContentLimit);
  ASSERT_EQ(archiveSize(fitting + 1), kContentLimit + 1);

  const Bytes full = RandomBytes(fitting, 3);
  ASSERT_TRUE(Write("fill.bin", full));
  Bytes file;
  ASSERT_EQ(Read("fill.bin", file), eFileRead::Found);
  EXPECT_EQ(file, full);
  EXPECT_EQ(mStore->Content().size(), static_cast<size_t>(kContentLimit));
  // 5628 bytes go out in 176 pieces of 32.
  EXPECT_EQ(mStore->WritesTaken(), 176);

  const Bytes before = mStore->Memory();
  EXPECT_FALSE(Write("fill.bin", RandomBytes(fitting + 1, 3)));
  ASSERT_EQ(Read("fill.bin", file), eFileRead::Found);
  EXPECT_EQ(file, full);
  EXPECT_EQ(mStore->WritesTaken(), 176);
  EXPECT_EQ(mStore->Memory(), before);
}

// ------------------------------------------------------------------ stores made elsewhere

// An archive made by another ZIP implementation, with deflated and stored
// entries, reads entry by entry.
TEST_F(DeviceStorageTest, AnArchiveMadeElsewhereReadsEntryByEntry) {
  const Entries entries = {{"calibration.cal", RandomBytes(900, 4)},
                           {"lens.txt", TextBytes("f=3.6mm")},
                           {"pattern.bin", Bytes(2000, 0x5A)}};
  mStore->SetContent(MadeByPython(entries));
  ASSERT_TRUE(PlugIn());
  for (const auto& [name, bytes] : entries) {
    Bytes file;
    EXPECT_EQ(Read(name, file), eFileRead::Found) << name;
    EXPECT_EQ(file, bytes) << name;
  }
}

// A legacy calibration record is the file "calibration.cal" under exactly
// that name; writing any file turns it into an archive that keeps it.
TEST_F(DeviceStorageTest, ALegacyRecordIsTheCalibrationFile) {
  Bytes record = {0xFF, 0x88};
  const Bytes body = RandomBytes(400, 5);
  record.insert(record.end(), body.begin(), body.end());
  mStore->SetContent(record);
  ASSERT_TRUE(PlugIn());

  Bytes file;
  EXPECT_EQ(Read("calibration.cal", file), eFileRead::Found);
  EXPECT_EQ(file, record);
  // Under any other name the record is taken for an archive, which it is not.
  EXPECT_EQ(Read("Calibration.cal", file), eFileRead::Missing);

  const Bytes notes = TextBytes("converted");
  ASSERT_TRUE(Write("notes.txt", notes));
  // Read back, which also waits for the queued writes to reach the device.
  EXPECT_EQ(Read("calibration.cal", file), eFileRead::Found);
  EXPECT_EQ(file, record);
  const auto listed = ListedByPython(mStore->Content());
  ASSERT_TRUE(listed.has_value());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"calibration.cal", Hex(record)}, {"notes.txt", Hex(notes)}};
  EXPECT_EQ(*listed, expected);
}

// The header's length decides how much is read: 0 is an empty store, a
// length beyond the store is cut to it, and content that is neither an
// archive nor a record holds no files.
TEST_F(DeviceStorageTest, TheHeaderLengthBoundsTheRead) {
  const struct {
    const char* Name;
    uint32_t Length;
    size_t Expected;
  } cases[] = {{"empty", 0, 0}, {"beyond the store", 0xFFFFFFF0u, kContentLimit}, {"short", 5, 5}};
  Bytes memory = RandomBytes(cDeviceStore::kCapacityBytes, 6);
  memory[8] = 0x12;  // no record marker
  mStore->SetMemory(memory);
  ASSERT_TRUE(PlugIn());
  for (const auto& c : cases) {
    Bytes header = {1, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      header.push_back(static_cast<uint8_t>(c.Length >> (8 * i)));
    }
    mStore->SetMemory(header);
    Core::cSerializer target(16);
    EXPECT_TRUE(mCamera->Storage().ReadStorage(target)) << c.Name;
    const Bytes read = SerializerContent(target);
    EXPECT_EQ(read,
              Bytes(memory.begin() + 8, memory.begin() + 8 + static_cast<ptrdiff_t>(c.Expected)))
        << c.Name;
    Bytes file;
    EXPECT_EQ(Read("calibration.cal", file), eFileRead::Missing) << c.Name;
  }
}

// ------------------------------------------------------------------ failures

// A read reply shorter than the bytes asked for fails the read: no stale
// bytes reach the caller, and no write replaces a store that could not be
// read.
TEST_F(DeviceStorageTest, AShortChunkReplyFailsTheRead) {
  mStore->SetContent(MadeByPython({{"calibration.cal", RandomBytes(1000, 7)}}));
  ASSERT_TRUE(PlugIn());
  cDeviceStore::sFaults faults;
  faults.ReplyDataBytes = 100;
  mStore->SetFaults(faults);

  Bytes file;
  EXPECT_EQ(Read("calibration.cal", file), eFileRead::Failed);
  EXPECT_TRUE(file.empty());
  const Bytes before = mStore->Memory();
  EXPECT_FALSE(Write("notes.txt", TextBytes("lost")));
  EXPECT_EQ(mStore->WritesTaken(), 0);
  EXPECT_EQ(mStore->Memory(), before);
}

// A write whose wait runs out on a device that takes each piece slowly, or
// whose piece the device never takes, fails and sends nothing more: the
// store gets no piece of it afterwards, the pieces that did reach it are
// reported, and a retry once the device is well again writes the file
// exactly once.
TEST_F(DeviceStorageTest, AFailedWriteSendsNothingMoreAndARetryWritesOnce) {
  struct sCase {
    const char* Name;
    int WriteDelayMs;
    bool HangWrites;
    bool SomeReached;
    bool LosesTheCamera;
  };
  // 100 ms a piece: about 70 pieces take 7 s, against a wait of 2 s and
  // 20 ms a piece. A hung piece fails when the host's 1 s limit is up.
  const sCase cases[] = {
      {"slow device", 100, false, true, false},
      {"hung device", 0, true, false, true},
  };
  const Bytes file = RandomBytes(2000, 11);
  const Bytes archive = MadeByPython({{"calibration.cal", file}});
  ASSERT_TRUE(PlugIn());
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int takenBefore = mStore->WritesTaken();
    cBaseUsbDevice::sFaults faults = mDevice->Faults();
    faults.WriteDelayMs = c.WriteDelayMs;
    faults.HangWrites = c.HangWrites;
    mDevice->SetFaults(faults);

    Core::cSerializer source(16);
    source.Write(archive.data(), archive.size());
    EXPECT_FALSE(mCamera->Storage().WriteStorage(source));
    const cDeviceDataStorageUSB::sWriteOutcome outcome = mCamera->Storage().LastWrite();
    const int expectedPieces =
        static_cast<int>((archive.size() + 8 + cDeviceDataStorageUSB::kWriteChunkBytes - 1) /
                         cDeviceDataStorageUSB::kWriteChunkBytes);
    EXPECT_EQ(outcome.Pieces, expectedPieces);
    EXPECT_EQ(outcome.PiecesReached > 0, c.SomeReached);
    EXPECT_LT(outcome.PiecesReached, outcome.Pieces);
    EXPECT_EQ(outcome.Bytes, outcome.PiecesReached * cDeviceDataStorageUSB::kWriteChunkBytes);
    // What was reported is what the store took, and once the camera has
    // worked through its queue, nothing more has come.
    EXPECT_EQ(mStore->WritesTaken() - takenBefore, outcome.PiecesReached);
    auto drained = std::make_shared<cCommand_Barrier>();
    mCamera->QueueCommand(drained);
    ASSERT_TRUE(mCamera->WaitForCommand(drained, 20000));
    EXPECT_EQ(mStore->WritesTaken() - takenBefore, outcome.PiecesReached);

    // A write the device never took loses the camera; the retry goes to
    // the camera it comes back as.
    EXPECT_EQ(mCamera->IsDisconnected(), c.LosesTheCamera);
    if (mCamera->IsDisconnected()) {
      ASSERT_TRUE(mDriver->Unplug(mPath));
      ASSERT_TRUE(PlugIn());
    }
    faults.WriteDelayMs = 0;
    faults.HangWrites = false;
    mDevice->SetFaults(faults);
    const int takenBeforeRetry = mStore->WritesTaken();
    ASSERT_TRUE(Write("calibration.cal", file));
    EXPECT_EQ(mStore->WritesTaken() - takenBeforeRetry, mCamera->Storage().LastWrite().Pieces);
    EXPECT_EQ(mCamera->Storage().LastWrite().PiecesReached, mCamera->Storage().LastWrite().Pieces);
    Bytes read;
    EXPECT_EQ(Read("calibration.cal", read), eFileRead::Found);
    EXPECT_EQ(read, file);
  }
}

// Pulled out while a read waits for a chunk that never comes, the camera is
// lost and the read ends with failure instead of waiting on.
TEST_F(DeviceStorageTest, UnpluggingMidReadEndsTheReadWithFailure) {
  mStore->SetContent(MadeByPython({{"calibration.cal", RandomBytes(3000, 8)}}));
  ASSERT_TRUE(PlugIn());
  cDeviceStore::sFaults faults;
  faults.AnsweredReads = 3;
  mStore->SetFaults(faults);

  std::shared_ptr<cStoreCamera> camera = mCamera;
  auto reading = std::async(std::launch::async, [camera] {
    Core::cSerializer target(16);
    const eFileRead result = Storage::ReadStorageFile(camera->Storage(), "calibration.cal", target);
    return std::make_pair(result, target.Size());
  });
  ASSERT_TRUE(Eventually([&] { return mStore->ReadsTaken() >= 4; }));
  ASSERT_TRUE(mDriver->Unplug(mPath));
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  const auto [result, size] = reading.get();
  EXPECT_EQ(result, eFileRead::Failed);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(camera->IsDisconnected());
}

}  // namespace
}  // namespace CameraLibrary
