// Serialized blocking masks as they come from a file or device storage: the
// bytes are loaded into a 640 x 480 control with 3-pixel blocks and an
// 832 x 832 control with 1-pixel blocks. Whatever the header and the runs
// claim, loading must neither read past the bytes nor write past a plane,
// and the mask must stay readable and serializable afterwards.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cameralibrary/services/blockcontrol/BlockControlMask.h"
#include "cameralibrary/services/blockcontrol/BlockControlRLE.h"
#include "cameralibrary/services/serializer/Serializer.h"

namespace {

using namespace CameraLibrary;

void LoadInto(cBlockControlBase& control, const uint8_t* data, size_t size) {
  Core::cSerializer source(16);
  source.Write(data, size);
  if (!control.LoadMask(source)) {
    return;  // rejected: the mask is unchanged
  }
  std::vector<uint8_t> blocks(size_t{control.Rows()} * control.Columns());
  control.GetMask(blocks.data(), static_cast<int32_t>(blocks.size()));
  control.SerializeMask();
  control.UpdateMask();
  (void)control.IsPixelBlocked(control.Width() - 1, control.Height() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cBlockControlMask mask(nullptr, 640, 480, 3);
  LoadInto(mask, data, size);
  cBlockControlRLE rle(nullptr, 832, 832, 1);
  LoadInto(rle, data, size);
  return 0;
}
