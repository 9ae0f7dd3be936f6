/*
 * Builds device path text with a fixed lower-case vendor and product tag, and compares paths with
 * ASCII letters folded, so a path written in either case matches.
 */
#include "cameralibrary/transport/usb/UsbDevicePath.h"

#include <algorithm>
#include <cstdio>

namespace CameraLibrary {

namespace {

// Folds only A to Z, whatever the locale.
char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool Contains(std::string_view path, std::string_view wanted) {
  const auto found = std::search(path.begin(), path.end(), wanted.begin(), wanted.end(),
                                 [](char a, char b) { return Fold(a) == Fold(b); });
  return found != path.end();
}

}  // namespace

std::string ProductText(uint16_t vendor, uint16_t product) {
  char text[32];
  std::snprintf(text, sizeof(text), "vid_%04x&pid_%04x", vendor, product);
  return text;
}

std::string MakeDevicePath(std::string_view location, uint16_t vendor, uint16_t product) {
  std::string path(location);
  path += '/';
  path += ProductText(vendor, product);
  return path;
}

bool PathNamesProduct(std::string_view path, uint16_t vendor, uint16_t product) {
  return Contains(path, ProductText(vendor, product));
}

bool PathNamesVendor(std::string_view path, uint16_t vendor) {
  // "vid_xxxx&pid_" without the product digits.
  const std::string text = ProductText(vendor, 0);
  // For vendor 0x3a7c the text is "vid_3a7c&pid_0000" (17 characters), and dropping the last 4
  // leaves "vid_3a7c&pid_", which every product of that vendor contains.
  return Contains(path, std::string_view(text).substr(0, text.size() - 4));
}

bool SamePath(std::string_view a, std::string_view b) {
  // The length test comes first, since std::equal with three iterators reads as many characters
  // from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Fold(x) == Fold(y); });
}

}  // namespace CameraLibrary
