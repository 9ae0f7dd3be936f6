#!/usr/bin/env bash
# The library's layout holds: the layer check passes on the tree and fails,
# naming the file and the include, on each kind of fault put into a copy of
# it; the umbrella header compiles on its own without the library's internal
# macro, and an internal header refuses to.
#
#   layout_test.sh REPOSITORY COMPILER
set -uo pipefail
root=$1
compiler=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

python3 "$root/scripts/check-layers" "$root" || fail "the tree breaks its layers"

# expect_fault NAME FILE LINE EXPECTED: FILE (below cameralibrary/) gets LINE
# appended in a fresh copy; the check must fail with EXPECTED in its output.
expect_fault() {
  local name=$1 file=$2 line=$3 expected=$4
  rm -rf "$work/copy" && mkdir -p "$work/copy" && cp -r "$root/cameralibrary" "$work/copy/"
  echo "$line" >>"$work/copy/cameralibrary/$file"
  local output
  if output=$(python3 "$root/scripts/check-layers" "$work/copy" 2>&1); then
    fail "$name: the check passed"
  elif [[ "$output" != *"$expected"* ]]; then
    fail "$name: expected '$expected' in: $output"
  fi
}

expect_fault "upward include in a header no source of its layer includes" \
  frames/Window.h '#include "cameralibrary/camera/Camera.h"' \
  'cameralibrary/frames/Window.h:'
expect_fault "one device family including another" \
  devices/usb/UsbProtocol.h '#include "cameralibrary/devices/network/NetworkCameraProtocol.h"' \
  'devices/usb/ and devices/network/ are kept apart'
expect_fault "include not written from the repository root" \
  camera/Camera.cpp '#include "frames/Frame.h"' \
  'write library includes from the repository root'
expect_fault "public header including an internal one" \
  frames/Frame.h '#include "cameralibrary/frames/Synchronizer.h"' \
  'cameralibrary/frames/Synchronizer.h, which is internal'

expect_fault "header neither public nor marked internal" \
  frames/Stray.h '#pragma once' \
  'cameralibrary/frames/Stray.h: neither public'

echo '#include "cameralibrary/CameraLibrary.h"' >"$work/umbrella.cpp"
"$compiler" -std=c++20 -fsyntax-only -I"$root" "$work/umbrella.cpp" ||
  fail "the umbrella header does not compile on its own"

echo '#include "cameralibrary/platform/Thread.h"' >"$work/internal.cpp"
if output=$("$compiler" -std=c++20 -fsyntax-only -I"$root" "$work/internal.cpp" 2>&1); then
  fail "an internal header compiled outside the library"
elif [[ "$output" != *"internal header of the camera library"* ]]; then
  fail "an internal header failed without saying why: $output"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "layout: all checks held"
