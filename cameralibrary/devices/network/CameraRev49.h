#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "cameralibrary/devices/network/CameraRev26.h"

namespace CameraLibrary {

// What sets a later imaging revision apart beyond the family's row.
struct sLaterRevision {
  sImagingRevision Imaging;
  // The revision's images (FPGA key, firmware, replacement files, stamp
  // offset) follow the hardware variant flag.
  bool ImagesByVariant;
  // The name of the revision's second model, and the announced model option
  // that selects it.
  const char* SecondModelName;
  uint8_t SecondNameOption;
  // The camera's current window covers the whole sensor from construction on.
  bool WindowAtConstruction;
};

// The hardware variant flag of the later revisions: the announced variant
// byte is 16 or 18.
bool LaterRevisionVariantFlag(uint8_t announcedVariant);

// What the later imaging revisions add to the family class they derive
// from: images chosen by the variant flag, the model name chosen by the
// announced model option, and a firmware upload that leaves the device's
// FPGA image in place (its begin and end datagrams still go out).
template <typename Base>
class cLaterImagingCamera : public Base {
 public:
  // Firmware going up: no FPGA data follows.
  void BeforeFirmwareUpload() override;
  // The family's settings, named after the model the device announces.
  void InitializeSettings() override;

  // The variant flag of the device (false for revisions with one set of
  // images).
  bool VariantFlag() const;

 protected:
  // variant 1: the camera starts out named after the second model.
  template <typename... BaseArguments>
  cLaterImagingCamera(const sLaterRevision& later, int variant, BaseArguments... arguments)
      : Base(later.Imaging, arguments...), mLater(later) {
    mSecondModel.store(variant == 1);
    Construct();
  }

  bool ImageVariantFlag() const override { return VariantFlag(); }
  std::string ModelName() const override;

  const sLaterRevision& mLater;

 private:
  void Construct();

  std::atomic<bool> mSecondModel{false};
};

extern template class cLaterImagingCamera<CameraRev29>;
extern template class cLaterImagingCamera<CameraRev31>;

// Revision 49 and the cameras derived from it.
class CameraRev49 : public cLaterImagingCamera<CameraRev29> {
 public:
  // variant selects the model name the camera starts with; blockingSupport:
  // the camera is made with a blocking-mask control.
  explicit CameraRev49(int variant = 0, int blockingSupport = 1);

 protected:
  CameraRev49(const sLaterRevision& row, int variant, int blockingSupport);
};

class CameraRev50 : public CameraRev49 {
 public:
  explicit CameraRev50(int variant = 0, int blockingSupport = 1);

 protected:
  CameraRev50(const sLaterRevision& row, int variant, int blockingSupport);
};

class CameraRev54 : public CameraRev49 {
 public:
  explicit CameraRev54(int variant = 0, int blockingSupport = 1);
};

class CameraRev55 : public CameraRev49 {
 public:
  explicit CameraRev55(int variant = 0, int blockingSupport = 1);
};

class CameraRev56 : public CameraRev49 {
 public:
  explicit CameraRev56(int variant = 0, int blockingSupport = 1);
};

class CameraRev68 : public CameraRev49 {
 public:
  explicit CameraRev68(int variant = 0, int blockingSupport = 1);
};

class CameraRev69 : public CameraRev49 {
 public:
  explicit CameraRev69(int variant = 0, int blockingSupport = 1);
};

class CameraRev66 : public CameraRev50 {
 public:
  explicit CameraRev66(int variant = 0, int blockingSupport = 1);
};

class CameraRev67 : public CameraRev50 {
 public:
  explicit CameraRev67(int variant = 0, int blockingSupport = 1);
};

// Revision 60: a revision 29 camera with revision 49's operations. Its
// constructor takes a second argument it does not use.
class CameraRev60 : public cLaterImagingCamera<CameraRev29> {
 public:
  explicit CameraRev60(int variant = 0, int unused = 0, int blockingSupport = 1);
};

// Revision 51 and its descendants: the revision 31 camera (precision mode,
// IR filter on, its blocking-mask control always) with the later images and
// firmware upload.
class CameraRev51 : public cLaterImagingCamera<CameraRev31> {
 public:
  CameraRev51();

 protected:
  explicit CameraRev51(const sLaterRevision& row);
};

class CameraRev52 : public CameraRev51 {
 public:
  CameraRev52();
};

class CameraRev53 : public CameraRev51 {
 public:
  CameraRev53();
};

// The base units: devices of the system that are not cameras. Revision 57
// has no blocking-mask control.
class CameraRev57 : public CameraRev51 {
 public:
  CameraRev57();

  bool IsCamera() const override { return false; }
  bool IsBaseUnit() const override { return true; }
  // The settings of revision 51; then the serial is marked as a base
  // unit's and the unit is named after its model and serial text.
  void InitializeSettings() override;

  bool SkipFPGAFlag() const { return mSkipFPGA; }

 private:
  // Set, and not looked at: the firmware upload is revision 49's.
  bool mSkipFPGA = true;
};

// Revision 58's firmware image is too short to carry a version stamp, so a
// device's stamp never matches it and the firmware goes up at every
// bring-up; its FPGA image still follows its own stamp unless the skip flag
// is set.
class CameraRev58 : public CameraRev51 {
 public:
  CameraRev58();

  bool IsCamera() const override { return false; }
  bool IsBaseUnit() const override { return true; }
  // Leaves the FPGA data out only while the skip flag is set.
  void BeforeFirmwareUpload() override;

  bool SkipFPGAFlag() const { return mSkipFPGA.load(); }
  void SetSkipFPGAFlag(bool skip) { mSkipFPGA.store(skip); }

 private:
  std::atomic<bool> mSkipFPGA{false};
};

}  // namespace CameraLibrary
