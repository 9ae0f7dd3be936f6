// The Python module "cameralibrary": lists the cameras the camera manager
// finds (over the network and USB, or on simulated USB devices), brings one
// up, changes its settings and video mode, and hands its frames to the
// script: objects as a structured numpy array, images as numpy arrays that
// share the frame's pixels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PyCamera.h"
#include "cameralibrary/CameraLibrary.h"
#include "usb/SimulatedDevices.h"
#include "usb/SimulatedUsbSetup.h"

namespace py = pybind11;

namespace PythonModule {
namespace {

using CameraLibrary::Camera;
using CameraLibrary::CameraManager;
using CameraLibrary::Frame;

// The highest video mode number a camera is asked about.
constexpr int kHighestVideoMode = 10;
// How long a blocking wait runs before it looks for a pending signal
// (Ctrl-C) in the interpreter.
constexpr double kSignalCheckSeconds = 0.1;

// How the process-wide camera manager was started. The manager is made once
// per process and reads its start-up settings then, so later starts must ask
// for the same inputs.
struct sManagerState {
  // Held for the whole of StartManager and ShutdownManager, so two threads cannot both find
  // Started false and start the manager twice.
  std::mutex Lock;
  // Set by the first successful start and never cleared; later starts only compare their inputs
  // against the fields below.
  bool Started = false;
  // Set once a started manager is shut down; from then on every StartManager call throws.
  bool ShutDown = false;
  // Empty both when simulate was omitted and when it was an empty list, so these two starts count
  // as the same inputs.
  std::vector<int> SimulatedKinds;
  // Compared on every later start, including the default true, so start(network=False) after a
  // default start raises RuntimeError.
  bool Network = true;
};

sManagerState& ManagerState() {
  // Function-local static: built on the first call, with thread-safe initialisation as the
  // language guarantees.
  static sManagerState state;
  return state;
}

// Returns the process-wide manager, starting it on the first call; later calls only check that
// their inputs match the first call's.
CameraManager& StartManager(const std::optional<std::vector<int>>& simulate, bool network) {
  sManagerState& state = ManagerState();
  std::lock_guard<std::mutex> guard(state.Lock);
  // With no simulate this is empty, which the kind checks below pass trivially.
  const std::vector<int> kinds = simulate.value_or(std::vector<int>());
  // Checked before Started, so a shut-down manager is never handed out again.
  if (state.ShutDown) {
    throw std::runtime_error("the camera manager has been shut down; it runs once per process");
  }
  if (state.Started) {
    // Only an explicit simulate list is compared, element by element and in order: [3, 9] differs
    // from [9, 3]. An omitted simulate accepts whatever kinds the first start used.
    if (simulate.has_value() && kinds != state.SimulatedKinds) {
      throw std::runtime_error(
          "the camera manager already runs with other simulated devices; it starts once per "
          "process");
    }
    // Unlike simulate, network always has a value, so it is always compared against the first
    // start.
    if (network != state.Network) {
      throw std::runtime_error("the camera manager already runs with the network input " +
                               std::string(state.Network ? "on" : "off") +
                               "; it starts once per process");
    }
    return CameraManager::Instance();
  }
  // Every kind is validated before any setting or state is touched, so a rejected call leaves the
  // manager unstarted and the call can be retried.
  for (const int kind : kinds) {
    if (!Emulator::Usb::CanSimulateUsbKind(kind)) {
      throw py::value_error("no simulated USB device of kind " + std::to_string(kind));
    }
  }
  // Kinds 9 and 12 are each allowed alone but not in the same list, e.g. [9, 12] or [12, 3, 9]
  // raise ValueError.
  const bool hasKind9 = std::find(kinds.begin(), kinds.end(), 9) != kinds.end();
  const bool hasKind12 = std::find(kinds.begin(), kinds.end(), 12) != kinds.end();
  if (hasKind9 && hasKind12) {
    throw py::value_error("kinds 9 and 12 cannot be simulated together");
  }
  CameraLibrary::cCameraLibraryStartupSettings& settings =
      CameraLibrary::cCameraLibraryStartupSettings::Instance();
  // The settings singleton is written before CameraManager::Instance() below, because the manager
  // reads its start-up settings when it is made.
  settings.NetworkEnabled = network ? 1 : 0;
  if (simulate.has_value()) {
    Emulator::Usb::UseSimulatedUsbDevices(kinds);
  } else {
    // A real-USB start sets the driver back to null, which the library takes as its libusb
    // default.
    settings.UsbDriver = nullptr;  // libusb, the library's own default
  }
  state.Started = true;
  state.SimulatedKinds = kinds;
  state.Network = network;
  // The manager is built without the interpreter lock, so other Python threads run meanwhile; Lock
  // stays held, and since release was declared after guard the interpreter lock is taken back
  // before Lock is freed.
  py::gil_scoped_release release;
  return CameraManager::Instance();
}

// Stops the manager once; the explicit shutdown() and the atexit hook may both call it, and the
// second call changes nothing.
void ShutdownManager() {
  sManagerState& state = ManagerState();
  std::lock_guard<std::mutex> guard(state.Lock);
  // A manager this module never started is not created just to be shut down.
  if (state.Started && !state.ShutDown) {
    py::gil_scoped_release release;
    CameraManager::Instance().Shutdown();
  }
  // Stays false when the manager was never started, so shutdown() before any start does not block
  // a later start.
  state.ShutDown = state.Started || state.ShutDown;
}

std::vector<std::shared_ptr<cPyCamera>> CurrentCameras(CameraManager& manager) {
  // A fresh list of handles on each call, one per camera the manager holds at that moment.
  std::vector<std::shared_ptr<cPyCamera>> handles;
  for (const std::shared_ptr<Camera>& camera : manager.Cameras()) {
    handles.push_back(cPyCamera::HandleFor(camera));
  }
  return handles;
}

// Runs wait (which blocks without the interpreter lock) in slices, so that
// a Ctrl-C reaches the script while it waits. wait gets the slice's length
// and answers whether it is done. timeout: none waits for good.
template <typename Wait>
bool WaitInSlices(std::optional<double> timeout, Wait wait) {
  // Written as !(x >= 0) so that NaN is refused along with negative values: NaN >= 0 is false.
  if (timeout.has_value() && !(*timeout >= 0)) {
    throw py::value_error("timeout must not be negative");
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // With no timeout every slice is kSignalCheckSeconds and the loop ends only when wait succeeds
    // or a signal arrives.
    double slice = kSignalCheckSeconds;
    if (timeout.has_value()) {
      const double spent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The last slice is cut to the time left: timeout 0.25 with 0.2 spent gives 0.05; timeout 0
      // gives 0, so wait still runs once.
      slice = std::clamp(*timeout - spent, 0.0, kSignalCheckSeconds);
    }
    bool done = false;
    {
      py::gil_scoped_release release;
      // wait runs without the interpreter lock, so it must not touch Python objects.
      done = wait(slice);
    }
    // Checked before the signals, so a result that arrived together with Ctrl-C is still returned.
    if (done) {
      return true;
    }
    // PyErr_CheckSignals runs the Python signal handlers; the KeyboardInterrupt they raise leaves
    // as error_already_set.
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
    // The deadline is checked after the slice, so a timed-out call returns false rather than
    // waiting once more.
    if (timeout.has_value() &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            *timeout) {
      return false;
    }
  }
}

// ------------------------------------------------------------------ frames

// A frame handed to the script. It keeps the frame (and so its pixels) out
// of the camera's pool, and the camera, whose decoder may still have to
// decompress the picture.
struct sPyFrame {
  // Keeps the frame out of the camera's pool while the script or any array built on it holds it.
  std::shared_ptr<Frame> Held;
  // Passed to Frame::ImageData, which may need the camera to decompress the picture.
  std::shared_ptr<cPyCamera> Owner;
};

// Plain layout copied element-wise into the numpy array; the member names become the dtype's field
// names that scripts index, e.g. objects['x'].
struct sObjectRecord {
  float x;
  float y;
  float area;
  float radius;
  float roundness;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  uint8_t label;
};

// The record's numpy type, registered on first use (under the interpreter
// lock) so that the module imports where numpy is missing.
void RegisterObjectType() {
  // Read and written only under the interpreter lock, so no atomic is needed for this flag.
  static bool registered = false;
  if (!registered) {
    PYBIND11_NUMPY_DTYPE(sObjectRecord, x, y, area, radius, roundness, left, top, right, bottom,
                         label);
    registered = true;
  }
}

py::array ObjectsArray(const Frame& frame) {
  RegisterObjectType();
  // The count is capped at Frame::kMaxObjects, so a larger ObjectCount never indexes past the
  // frame's object storage.
  const uint32_t count = std::min<uint32_t>(frame.ObjectCount(), Frame::kMaxObjects);
  // A one-dimensional array of count records; a frame with no objects gives an empty array rather
  // than None.
  py::array_t<sObjectRecord> records(static_cast<py::ssize_t>(count));
  sObjectRecord* out = records.mutable_data();
  for (uint32_t i = 0; i < count; ++i) {
    const CameraLibrary::Object& object = frame.Object(static_cast<int>(i));
    // Positions, area and radius come from the library's accessors each time, so every call builds
    // a new copy.
    out[i] = sObjectRecord{object.X(),         object.Y(),    object.Area(), object.Radius(),
                           object.Roundness(), object.Left(), object.Top(),  object.Right(),
                           object.Bottom(),    object.Label()};
  }
  return records;
}

// The frame's image as an array over the frame's own pixels, with the
// Python frame object as its base. Its shape follows the bytes per pixel the
// image holds: (height, width) for 8-bit images, (height, width, 3 or 4) for
// decoded colour pictures, otherwise (height, bytes per row).
py::object ImageArray(py::object self) {
  // self is the Python Frame object; it is cast rather than taken as sPyFrame so it can be passed
  // below as the array's base.
  sPyFrame& held = self.cast<sPyFrame&>();
  Frame& frame = *held.Held;
  // May decode a kept MJPEG picture on this first access, using the owner camera.
  const uint8_t* pixels = frame.ImageData(held.Owner->Get());
  const int64_t size = frame.ImageSize();
  const int64_t width = frame.Width();
  const int64_t height = frame.Height();
  // None for frames without an image, and also when the byte count does not split into whole rows.
  if (pixels == nullptr || size <= 0 || width <= 0 || height <= 0 || size % height != 0) {
    return py::none();
  }
  // Bytes per row decide the shape, e.g. 640x480 with 921600 bytes gives row 1920 = 3 * 640, shape
  // (480, 640, 3) and strides (1920, 3, 1); 307200 bytes gives row 640 and shape (480, 640).
  const int64_t row = size / height;
  std::vector<py::ssize_t> shape = {height, row};
  std::vector<py::ssize_t> strides = {row, 1};
  // Any other row length, e.g. 1280 for a 640-wide image, keeps the (height, bytes per row) shape
  // set above.
  if (row == width) {
    // one byte a pixel
  } else if (row == 3 * width || row == 4 * width) {
    shape = {height, width, row / width};
    strides = {row, row / width, 1};
  }
  // No copy: the array points into the frame's pixels, and self as base keeps the Python frame,
  // and through Held the Frame, alive as long as the array.
  py::array array(py::dtype::of<uint8_t>(), shape, strides, pixels, self);
  // The pixels belong to the frame, which the camera fills again once it is
  // back in the pool: the script reads them only.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

std::string VideoModeText(int mode) {
  // VideoModeName writes into buffer; its result becomes a std::string in the return statement,
  // before buffer goes out of scope.
  char buffer[64];
  return CameraLibrary::VideoModeName(mode, buffer, sizeof(buffer));
}

// ------------------------------------------------------------------ cameras

void SetVideoMode(cPyCamera& camera, int mode) {
  // Checked before SetVideoType, so an unsupported mode raises ValueError and leaves the camera's
  // mode unchanged.
  if (!camera.Get().IsVideoTypeSupported(mode)) {
    throw py::value_error("video mode " + std::to_string(mode) + " (" + VideoModeText(mode) +
                          ") is not supported by " + camera.Get().Name());
  }
  camera.Get().SetVideoType(mode);
}

void CheckRange(const char* what, int value, int low, int high) {
  // Both bounds are inclusive: with a range of 1..480, 480 passes and 0 raises "exposure 0 is
  // outside 1..480".
  if (value < low || value > high) {
    throw py::value_error(std::string(what) + " " + std::to_string(value) + " is outside " +
                          std::to_string(low) + ".." + std::to_string(high));
  }
}

}  // namespace
}  // namespace PythonModule

PYBIND11_MODULE(cameralibrary, m) {
  using namespace PythonModule;
  m.doc() =
      "The camera library: finds cameras on the network and USB (or simulated USB devices), "
      "brings them up and hands their frames to Python.\n\n"
      "    import cameralibrary\n"
      "    camera = cameralibrary.list_cameras(wait=5)[0]\n"
      "    camera.wait_initialized()\n"
      "    camera.video_mode = 2\n"
      "    camera.start()\n"
      "    frame = camera.next_frame(timeout=1)\n"
      "    print(frame.objects['x'], frame.objects['y'])\n\n"
      "The camera manager runs once per process: the first call of start() or list_cameras() "
      "decides its inputs; it is shut down when the interpreter exits (or by shutdown()).";

  // No constructor is bound, so scripts get frames only from next_frame and latest_frame, each
  // already holding its camera.
  py::class_<sPyFrame>(m, "Frame",
                       "One frame of a camera. While a script holds a frame (or an array made "
                       "from it) the frame stays out of the camera's pool of 100 frames: drop "
                       "frames when done with them, or the camera runs out and loses packets.")
      .def_property_readonly(
          "frame_id", [](const sPyFrame& f) { return f.Held->FrameID(); },
          "The frame's ID as the device counts frames.")
      .def_property_readonly(
          "timestamp", [](const sPyFrame& f) { return f.Held->TimeStamp(); },
          "Seconds on the camera manager's clock when the frame arrived.")
      .def_property_readonly(
          "video_mode", [](const sPyFrame& f) { return f.Held->VideoMode(); },
          "The video mode the frame was decoded in.")
      .def_property_readonly("video_mode_name",
                             [](const sPyFrame& f) { return VideoModeText(f.Held->VideoMode()); })
      .def_property_readonly(
          "window",
          [](const sPyFrame& f) {
            // Bounds as the library reports them, in sensor coordinates.
            return py::make_tuple(f.Held->Left(), f.Held->Top(), f.Held->Right(), f.Held->Bottom());
          },
          "(left, top, right, bottom) of the frame on the sensor, inclusive.")
      .def_property_readonly("width", [](const sPyFrame& f) { return f.Held->Width(); })
      .def_property_readonly("height", [](const sPyFrame& f) { return f.Held->Height(); })
      .def_property_readonly("scale", [](const sPyFrame& f) { return f.Held->Scale(); })
      .def_property_readonly(
          "corrupt", [](const sPyFrame& f) { return f.Held->IsCorrupt(); },
          "Whether the frame's data arrived damaged or incomplete.")
      .def_property_readonly("object_count",
                             [](const sPyFrame& f) { return f.Held->ObjectCount(); })
      .def_property_readonly("segment_count",
                             [](const sPyFrame& f) { return f.Held->SegmentCount(); })
      .def_property_readonly(
          "objects", [](const sPyFrame& f) { return ObjectsArray(*f.Held); },
          "The frame's objects as a structured numpy array (a copy: the library keeps raw "
          "moments, the positions are computed) with the fields x, y (centroid in sensor "
          "pixels), area (pixels), radius, roundness, left, top, right, bottom (bounds, "
          "inclusive) and label.")
      .def_property_readonly(
          "image", &ImageArray,
          "The frame's image as a read-only numpy array of uint8 that shares the frame's "
          "pixels, without a copy; the array keeps the frame alive. Shape (height, width) for "
          "grayscale and decoded MJPEG images, (height, width, 3 or 4) for decoded colour "
          "pictures, otherwise (height, bytes per row). A kept MJPEG picture is decoded on "
          "first use. None for frames without an image (object modes). Use numpy.copy to keep "
          "pixels beyond the frame's lifetime without holding the frame.")
      .def("__repr__", [](const sPyFrame& f) {
        // IDs, mode and count only; the image is not touched here, so repr never triggers a
        // decode.
        return "<cameralibrary.Frame id=" + std::to_string(f.Held->FrameID()) +
               " mode=" + std::to_string(f.Held->VideoMode()) +
               " objects=" + std::to_string(f.Held->ObjectCount()) +
               (f.Held->IsCorrupt() ? " corrupt" : "") + ">";
      });

  // Held by shared_ptr so that next_frame can take the handle itself and store it in the frames it
  // returns.
  py::class_<cPyCamera, std::shared_ptr<cPyCamera>>(
      m, "Camera",
      "A camera (or other device) the camera manager found. Settings are queued to the "
      "device's command thread: a getter returns what the camera holds, which the device "
      "takes a moment to apply.")
      .def_property_readonly("name", [](const cPyCamera& c) { return c.Get().Name(); })
      .def_property_readonly("serial", [](const cPyCamera& c) { return c.Get().Serial(); })
      .def_property_readonly("serial_text", [](const cPyCamera& c) { return c.Get().SerialText(); })
      .def_property_readonly(
          "location", [](const cPyCamera& c) { return c.Get().Location(); },
          "A USB device's path or a network device's address.")
      .def_property_readonly("revision", [](const cPyCamera& c) { return c.Get().Revision(); })
      .def_property_readonly("state", [](const cPyCamera& c) { return c.Get().State(); })
      .def_property_readonly(
          "state_name",
          [](const cPyCamera& c) { return CameraLibrary::StateName(c.Get().State()); })
      .def_property_readonly("initialized",
                             [](const cPyCamera& c) { return c.Get().IsInitialized(); })
      .def_property_readonly("disconnected",
                             [](const cPyCamera& c) { return c.Get().IsDisconnected(); })
      .def_property_readonly("started", [](const cPyCamera& c) { return c.Get().IsStarted(); })
      .def_property_readonly("is_usb", [](const cPyCamera& c) { return c.Get().IsUSB(); })
      .def_property_readonly("is_ethernet", [](const cPyCamera& c) { return c.Get().IsEthernet(); })
      .def_property_readonly("is_color", [](const cPyCamera& c) { return c.Get().IsColorCamera(); })
      .def_property_readonly("imager_width",
                             [](const cPyCamera& c) { return c.Get().ImagerWidth(); })
      .def_property_readonly("imager_height",
                             [](const cPyCamera& c) { return c.Get().ImagerHeight(); })
      .def(
          "wait_initialized",
          [](const cPyCamera& c, std::optional<double> timeout) {
            // When the wait ends on timeout, IsInitialized is asked once more, so a camera
            // initialised right at the deadline still gives True.
            return WaitInSlices(timeout,
                                [&](double slice) { return c.WaitForInitialized(slice); }) ||
                   c.Get().IsInitialized();
          },
          py::arg("timeout") = 10.0,
          "Waits (releasing the interpreter lock) until the camera is initialised; False when "
          "it is not within timeout seconds or was lost. timeout=None waits for good.")
      // ---- settings
      .def_property(
          "exposure", [](const cPyCamera& c) { return c.Get().Exposure(); },
          [](cPyCamera& c, int value) {
            // The bounds are read from the camera on every set, so they follow whatever range the
            // camera reports at that moment.
            CheckRange("exposure", value, c.Get().MinimumExposure(), c.Get().MaximumExposure());
            c.Get().SetExposure(value);
          })
      .def_property_readonly("exposure_range",
                             [](const cPyCamera& c) {
                               return py::make_tuple(c.Get().MinimumExposure(),
                                                     c.Get().MaximumExposure());
                             })
      .def_property(
          "threshold", [](const cPyCamera& c) { return c.Get().Threshold(); },
          [](cPyCamera& c, int value) {
            CheckRange("threshold", value, c.Get().MinimumThreshold(), c.Get().MaximumThreshold());
            c.Get().SetThreshold(value);
          })
      .def_property_readonly("threshold_range",
                             [](const cPyCamera& c) {
                               return py::make_tuple(c.Get().MinimumThreshold(),
                                                     c.Get().MaximumThreshold());
                             })
      .def_property(
          "intensity", [](const cPyCamera& c) { return c.Get().Intensity(); },
          [](cPyCamera& c, int value) {
            CheckRange("intensity", value, c.Get().MinimumIntensity(), c.Get().MaximumIntensity());
            c.Get().SetIntensity(value);
          })
      .def_property_readonly("intensity_range",
                             [](const cPyCamera& c) {
                               return py::make_tuple(c.Get().MinimumIntensity(),
                                                     c.Get().MaximumIntensity());
                             })
      .def_property(
          "frame_rate", [](const cPyCamera& c) { return c.Get().FrameRate(); },
          [](cPyCamera& c, int value) {
            CheckRange("frame rate", value, c.Get().MinimumFrameRate(), c.Get().MaximumFrameRate());
            c.Get().SetFrameRate(value);
          })
      .def_property_readonly("frame_rate_range",
                             [](const cPyCamera& c) {
                               return py::make_tuple(c.Get().MinimumFrameRate(),
                                                     c.Get().MaximumFrameRate());
                             })
      .def_property(
          "video_mode", [](const cPyCamera& c) { return c.Get().VideoMode(); }, &SetVideoMode,
          "The video mode; setting a mode the camera does not support raises ValueError.")
      .def_property_readonly(
          "video_modes",
          [](const cPyCamera& c) {
            // Modes are probed from 0 to kHighestVideoMode inclusive; a supported mode above that
            // number would not be listed.
            std::vector<int> modes;
            for (int mode = 0; mode <= kHighestVideoMode; ++mode) {
              if (c.Get().IsVideoTypeSupported(mode)) {
                modes.push_back(mode);
              }
            }
            return modes;
          },
          "The video modes the camera supports.")
      .def_static("video_mode_name", &VideoModeText, py::arg("mode"))
      // ---- streaming
      .def(
          "start",
          [](cPyCamera& c) {
            // Queued to the device's command thread; returns before the camera has started
            // streaming.
            c.Get().QueueCommand(std::make_shared<CameraLibrary::cCommand_Start>());
          },
          "Starts streaming frames.")
      .def(
          "stop",
          [](cPyCamera& c) {
            c.Get().QueueCommand(std::make_shared<CameraLibrary::cCommand_Stop>(1));
          },
          "Stops streaming frames.")
      .def(
          "next_frame",
          [](std::shared_ptr<cPyCamera> c, std::optional<double> timeout) -> py::object {
            std::shared_ptr<Frame> frame;
            // The result is ignored: frame itself tells whether the wait succeeded.
            WaitInSlices(timeout, [&](double slice) {
              frame = c->WaitForFrame(slice);
              // A lost camera also ends the wait, so even timeout=None returns None instead of
              // waiting for good.
              return frame != nullptr || c->Get().IsDisconnected();
            });
            if (!frame) {
              return py::none();
            }
            // The handle c moves into the Python frame, so the camera stays alive as long as its
            // frame.
            return py::cast(sPyFrame{std::move(frame), std::move(c)});
          },
          py::arg("timeout") = 1.0,
          "The oldest frame the camera has queued, waiting up to timeout seconds for one "
          "(None waits for good) with the interpreter lock released, so other Python threads "
          "run meanwhile. None when no frame came in time or the camera was lost.")
      .def(
          "latest_frame",
          [](std::shared_ptr<cPyCamera> c) -> py::object {
            // Does not wait, so it keeps the interpreter lock.
            std::shared_ptr<Frame> frame = c->Get().GetLatestFrame();
            if (!frame) {
              return py::none();
            }
            return py::cast(sPyFrame{std::move(frame), std::move(c)});
          },
          "The newest queued frame, dropping the older ones; None when none is queued. Does not "
          "wait.")
      .def(
          "discard_frames", [](cPyCamera& c) { c.Get().DiscardQueuedFrames(); },
          "Drops every queued frame.")
      .def("__repr__", [](const cPyCamera& c) {
        return "<cameralibrary.Camera " + c.Get().Name() + " (" +
               CameraLibrary::StateName(c.Get().State()) + ")>";
      });

  m.def(
      "start",
      [](std::optional<std::vector<int>> simulate, bool network) {
        StartManager(simulate, network);
      },
      py::arg("simulate") = py::none(), py::arg("network") = true,
      "Starts the camera manager over the network and USB inputs. simulate: a list of device "
      "kinds to run on simulated USB devices instead of real ones (as camera-list --simulate; "
      "no hardware or root needed). network=False leaves the network input off. The manager "
      "starts once per process: a later call with other inputs raises RuntimeError.");
  m.def(
      "cameras",
      [] {
        // Any earlier start, whatever its inputs, is reused as it stands, since StartManager and
        // its input checks are skipped here.
        if (!ManagerState().Started) {
          StartManager(std::nullopt, true);
        }
        return CurrentCameras(CameraManager::Instance());
      },
      "The cameras the manager holds now (starting it with the default inputs first).");
  m.def(
      "list_cameras",
      [](double wait, std::optional<size_t> count, std::optional<std::vector<int>> simulate,
         bool network) {
        // The simulate and network arguments go through the same checks as start(), so differing
        // inputs raise here before any wait.
        CameraManager& manager = StartManager(simulate, network);
        // Without count this is always false, so list_cameras waits the full wait seconds.
        auto enough = [&] {
          if (!count.has_value()) {
            return false;
          }
          const auto cameras = manager.Cameras();
          // Every camera the manager holds must be initialised, not just count of them: with
          // count=2 and three cameras found, all three must be up.
          return cameras.size() >= *count &&
                 std::all_of(cameras.begin(), cameras.end(),
                             [](const auto& camera) { return camera->IsInitialized(); });
        };
        // Each slice polls every 10 ms; with wait=0 the slice is 0, so enough() is checked once.
        WaitInSlices(wait, [&](double slice) {
          const auto end = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(slice));
          while (!enough() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          return enough();
        });
        // The cameras are returned whether or not enough() became true; the wait's result only
        // ends the wait early.
        return CurrentCameras(manager);
      },
      py::arg("wait") = 5.0, py::arg("count") = py::none(), py::arg("simulate") = py::none(),
      py::arg("network") = true,
      "Starts the camera manager (see start()), waits wait seconds for devices to be found and "
      "returns the cameras. With count, returns as soon as that many cameras are initialised.");
  // The same function is registered with atexit below, so a manual shutdown followed by
  // interpreter exit stops the manager once.
  m.def("shutdown", &ShutdownManager,
        "Shuts the camera manager down: every camera stops. Runs by itself when the "
        "interpreter exits; the manager cannot be started again.");
  // Takes a camera's state value, as returned by Camera.state, and gives its name.
  m.def("state_name", &CameraLibrary::StateName, py::arg("state"));

  // Cameras must stop before the interpreter and the library's statics go.
  py::module_::import("atexit").attr("register")(py::cpp_function(&ShutdownManager));
}
