/*
 * Turns the arguments after the program name into viewer options, reading them left to right.
 * --help ends the reading at once and succeeds. Each --simulate passes the next argument, with
 * SimulatedKinds, to AppendSimulatedKinds.
 */
#include "ViewerOptions.h"

#include "usb/SimulatedDevices.h"

namespace Viewer {

bool ParseViewerOptions(const std::vector<std::string>& arguments, sViewerOptions& options,
                        std::string& error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") {
      options.Help = true;
      return true;
    }
    // Any other argument, including a lone kind list, fails with its text in the error.
    if (argument != "--simulate") {
      error = "unknown argument \"" + argument + "\"";
      return false;
    }
    if (i + 1 >= arguments.size()) {
      error = "--simulate needs a list of device kinds";
      return false;
    }
    // ++i consumes the kind list so the loop resumes after it; an argument such as --help right
    // after --simulate is read as kinds.
    if (!Emulator::Usb::AppendSimulatedKinds(arguments[++i], options.SimulatedKinds, error)) {
      return false;
    }
  }
  return true;
}

std::string ViewerUsage(const std::string& program) {
  return "usage: " + program +
         " [--simulate KIND[,KIND...]]\n"
         "  --simulate KINDS show simulated USB devices of these device kinds instead of\n"
         "                   real USB devices (no hardware or permissions needed; kind 0\n"
         "                   is the base camera)\n";
}

}  // namespace Viewer
