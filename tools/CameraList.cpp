// Lists the devices the camera library finds: starts the camera manager,
// waits, and prints one line per device, tab-separated: display name,
// serial text, state name, location.
//
//   camera-list [--wait SECONDS] [--json]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/Camera.h"
#include "core/CameraManager.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--wait SECONDS] [--json]\n"
               "  --wait SECONDS  how long to look for devices before listing (default 5)\n"
               "  --json          print a JSON array of objects instead of lines\n",
               program);
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  double wait = 5.0;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
      char* end = nullptr;
      wait = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || wait < 0) {
        Usage(argv[0]);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else {
      Usage(argv[0]);
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }

  CameraLibrary::CameraManager& manager = CameraLibrary::CameraManager::Instance();
  std::this_thread::sleep_for(std::chrono::duration<double>(wait));

  if (json) {
    std::printf("[");
  }
  bool first = true;
  for (const auto& camera : manager.Cameras()) {
    const std::string name = camera->Name();
    const std::string serial = camera->SerialText();
    const std::string state = CameraLibrary::StateName(camera->State());
    const std::string location = camera->Location();
    if (json) {
      std::printf("%s\n  {\"name\": %s, \"serial\": %s, \"state\": %s, \"location\": %s}",
                  first ? "" : ",", JsonText(name).c_str(), JsonText(serial).c_str(),
                  JsonText(state).c_str(), JsonText(location).c_str());
    } else {
      std::printf("%s\t%s\t%s\t%s\n", name.c_str(), serial.c_str(), state.c_str(),
                  location.c_str());
    }
    first = false;
  }
  if (json) {
    std::printf("%s]\n", first ? "" : "\n");
  }
  std::fflush(stdout);
  manager.Shutdown();
  return 0;
}
