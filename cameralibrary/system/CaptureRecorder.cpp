/*
 * Start makes a capture writer for one transport, opens its file and only then registers it as the
 * observer of that transport's process-wide input manager. On a recorder that Start returns,
 * exactly one of mNetwork and mUsb is set, and every other method picks its writer by testing
 * mNetwork. Close and the destructor both end in the writer's Close.
 */
#include "cameralibrary/system/CaptureRecorder.h"

#include "cameralibrary/transport/network/InputManagerEthernet.h"
#include "cameralibrary/transport/playback/CaptureFile.h"
#include "cameralibrary/transport/playback/UsbCaptureFile.h"
#include "cameralibrary/transport/usb/InputManagerUSB.h"

namespace CameraLibrary {

std::unique_ptr<cCaptureRecorder> cCaptureRecorder::Start(eTransport transport,
                                                          const std::string& path,
                                                          std::string& error) {
  std::unique_ptr<cCaptureRecorder> recorder(new cCaptureRecorder());
  if (transport == eTransport::Usb) {
    recorder->mUsb = std::make_shared<cUsbCaptureWriter>();
    // The transport is tapped only after the file opened. When Open fails, the recorder is
    // released and the caller gets null, with error filled in by the writer.
    if (!recorder->mUsb->Open(path, error)) {
      return nullptr;
    }
    cInputManagerUSB::Instance().SetTransferObserver(recorder->mUsb);
  } else {
    recorder->mNetwork = std::make_shared<cCaptureWriter>();
    if (!recorder->mNetwork->Open(path, error)) {
      return nullptr;
    }
    cInputManagerEthernet::Instance().SetDatagramObserver(recorder->mNetwork);
  }
  return recorder;
}

cCaptureRecorder::~cCaptureRecorder() {
  Close();
}

void cCaptureRecorder::SetSerialFilter(const std::string& serial) {
  if (mNetwork) {
    mNetwork->SetSerialFilter(serial);
  }
}

uint64_t cCaptureRecorder::Records() const {
  // A null mNetwork means Start took the USB branch, so mUsb is set here.
  return mNetwork ? mNetwork->Datagrams() : mUsb->Transfers();
}

uint64_t cCaptureRecorder::DeviceRecords() const {
  return mNetwork ? mNetwork->DeviceDatagrams() : 0;
}

void cCaptureRecorder::Close() {
  if (mNetwork) {
    mNetwork->Close();
  } else {
    mUsb->Close();
  }
}

}  // namespace CameraLibrary
