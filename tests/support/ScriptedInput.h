#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cameralibrary/transport/Input.h"

namespace CameraLibrary::Testing {

using Bytes = std::vector<uint8_t>;

// An input that stands in for a device connection: it records everything
// the camera sends and replays device bytes to the attached listener. A
// responder, when set, is called for every command sent and may answer it.
class cScriptedInput : public cInputBase {
 public:
  using Responder = std::function<void(cScriptedInput& input, const Bytes& command)>;

  explicit cScriptedInput(int32_t transport = kTransportUSB, std::string location = "scripted://0");

  int32_t Open() override;
  void Close() override;
  int32_t SendCommand(const uint8_t* data, int32_t length) override;
  int32_t SendDatagram(const uint8_t* data, int32_t length) override;
  int32_t TransportType() const override { return mTransport; }
  std::string Location() const override { return mLocation; }
  uint8_t AnnouncedRevision() const override { return Revision; }
  uint8_t AnnouncedVariant() const override { return Variant; }
  uint8_t AnnouncedModelOption() const override { return ModelOption; }
  std::string SerialString() const override { return Serial; }
  // As a USB input does: the listener learns that the device is gone.
  void ReportLost() override { Lose(); }

  void SetResponder(Responder responder);

  // Device bytes to the listener, as the transport's reader would hand them.
  // Nothing is delivered between Close and the next Open.
  void DeliverData(const Bytes& bytes);
  void DeliverControl(const Bytes& bytes);
  void DeliverNotice(const Bytes& bytes);
  void Lose();

  std::vector<Bytes> Commands() const;
  std::vector<Bytes> Datagrams() const;
  int OpenCount() const;
  int CloseCount() const;

  // Values announced by a network device.
  uint8_t Revision = 0;
  uint8_t Variant = 0;
  uint8_t ModelOption = 0;
  std::string Serial;

 private:
  // Held shared while a delivery runs in the listener and exclusively by
  // Close, so that once Close returns no callback is running: the guarantee
  // the real transports give by joining their reader threads.
  std::shared_mutex mDeliveryLock;
  bool mClosed = false;
  const int32_t mTransport;
  const std::string mLocation;
  mutable std::mutex mLock;
  std::vector<Bytes> mCommands;
  std::vector<Bytes> mDatagrams;
  Responder mResponder;
  int mOpenCount = 0;
  int mCloseCount = 0;
};

// A transport holding scripted inputs, each with the kind it reports.
class cScriptedInputManager : public cInputManager {
 public:
  explicit cScriptedInputManager(std::string name = "USB Device") : mName(std::move(name)) {}

  // Adds an input; tells the listener, when there is one, that inputs changed.
  cScriptedInput& AddInput(std::unique_ptr<cScriptedInput> input, DeviceKind kind);

  void Refresh() override { ++RefreshCount; }
  cInputBase* Input(int32_t index) override;
  int32_t InputCount() override;
  void InputKind(int32_t index, DeviceKind& kind) override;
  std::string Name() const override { return mName; }

  int RefreshCount = 0;

 private:
  struct sEntry {
    std::unique_ptr<cScriptedInput> Input;
    DeviceKind Kind;
  };
  const std::string mName;
  std::mutex mLock;
  std::vector<sEntry> mEntries;
};

}  // namespace CameraLibrary::Testing
