// Emulated revision 11 cameras on a real network: the library in a host
// namespace finds them, brings them up and lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NetworkHarness.h"

namespace CameraLibrary {
namespace {

using namespace std::chrono_literals;
using Testing::cEmulatorProcess;
using Testing::cTestNetwork;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) {
      return fields;
    }
    start = tab + 1;
  }
}

// Runs camera-list, waiting wait seconds, in the host namespace of a test
// network whose emulator plays the devices of these arguments: its output,
// and its camera lines as fields by serial.
void ListEmulatedDevices(const std::vector<std::string>& arguments, const std::string& wait,
                         std::string& output,
                         std::map<std::string, std::vector<std::string>>& listed) {
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(network, arguments);
  ASSERT_TRUE(emulator.Ready());
  const int status = Testing::RunProgram(
      {"ip", "netns", "exec", network.HostNamespace(), CAMERA_LIST_PROGRAM, "--wait", wait},
      &output);
  ASSERT_EQ(status, 0) << output;
  for (const std::string& line : Lines(output)) {
    if (line.find('\t') != std::string::npos) {
      const std::vector<std::string> fields = Fields(line);
      ASSERT_EQ(fields.size(), 4u) << line;
      listed[fields[1]] = fields;
    }
  }
}

TEST(NetworkCameraEndToEndTest, CameraListShowsBothEmulatedCamerasInitialised) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  cTestNetwork network;
  ASSERT_TRUE(network.Ready()) << network.Error();
  cEmulatorProcess emulator(
      network, {"--device", "revision=11,serial=M100", "--device", "revision=11,serial=M200"});
  ASSERT_TRUE(emulator.Ready());

  std::string output;
  const int status = Testing::RunProgram(
      {"ip", "netns", "exec", network.HostNamespace(), CAMERA_LIST_PROGRAM, "--wait", "10"},
      &output);
  ASSERT_EQ(status, 0) << output;
  std::vector<std::vector<std::string>> cameras;
  // The list lines; the library's log lines (standard error) come along.
  for (const std::string& line : Lines(output)) {
    if (line.find('\t') != std::string::npos) {
      cameras.push_back(Fields(line));
    }
  }
  ASSERT_EQ(cameras.size(), 2u) << output;
  std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) {
    return a.size() > 1 && b.size() > 1 && a[1] < b[1];
  });
  std::set<std::string> ports;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const std::string serial = i == 0 ? "M100" : "M200";
    ASSERT_EQ(cameras[i].size(), 4u) << output;
    EXPECT_EQ(cameras[i][0], "Rev 11 Tracking Camera " + serial);
    EXPECT_EQ(cameras[i][1], serial);
    EXPECT_EQ(cameras[i][2], "Initialized");
    const std::string& location = cameras[i][3];
    EXPECT_EQ(location.rfind("Device://10.1.2.", 0), 0u) << location;
    EXPECT_EQ(location.substr(location.size() - serial.size() - 1), "/" + serial) << location;
    ports.insert(location.substr(location.rfind(':') + 1, 5));
  }
  EXPECT_EQ(ports, (std::set<std::string>{"13100", "13101"}));

  // Shutting down, the program turned each camera's illumination off
  // (command 12 with 0) and cleared its numeric display (command 14 with 0):
  // they reached the devices before the connections closed.
  for (const std::string& serial : std::vector<std::string>{"M100", "M200"}) {
    EXPECT_FALSE(emulator.LinesStartingWith("command " + serial + " 12 0 ").empty()) << serial;
    EXPECT_FALSE(emulator.LinesStartingWith("command " + serial + " 14 0 ").empty()) << serial;
  }
}

