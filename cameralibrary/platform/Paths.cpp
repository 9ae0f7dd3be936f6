#include "cameralibrary/platform/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace CameraLibrary {

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) {
    return std::string();
  }
  std::string executable(path, static_cast<size_t>(length));
  const size_t slash = executable.rfind('/');
  return slash == std::string::npos ? std::string() : executable.substr(0, slash);
}

namespace {

// The file at path opened for reading when it is a regular file (a
// directory or device of that name is not); -1 otherwise.
int OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat status = {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool FileReadable(const std::string& path) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
  const int fd = OpenRegularFile(path);
  if (fd < 0) {
    return false;
  }
  // Read to the end rather than to the size fstat gives: files of /proc
  // report a size of 0.
  contents.clear();
  char buffer[65536];
  bool complete = false;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      contents.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      complete = true;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fd);
  return complete;
}

}  // namespace CameraLibrary
