#!/usr/bin/env python3
"""Prints the marker positions the first camera sees, one line a frame.

    PYTHONPATH=build/python python3 examples/python/print_markers.py [--simulate KIND[,KIND...]] [--frames N]

With --simulate it runs on simulated USB devices of the given kinds (as
camera-list --simulate), without hardware or root.
"""

import argparse

import cameralibrary

OBJECT_MODE = 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--simulate", help="device kinds to simulate, e.g. 4 or 4,9")
    parser.add_argument("--frames", type=int, default=10, help="frames to print (default 10)")
    args = parser.parse_args()
    simulate = [int(kind) for kind in args.simulate.split(",")] if args.simulate else None

    cameras = cameralibrary.list_cameras(wait=5, count=1, simulate=simulate)
    ready = [camera for camera in cameras if camera.wait_initialized(timeout=10)]
    if not ready:
        print("no camera")
        return 1
    camera = ready[0]
    print(f"{camera.name} at {camera.location}")
    if OBJECT_MODE in camera.video_modes:
        camera.video_mode = OBJECT_MODE
    camera.start()
    for _ in range(args.frames):
        frame = camera.next_frame(timeout=2)
        if frame is None:
            print("no frame")
            break
        markers = " ".join(f"({x:.2f}, {y:.2f})" for x, y in zip(frame.objects["x"], frame.objects["y"]))
        print(f"frame {frame.frame_id} at {frame.timestamp:.3f} s: {markers}")
    camera.stop()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
