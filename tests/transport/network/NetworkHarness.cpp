/*
 * Builds and tears down the Linux network namespaces the transport tests run in, and starts the
 * device emulator inside one of them. External commands go through RunProgram, which spawns a
 * program and collects its combined output. cTestNetwork uses it to run `ip` commands that create
 * a host namespace and a device namespace, join them with veth pairs, and delete both when it is
 * destroyed. cNamespaceScope moves only the calling thread into a namespace and back, and
 * RunInNamespace wraps that around a short-lived thread. cEmulatorProcess forks the emulator into
 * the device namespace, and a reader thread turns its standard output into timestamped lines that
 * waiters are woken for under one mutex.
 */
#include "NetworkHarness.h"

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace CameraLibrary::Testing {

namespace {

// Every namespace name starts with this prefix followed by the owning process id, which is how the
// sweep tells which process made it.
constexpr char kNamePrefix[] = "camlibt-";
constexpr char kNamespaceDirectory[] = "/run/netns/";
// How long the emulator gets to print its ready line after starting.
constexpr auto kReadyLimit = std::chrono::seconds(10);

std::atomic<int> gNetworkCount{0};

// Removes namespaces of test processes that no longer run: a test that
// crashed could not clean up after itself.
void SweepStaleNamespaces() {
  // The sweep runs once per process, on the first network made.
  static std::once_flag once;
  std::call_once(once, [] {
    DIR* directory = opendir(kNamespaceDirectory);
    if (directory == nullptr) {
      return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name.rfind(kNamePrefix, 0) != 0) {
        continue;
      }
      // Parses the number after the prefix, and atol stops at the next '-'; "camlibt-4321-0-h"
      // gives 4321.
      const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + sizeof(kNamePrefix) - 1));
      // kill with signal 0 only checks that the process exists. ESRCH means there is no such
      // process; EPERM means it exists under another user, so that namespace is kept.
      if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
        stale.push_back(name);
      }
    }
    closedir(directory);
    for (const std::string& name : stale) {
      RunProgram({"ip", "netns", "del", name});
    }
  });
}

// Sets IFF_UP on the loopback of the calling thread's namespace; false when the socket or either
// ioctl fails.
bool BringLoopbackUp() {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that setting IFF_UP keeps the others.
  bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  close(probe);
  return up;
}

}  // namespace

// The child's output and error go to one pipe, which is read to its end before waiting, so a child
// that writes more than the pipe holds cannot stall.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  int pipes[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe ends out of the child except through the dup2 actions, which clear
  // that flag on descriptors 1 and 2. Without it the child would hold the read end as well.
  if (pipe2(pipes, O_CLOEXEC) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDERR_FILENO);
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed so the read loop ends when the child exits; if spawning
  // failed, this close alone ends the loop at once.
  close(pipes[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipes[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipes[0]);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) {
    *output = text;
  }
  // A program killed by a signal counts as failure, like one that could not run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CanMakeNamespaces() {
  return geteuid() == 0;
}