// One emulator process playing a camera of each network revision: the
// program lists all six Initialized under their model names.
TEST(NetworkCameraEndToEndTest, CameraListShowsEveryNetworkRevisionInitialised) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  const std::vector<std::pair<int, std::string>> devices = {
      {11, "Rev 11 Tracking Camera"}, {29, "Rev 29 Imaging Camera"}, {30, "Rev 30 Imaging Camera"},
      {31, "Rev 31 Imaging Camera"},  {32, "Rev 32 Imaging Camera"}, {33, "Rev 33 Imaging Camera"}};
  std::vector<std::string> arguments;
  for (const auto& [revision, name] : devices) {
    arguments.push_back("--device");
    arguments.push_back("revision=" + std::to_string(revision) + ",serial=M" +
                        std::to_string(revision) + "00");
  }
  std::string output;
  std::map<std::string, std::vector<std::string>> listed;
  ListEmulatedDevices(arguments, "10", output, listed);
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_EQ(listed.size(), devices.size()) << output;
  for (const auto& [revision, name] : devices) {
    const std::string serial = "M" + std::to_string(revision) + "00";
    ASSERT_EQ(listed.count(serial), 1u) << serial << "\n" << output;
    // Revision 11 names its camera by serial text, the family by number.
    EXPECT_EQ(listed[serial][0],
              name + (revision == 11 ? " " : " #") + (revision == 11 ? serial : serial.substr(1)));
    EXPECT_EQ(listed[serial][2], "Initialized") << serial;
  }
}

// One emulator process playing one device of every announced network
// revision the library builds a class for (device kinds 8, 18, 24 to 29 and
// 31 to 58, but for 55 and 56, which no announced revision reaches): the
// program lists every one Initialized, under its class's model name. The
// later revisions' second hardware variant (16) plays where the kind table
// takes the variant, so that its images are the ones uploads are checked
// against.
TEST(NetworkCameraEndToEndTest, CameraListShowsEveryNetworkKindInitialised) {
  if (!Testing::CanMakeNamespaces()) {
    GTEST_SKIP() << "needs root to make network namespaces";
  }
  struct sDevice {
    int Revision;  // announced
    int Class;     // the class the library builds
    int Variant;
  };
  const std::vector<sDevice> devices = {
      {11, 11, 0},  {23, 23, 0}, {29, 29, 0},  {30, 30, 0},  {31, 31, 0},  {32, 32, 0},
      {33, 33, 0},  {34, 34, 0}, {36, 36, 0},  {37, 37, 2},  {38, 38, 0},  {49, 49, 0},
      {50, 50, 16}, {51, 51, 0}, {52, 52, 0},  {53, 53, 0},  {54, 54, 16}, {55, 55, 0},
      {56, 56, 0},  {57, 57, 0}, {58, 58, 0},  {59, 49, 18}, {60, 60, 16}, {61, 54, 0},
      {62, 60, 0},  {63, 50, 0}, {64, 55, 0},  {65, 56, 0},  {66, 67, 16}, {68, 68, 0},
      {69, 69, 16}, {70, 66, 0}, {72, 68, 16}, {73, 69, 0}};
  std::vector<std::string> arguments;
  for (const sDevice& device : devices) {
    arguments.push_back("--device");
    arguments.push_back("revision=" + std::to_string(device.Revision) + ",serial=K" +
                        std::to_string(device.Revision) +
                        "00,variant=" + std::to_string(device.Variant));
  }
  std::string output;
  std::map<std::string, std::vector<std::string>> listed;
  ListEmulatedDevices(arguments, "60", output, listed);
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_EQ(listed.size(), devices.size()) << output;
  for (const sDevice& device : devices) {
    const std::string serial = "K" + std::to_string(device.Revision) + "00";
    ASSERT_EQ(listed.count(serial), 1u) << serial << "\n" << output;
    const std::string model = "Rev " + std::to_string(device.Class) + " ";
    EXPECT_EQ(listed[serial][0].rfind(model, 0), 0u) << serial << ": " << listed[serial][0];
    EXPECT_EQ(listed[serial][2], "Initialized") << serial;
  }
}

}  // namespace
}  // namespace CameraLibrary
