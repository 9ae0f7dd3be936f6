"""The cameralibrary module against simulated USB devices (no hardware, no
root): a revision 7 camera (kind 4, serial 1) and a revision 12 camera
(kind 9, serial 2), both 640 x 480. What each device showed in a frame is
read back from its truth file (CAMLIB_SIMULATED_TRUTH): one line a frame,
"frame SERIAL COUNTER mode MODE discs N X Y R ...". At the devices' 100
frames per second a frame's ID is the device's frame counter.
"""

import gc
import math
import os
import tempfile
import threading
import time
import unittest

import numpy as np

WIDTH, HEIGHT = 640, 480
BACKGROUND, DISC_LEVEL = 16, 220
CENTROID_TOLERANCE = 0.01
REV7_SERIAL, REV12_SERIAL = 1, 2

_truth_dir = tempfile.TemporaryDirectory()
TRUTH_PATH = os.path.join(_truth_dir.name, "truth.txt")
# Read by the simulated devices when the camera manager starts.
os.environ["CAMLIB_SIMULATED_TRUTH"] = TRUTH_PATH

import cameralibrary  # noqa: E402  (after the truth file is named)


def read_truth():
    """{(serial, counter): (mode, [(x, y, r), ...])} of every whole line."""
    truth = {}
    with open(TRUTH_PATH) as f:
        for line in f:
            words = line.split()
            if len(words) < 7 or words[0] != "frame" or not line.endswith("\n"):
                continue
            serial, counter, mode, count = int(words[1]), int(words[2]), int(words[4]), int(words[6])
            values = [int(w) for w in words[7:7 + 3 * count]]
            truth[(serial, counter)] = (mode, [tuple(values[i:i + 3]) for i in range(0, len(values), 3)])
    return truth


def disc_runs(x, y, r):
    """The rows of a disc as the device draws it: (row, first column, length)."""
    for dy in range(-r, r + 1):
        half = int(math.floor(math.sqrt(r * r - dy * dy)))
        yield y + dy, x - half, 2 * half + 1


def picture(discs):
    pixels = np.full((HEIGHT, WIDTH), BACKGROUND, dtype=np.uint8)
    for x, y, r in discs:
        for row, start, length in disc_runs(x, y, r):
            pixels[row, start:start + length] = DISC_LEVEL
    return pixels


def inside(disc):
    x, y, r = disc
    return x - r >= 0 and x + r < WIDTH and y - r >= 0 and y + r < HEIGHT


class CameraLibraryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cameras = cameralibrary.list_cameras(wait=30, count=2, simulate=[4, 9], network=False)
        cls.cameras = {camera.serial: camera for camera in cameras}
        cls.rev7 = cls.cameras.get(REV7_SERIAL)
        cls.rev12 = cls.cameras.get(REV12_SERIAL)

    def setUp(self):
        self.assertIsNotNone(self.rev7, "no camera of the revision 7 device")
        self.assertIsNotNone(self.rev12, "no camera of the revision 12 device")

    def frames_of_mode(self, camera, mode, count):
        """count frames of mode with what the device showed in each; the
        first frames after a switch may still be of the old mode."""
        camera.video_mode = mode
        camera.start()
        frames = []
        deadline = time.monotonic() + 10
        while len(frames) < count + 2 and time.monotonic() < deadline:
            frame = camera.next_frame(timeout=1)
            if frame is not None and frame.video_mode == mode and not frame.corrupt:
                frames.append(frame)
        seen = []
        truth = read_truth()
        for frame in frames[2:]:
            shown = truth.get((camera.serial, frame.frame_id))
            if shown is not None and shown[0] == mode:
                seen.append((frame, shown[1]))
        self.assertGreaterEqual(len(seen), min(count, 1), f"no frames of mode {mode} matched the truth")
        return seen

    def test_lists_the_simulated_cameras_initialised(self):
        self.assertEqual(sorted(self.cameras), [REV7_SERIAL, REV12_SERIAL])
        for camera in self.cameras.values():
            with self.subTest(camera=camera.name):
                self.assertTrue(camera.wait_initialized(timeout=10))
                self.assertEqual(camera.state_name, "Initialized")
                self.assertTrue(camera.is_usb)
                self.assertIn("vid_", camera.location)
                self.assertEqual((camera.imager_width, camera.imager_height), (WIDTH, HEIGHT))
        # Listing again gives the same camera objects.
        again = {camera.serial: camera for camera in cameralibrary.cameras()}
        self.assertIs(again[REV7_SERIAL], self.rev7)

    def test_a_second_start_with_other_inputs_is_refused(self):
        with self.assertRaises(RuntimeError):
            cameralibrary.start(simulate=[4])
        with self.assertRaises(RuntimeError):
            cameralibrary.start(network=True)
        cameralibrary.start(simulate=[4, 9], network=False)  # the same: nothing happens

    def test_settings_are_taken_and_out_of_range_values_refused(self):
        camera = self.rev7
        for name in ("exposure", "threshold", "intensity", "frame_rate"):
            low, high = getattr(camera, name + "_range")
            original = getattr(camera, name)
            with self.subTest(setting=name):
                self.assertLessEqual(low, high)
                for bad in (low - 1, high + 1):
                    with self.assertRaises(ValueError):
                        setattr(camera, name, bad)
                self.assertEqual(getattr(camera, name), original)
                wanted = high if original != high else low
                try:
                    setattr(camera, name, wanted)
                    # The threshold is stored once the device took it.
                    deadline = time.monotonic() + 5
                    while getattr(camera, name) != wanted and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.assertEqual(getattr(camera, name), wanted)
                finally:
                    setattr(camera, name, original)

    def test_video_modes(self):
        self.assertEqual(self.rev7.video_modes, [0, 1, 2, 4])
        self.assertIn(6, self.rev12.video_modes)
        with self.assertRaises(ValueError):
            self.rev7.video_mode = 6
        self.assertEqual(cameralibrary.Camera.video_mode_name(2), "Object Mode")

    def test_objects_are_the_discs_the_device_showed(self):
        # Segment frames: the objects are built by the library, so their
        # area is the disc's pixel count and their bounds the disc's. Object
        # frames carry the device's own object list: positions only.
        for mode, exact in ((0, True), (2, False)):
            with self.subTest(mode=mode):
                for frame, discs in self.frames_of_mode(self.rev7, mode, 3):
                    self.check_objects(frame, discs, exact)

    def check_objects(self, frame, discs, exact):
        objects = frame.objects
        self.assertIsInstance(objects, np.ndarray)
        for field in ("x", "y", "area", "radius", "left", "top", "right", "bottom"):
            self.assertIn(field, objects.dtype.names)
        self.assertEqual(len(objects), len(discs), f"frame {frame.frame_id}")
        self.assertEqual(frame.object_count, len(discs))
        for x, y, r in filter(inside, discs):
            near = np.flatnonzero((np.abs(objects["x"] - x) <= CENTROID_TOLERANCE)
                                  & (np.abs(objects["y"] - y) <= CENTROID_TOLERANCE))
            self.assertEqual(len(near), 1, f"no object at {x}, {y} in frame {frame.frame_id}: "
                             f"{objects[['x', 'y']]}")
            found = objects[near[0]]
            self.assertGreater(found["area"], 0)
            if exact:
                pixels = sum(length for _, _, length in disc_runs(x, y, r))
                self.assertEqual(found["area"], pixels)
                bounds = [int(found[side]) for side in ("left", "top", "right", "bottom")]
                self.assertEqual(bounds, [x - r, y - r, x + r, y + r])

    def test_frame_metadata(self):
        seen = self.frames_of_mode(self.rev7, 0, 3)
        ids = [frame.frame_id for frame, _ in seen]
        stamps = [frame.timestamp for frame, _ in seen]
        self.assertEqual(ids, sorted(ids))
        self.assertEqual(stamps, sorted(stamps))
        for frame, _ in seen:
            self.assertEqual(frame.video_mode, 0)
            self.assertEqual(frame.window, (0, 0, WIDTH - 1, HEIGHT - 1))
            self.assertEqual((frame.width, frame.height), (WIDTH, HEIGHT))
            self.assertFalse(frame.corrupt)
            self.assertIsNone(frame.image)  # segment frames carry no picture

    def test_grayscale_image_shares_the_frames_pixels(self):
        frame, discs = self.frames_of_mode(self.rev7, 1, 1)[0]
        image = frame.image
        self.assertEqual(image.shape, (HEIGHT, WIDTH))
        self.assertEqual(image.dtype, np.uint8)
        self.assertFalse(image.flags.writeable)
        self.assertFalse(image.flags.owndata)
        # Two arrays of one frame are views of the same pixels, and the
        # frame object is the arrays' base.
        self.assertTrue(np.shares_memory(image, frame.image))
        self.assertIs(image.base, frame)
        np.testing.assert_array_equal(image, picture(discs))
        # The array keeps the frame: its pixels stay the frame's after the
        # frame object is dropped and other frames come and go.
        expected = picture(discs)
        del frame
        gc.collect()
        self.frames_of_mode(self.rev7, 1, 2)
        np.testing.assert_array_equal(image, expected)

    def test_mjpeg_image_is_decoded(self):
        seen = self.frames_of_mode(self.rev12, 6, 2)
        for frame, discs in seen:
            image = frame.image
            self.assertEqual(image.shape, (HEIGHT, WIDTH))
            expected = picture(discs).astype(np.int32)
            self.assertLess(np.abs(image.astype(np.int32) - expected).mean(), 2.0)
            for x, y, _ in discs:
                self.assertGreater(image[y, x], 180)
        self.rev12.stop()

    def test_next_frame_releases_the_interpreter_lock(self):
        camera = self.rev7
        camera.stop()
        # Frames on their way when it stopped are drained first.
        while camera.next_frame(timeout=0.5) is not None:
            pass
        counter = [0]
        running = threading.Event()
        done = threading.Event()

        def count():
            running.set()
            while not done.is_set():
                counter[0] += 1

        thread = threading.Thread(target=count)
        thread.start()
        try:
            running.wait()
            before = counter[0]
            self.assertIsNone(camera.next_frame(timeout=1.0))
            during = counter[0] - before
        finally:
            done.set()
            thread.join()
        # Holding the lock for the whole wait would leave the other thread
        # a handful of switches at most.
        self.assertGreater(during, 10000)
        self.assertIsNone(camera.next_frame(timeout=0))
        with self.assertRaises(ValueError):
            camera.next_frame(timeout=-1)


if __name__ == "__main__":
    unittest.main()
