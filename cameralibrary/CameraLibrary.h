#pragma once

// The camera library's application interface: the camera manager that finds
// and brings up every device, the cameras it hands out (settings, frames,
// modules, listeners, commands), the frames with their objects and
// segments, the decompressor modules, blocking masks and their files, frame
// drawing, and the start-up settings. Applications include this header;
// the headers it includes are the library's public ones.

#include "cameralibrary/camera/Camera.h"
#include "cameralibrary/camera/CameraListener.h"
#include "cameralibrary/camera/CameraModule.h"
#include "cameralibrary/camera/Commands.h"
#include "cameralibrary/camera/HealthMonitor.h"
#include "cameralibrary/camera/SyncSettings.h"
#include "cameralibrary/devices/ModelNames.h"
#include "cameralibrary/frames/Frame.h"
#include "cameralibrary/frames/Object.h"
#include "cameralibrary/frames/ObjectModeSettings.h"
#include "cameralibrary/frames/OrientationSample.h"
#include "cameralibrary/frames/Segment.h"
#include "cameralibrary/frames/Window.h"
#include "cameralibrary/imaging/Bitmap.h"
#include "cameralibrary/imaging/FrameDrawing.h"
#include "cameralibrary/services/blockcontrol/BlockControlBase.h"
#include "cameralibrary/services/modules/ModuleIJGDecompressor.h"
#include "cameralibrary/services/modules/ModuleVideoDecompressorLibav.h"
#include "cameralibrary/services/serializer/Serializer.h"
#include "cameralibrary/system/CameraManager.h"
#include "cameralibrary/system/CaptureRecorder.h"
#include "cameralibrary/system/CaptureReplay.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/usb/UsbAccess.h"
