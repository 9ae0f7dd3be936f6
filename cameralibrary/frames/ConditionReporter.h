#pragma once

namespace CameraLibrary {

// Where frame building reports the conditions it meets (object and merge
// overflows): a camera's health monitor.
class cConditionReporter {
 public:
  // A report of condition code valid for duration seconds.
  virtual void Report(int code, double duration, const char* text) = 0;

 protected:
  ~cConditionReporter() = default;
};

}  // namespace CameraLibrary