cNamespaceScope::cNamespaceScope(const std::string& name) {
  // /proc/thread-self is used because setns and unshare change only the calling thread; this
  // descriptor is where the destructor returns.
  mOriginal = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open((kNamespaceDirectory + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (mOriginal >= 0 && target >= 0) {
    // Entered stays false if either namespace cannot be opened or joined, and the destructor then
    // leaves the thread where it is.
    mEntered = setns(target, CLONE_NEWNET) == 0;
  }
  if (target >= 0) {
    close(target);
  }
}

cNamespaceScope::cNamespaceScope() {
  mOriginal = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (mOriginal >= 0 && unshare(CLONE_NEWNET) == 0) {
    mEntered = true;
    // Its result is not checked, so Entered can be true while lo is still down.
    BringLoopbackUp();
  }
}

cNamespaceScope::~cNamespaceScope() {
  if (mEntered) {
    setns(mOriginal, CLONE_NEWNET);
  }
  if (mOriginal >= 0) {
    close(mOriginal);
  }
}

void RunInNamespace(const std::string& name, const std::function<void()>& body) {
  // A separate thread carries the namespace change, so the caller's thread never switches. body
  // runs only if the switch succeeded, and the join before returning keeps the captured references
  // valid.
  std::thread worker([&] {
    cNamespaceScope scope(name);
    if (scope.Entered()) {
      body();
    }
  });
  worker.join();
}

cTestNetwork::cTestNetwork(int hostAdapters) : mAdapters(hostAdapters) {
  SweepStaleNamespaces();
  // For process 4321 making its first network, the names are camlibt-4321-0-h and
  // camlibt-4321-0-d.
  const std::string base =
      kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(gNetworkCount.fetch_add(1));
  mHost = base + "-h";
  mDevice = base + "-d";
  // A failure is kept in mReady with its reason in mError; the destructor still tries to delete
  // both namespaces.
  mReady = Make();
}

cTestNetwork::~cTestNetwork() {
  // Deleting the namespaces deletes the interfaces in them.
  RunProgram({"ip", "netns", "del", mHost});
  RunProgram({"ip", "netns", "del", mDevice});
}

// On failure, mError gets the whole command followed by ip's output; it is mutable because this
// method is const.
bool cTestNetwork::Ip(const std::string& space, const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"ip", "-n", space};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output;
  if (RunProgram(command, &output) != 0) {
    std::string line;
    for (const std::string& word : command) {
      line += word + " ";
    }
    mError = line + ": " + output;
    return false;
  }
  return true;
}

bool cTestNetwork::IpInHost(const std::vector<std::string>& arguments) const {
  return Ip(mHost, arguments);
}

bool cTestNetwork::IpInDevice(const std::vector<std::string>& arguments) const {
  return Ip(mDevice, arguments);
}

// The steps run in order and stop at the first failure.
bool cTestNetwork::Make() {
  std::string output;
  if (RunProgram({"ip", "netns", "add", mHost}, &output) != 0 ||
      RunProgram({"ip", "netns", "add", mDevice}, &output) != 0) {
    mError = "ip netns add: " + output;
    return false;
  }
  if (!IpInHost({"link", "set", "lo", "up"}) || !IpInDevice({"link", "set", "lo", "up"})) {
    return false;
  }
  // The bridge is made only with two or more adapters; forward_delay 0 lets its ports forward as
  // soon as they are up.
  if (mAdapters > 1 &&
      (!IpInDevice({"link", "add", "br0", "type", "bridge", "forward_delay", "0"}) ||
       !IpInDevice({"link", "set", "br0", "up"}))) {
    return false;
  }
  for (int i = 0; i < mAdapters; ++i) {
    const std::string host = HostInterface(i);
    const std::string device = "d" + std::to_string(i);
    // Made inside the host namespace, so names never meet another test's.
    if (!IpInHost(
            {"link", "add", host, "type", "veth", "peer", "name", device, "netns", mDevice}) ||
        !IpInHost({"addr", "add", HostAddress(i) + "/24", "dev", host}) ||
        !IpInHost({"link", "set", host, "up"}) ||
        (mAdapters > 1 && !IpInDevice({"link", "set", device, "master", "br0"})) ||
        !IpInDevice({"link", "set", device, "up"})) {
      return false;
    }
  }
  return true;
}

cEmulatorProcess::cEmulatorProcess(const cTestNetwork& network,
                                   const std::vector<std::string>& arguments) {
  // DEVICE_EMULATOR_PATH is run by execv directly, without a PATH lookup.
  std::vector<std::string> command = {DEVICE_EMULATOR_PATH, "--interface",
                                      network.DeviceInterface()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (const std::string& argument : command) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  int pipes[2];
  if (pipe2(pipes, O_CLOEXEC) != 0) {
    return;
  }
  const int space =
      open((kNamespaceDirectory + network.DeviceNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
  if (space < 0) {
    close(pipes[0]);
    close(pipes[1]);
    return;
  }
  // The pid is taken before fork so the child can tell whether its parent has already died.
  const pid_t parent = getpid();
  mPid = fork();
  if (mPid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent || setns(space, CLONE_NEWNET) != 0 ||
        dup2(pipes[1], STDOUT_FILENO) < 0) {
      _exit(127);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its write end so the reader sees end of file once the emulator's output
  // closes.
  close(space);
  close(pipes[1]);
  if (mPid < 0) {
    close(pipes[0]);
    return;
  }
  mReader = std::thread([this, fd = pipes[0]] { ReadLines(fd); });
  // Ready only if a line beginning with "ready" arrives within kReadyLimit; an emulator that exits
  // first ends the wait early with empty text.
  mReady = !WaitForLine("ready", kReadyLimit).empty();
}

cEmulatorProcess::~cEmulatorProcess() {
  if (mPid > 0) {
    // The child is reaped after SIGTERM, and the reader thread ends at end of file on the pipe, so
    // it is joined afterwards.
    kill(mPid, SIGTERM);
    int status;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (mReader.joinable()) {
    mReader.join();
  }
}

bool cEmulatorProcess::Signal(int signal) const {
  return mPid > 0 && kill(mPid, signal) == 0;
}

// Splits the output at '\n' and stamps each line with the time of the read that completed it. A
// last piece without a newline is never recorded.
void cEmulatorProcess::ReadLines(int fd) {
  std::string pending;
  char buffer[1024];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    std::lock_guard<std::mutex> lock(mLock);
    while ((end = pending.find('\n')) != std::string::npos) {
      mLines.push_back(sLine{pending.substr(0, end), now});
      pending.erase(0, end + 1);
    }
    mChanged.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mLock);
  mEnded = true;
  mChanged.notify_all();
}

std::string cEmulatorProcess::WaitForLine(const std::string& prefix,
                                          std::chrono::milliseconds limit, size_t from) {
  std::unique_lock<std::mutex> lock(mLock);
  std::string found;
  // The predicate rescans from index from on each wake and is true on a match or once output
  // ended. Otherwise wait_for returns at the limit, so found stays empty on both timeout and end.
  mChanged.wait_for(lock, limit, [&] {
    for (size_t i = from; i < mLines.size(); ++i) {
      if (mLines[i].Text.rfind(prefix, 0) == 0) {
        found = mLines[i].Text;
        return true;
      }
    }
    return mEnded;
  });
  return found;
}

std::vector<cEmulatorProcess::sLine> cEmulatorProcess::Lines() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mLines;
}

// shrink_to_fit also frees the storage; after this call, indices passed to WaitForLine count from
// the next line collected.
void cEmulatorProcess::ForgetLines() {
  std::lock_guard<std::mutex> lock(mLock);
  mLines.clear();
  mLines.shrink_to_fit();
}

std::vector<cEmulatorProcess::sLine> cEmulatorProcess::LinesStartingWith(
    const std::string& prefix) const {
  std::vector<sLine> matching;
  for (const sLine& line : Lines()) {
    if (line.Text.rfind(prefix, 0) == 0) {
      matching.push_back(line);
    }
  }
  return matching;
}

// Splits at runs of whitespace, so leading or trailing spaces give no empty words and a blank line
// gives none.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  std::string word;
  while (stream >> word) {
    words.push_back(word);
  }
  return words;
}

}  // namespace CameraLibrary::Testing
