#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"

// Real networks for the transport tests. A test makes a host namespace and a
// device namespace joined by veth pairs, runs the library in the host
// namespace (the test thread joins it, and threads inherit it) and the
// device emulator in the other. Everything it makes is removed when it ends,
// also on failure; namespaces left behind by a test process that died are
// swept away by the next one.

namespace CameraLibrary::Testing {

// Runs a program (argv[0] looked up in PATH); its exit status, -1 when it
// could not run. Its output goes to output when given, else is discarded.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Whether this process may make network namespaces (it runs as root).
bool CanMakeNamespaces();

// The calling thread lives in another network namespace until the scope
// ends: a named one, or a new private one with only its loopback up.
class cNamespaceScope {
 public:
  explicit cNamespaceScope(const std::string& name);
  // A fresh private namespace.
  cNamespaceScope();
  ~cNamespaceScope();
  cNamespaceScope(const cNamespaceScope&) = delete;
  cNamespaceScope& operator=(const cNamespaceScope&) = delete;
  bool Entered() const { return mEntered; }

 private:
  int mOriginal = -1;
  bool mEntered = false;
};

// Runs body on a new thread inside the named namespace and waits for it.
void RunInNamespace(const std::string& name, const std::function<void()>& body);

// Host adapter i sits at 10.1.(2 + i).5/24 on interface h<i>; its peer d<i>
// is in the device namespace. With two or more adapters the peers join a
// bridge, so that a device on it is heard by every host adapter.
class cTestNetwork {
 public:
  explicit cTestNetwork(int hostAdapters = 1);
  ~cTestNetwork();
  cTestNetwork(const cTestNetwork&) = delete;
  cTestNetwork& operator=(const cTestNetwork&) = delete;

  // False when making the network failed (the reason is in Error()).
  bool Ready() const { return mReady; }
  const std::string& Error() const { return mError; }
  const std::string& HostNamespace() const { return mHost; }
  const std::string& DeviceNamespace() const { return mDevice; }
  // Where the emulator plays its devices.
  std::string DeviceInterface() const { return mAdapters > 1 ? "br0" : "d0"; }
  static std::string HostInterface(int adapter) { return "h" + std::to_string(adapter); }
  static std::string HostAddress(int adapter) {
    return "10.1." + std::to_string(2 + adapter) + ".5";
  }

  // `ip -n NAMESPACE arguments...` in either namespace; true on success.
  bool IpInHost(const std::vector<std::string>& arguments) const;
  bool IpInDevice(const std::vector<std::string>& arguments) const;

 private:
  bool Ip(const std::string& space, const std::vector<std::string>& arguments) const;
  bool Make();

  const int mAdapters;
  std::string mHost;
  std::string mDevice;
  bool mReady = false;
  mutable std::string mError;
};

// The device emulator running in a network's device namespace, with its
// event lines collected as they come.
class cEmulatorProcess {
 public:
  struct sLine {
    std::string Text;
    std::chrono::steady_clock::time_point Time;
  };

  // Starts the emulator on the network's device interface with these
  // arguments, and waits for it to be ready.
  cEmulatorProcess(const cTestNetwork& network, const std::vector<std::string>& arguments);
  // Stops it and waits for it.
  ~cEmulatorProcess();
  cEmulatorProcess(const cEmulatorProcess&) = delete;
  cEmulatorProcess& operator=(const cEmulatorProcess&) = delete;

  bool Ready() const { return mReady; }
  // Waits until a line starting with prefix has come (counting from line
  // `from`); the line, or empty text after the time limit.
  std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds limit,
                          size_t from = 0);
  std::vector<sLine> Lines() const;
  // Sends the emulator a signal (SIGUSR1 power-cycles its devices); false
  // when it is not running.
  bool Signal(int signal) const;
  std::vector<sLine> LinesStartingWith(const std::string& prefix) const;
  // Drops the lines collected so far (a long run would keep every command
  // line); line numbers given to WaitForLine count from here.
  void ForgetLines();

 private:
  void ReadLines(int fd);

  pid_t mPid = -1;
  bool mReady = false;
  std::thread mReader;
  mutable std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<sLine> mLines;
  bool mEnded = false;
};

// Splits a line into words.
std::vector<std::string> Words(const std::string& line);

}  // namespace CameraLibrary::Testing
