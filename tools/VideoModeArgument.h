#pragma once

#include <string>

namespace Tools {

// Reads a video mode given on a command line: a number or one of the names
// segments (0), grayscale (1), objects (2), precision (4), mjpeg (6) and
// video (9). False for anything else.
bool ParseVideoMode(const std::string& text, int& mode);

// The name of a mode ParseVideoMode knows, or its number as text.
std::string VideoModeArgumentName(int mode);

}  // namespace Tools
