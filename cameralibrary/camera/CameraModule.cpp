/*
 * Gives every hook of cCameraModule a default body: the notification hooks do nothing and the
 * answering hooks return false. A module therefore overrides only what it needs. The camera reads
 * false as the module having neither taken the frame nor decompressed its data.
 */
#include "cameralibrary/camera/CameraModule.h"

namespace CameraLibrary {

cCameraModule::~cCameraModule() = default;

void cCameraModule::DrawOverlay(Camera&, const Frame&, Bitmap&) {}
void cCameraModule::OnFrameBuilt(Camera&, Frame&) {}
// With false the camera keeps the frame and queues it as usual.
bool cCameraModule::ConsumeFrame(Camera&, const std::shared_ptr<Frame>&) {
  return false;
}
// With false the data counts as not decompressed by this module.
bool cCameraModule::Decompress(Camera&, const uint8_t*, int32_t, Frame&, int32_t, int32_t) {
  return false;
}
bool cCameraModule::DecompressToBuffer(Camera&, const uint8_t*, int32_t, Frame&, int32_t, int32_t,
                                       uint8_t*, int32_t, int32_t) {
  return false;
}
bool cCameraModule::DecompressToRGBA(Camera&, const uint8_t*, int32_t, Frame&, int32_t, int32_t,
                                     uint8_t*, int32_t) {
  return false;
}
bool cCameraModule::Reserved8() {
  return false;
}
void cCameraModule::OnCameraNotice(Camera&, const uint8_t*, int32_t) {}
void cCameraModule::OnCameraEvent(Camera&) {}
void cCameraModule::OnAttach(Camera&) {}
void cCameraModule::Reserved12() {}
void cCameraModule::OnFrameQueueOverflow(Camera&) {}
void cCameraModule::OnDataPacket(Camera&, const uint8_t*, int32_t) {}
void cCameraModule::OnControlPacket(Camera&, const uint8_t*, int32_t) {}
void cCameraModule::OnOutgoingPacket(Camera&, const uint8_t*, int32_t) {}

}  // namespace CameraLibrary
