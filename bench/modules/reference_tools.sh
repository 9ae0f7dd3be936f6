#!/usr/bin/env bash
# Decode rates of the reference tools on the inputs of module_decompressor_bench:
#   - tjbench (libjpeg-turbo) on the same JPEG files, decoding to BGR (its
#     default for a grayscale file) and, with -yuv, to the luminance plane
#     only (the same output as the MJPEG module);
#   - the ffmpeg command, single-threaded, on the same H.264 clips repeated
#     ten times back to back (each copy starts with its IDR picture), to raw
#     gray and rgb24 (the module's work) and to nothing (decode only).
#
#   reference_tools.sh FIXTURE_DIR [SECONDS]
#
# FIXTURE_DIR is where module_decompressor_bench made its inputs
# (<build>/bench/modules/fixtures); SECONDS is tjbench's time per run.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 FIXTURE_DIR [SECONDS]" >&2
  exit 2
fi
dir=$1
seconds=${2:-5}
repeats=10

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for size in 640x480 1280x1024; do
  jpeg="$dir/bench_$size.jpg"
  bgr=$(tjbench "$jpeg" -benchtime "$seconds" -warmup 1 -nowrite |
    awk '/^Decompress/ { print $5 }')
  luma=$(tjbench "$jpeg" -benchtime "$seconds" -warmup 1 -nowrite -yuv |
    awk '/^Decomp to YUV/ { print $7 }')
  echo "tjbench $size: to BGR $bgr fps, to luminance plane (-yuv) $luma fps"

  clip="$tmp/clip_$size.h264"
  for _ in $(seq "$repeats"); do cat "$dir/bench_$size.h264"; done >"$clip"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$clip")
  for output in gray rgb24 none; do
    if [ "$output" = none ]; then
      args=(-f null -)
    else
      args=(-f rawvideo -pix_fmt "$output" -y /dev/null)
    fi
    utime=$(ffmpeg -hide_banner -nostdin -threads 1 -benchmark -i "$clip" "${args[@]}" 2>&1 |
      sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p')
    echo "ffmpeg -threads 1 $size to $output: $frames frames, user time ${utime}s," \
      "$(awk -v f="$frames" -v t="$utime" 'BEGIN { printf "%.0f", f / t }') fps"
  done
done
