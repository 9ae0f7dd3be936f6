#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "cameralibrary/platform/ListenerSlot.h"

namespace CameraLibrary {

// The seams between device connections (inputs), the transports that make
// them (input managers), the cameras that use them and the camera manager.
// A manager owns its inputs; an input is lent to exactly one camera, which
// becomes the input's listener. Nothing here knows a transport.

// Transport numbers an input reports for its camera.
constexpr int32_t kTransportUSB = 1;
constexpr int32_t kTransportEthernet = 4;

// Identity of a device given by its transport instead of a device dialogue.
struct cVirtualConfigurationData {
  std::string Name;
  uint8_t ModelVariant = 0;
  uint32_t Serial = 0;
  uint8_t Revision = 0;
  int32_t FrameRate = 0;
  int32_t CameraID = 0;  // 0: the device has none
  int32_t ImagerWidth = 0;
  int32_t ImagerHeight = 0;
};

// The kind of device behind an input, which chooses the camera class.
struct DeviceKind {
  // 0..58; the USB manager reports 0 and the Ethernet manager -1 for a device
  // it does not know.
  int32_t Kind = 0;
  // For some network kinds the device's announced variant byte.
  uint8_t Variant = 0;
};

// What an input delivers to its camera. Every operation is called on one of
// the input's own threads.
class cInputListener {
 public:
  virtual ~cInputListener();
  // A datagram or transfer on the data channel. A null data with length 0
  // tells that a network command finished without reply data.
  virtual void OnDataReceived(const uint8_t* data, int32_t length) = 0;
  // A transfer on the control channel.
  virtual void OnControlReceived(const uint8_t* data, int32_t length) = 0;
  virtual void OnReserved3() {}
  // A device notice: the bytes the device sent, or a text the camera composed.
  // The length travels with the bytes so that no reader runs past them.
  virtual void OnInputNotice(const uint8_t* notice, int32_t length) = 0;
  // The connection is gone.
  virtual void OnInputLost() = 0;
  // Identity given by the transport.
  virtual void OnConfiguration(const cVirtualConfigurationData& configuration) = 0;
  // The USB host controller reported an error.
  virtual void OnHostControllerError() = 0;
  // A value a network device reports about its link.
  virtual void OnLinkValue(float value) = 0;
  virtual void OnReserved9() {}
  // A command datagram has gone out to the device for the first time: token
  // is the one it was queued with (SendTrackedCommand), 0 for one queued with
  // SendCommand; sequence is the number the datagram carries, which the
  // device's answers to it repeat (0: the transport numbers nothing). Until
  // the next such call, that command is the one a "no reply data" notice is
  // about. Transports that send at once call it from the sending thread as
  // the send returns.
  virtual void OnCommandSent(uint64_t /*token*/, uint8_t /*sequence*/) {}
};

// One connection to one physical device. The defaults below are those of a
// transport that lacks the feature; each transport overrides what it has.
class cInputBase {
 public:
  cInputBase();
  virtual ~cInputBase();
  cInputBase(const cInputBase&) = delete;
  cInputBase& operator=(const cInputBase&) = delete;

  // Starts receiving; 0 on success.
  virtual int32_t Open() = 0;
  // Stops receiving and releases the connection.
  virtual void Close() = 0;
  virtual void Reserved4() {}
  virtual int32_t Reserved5() { return 0; }
  // Sends one command; the number of bytes accepted.
  virtual int32_t SendCommand(const uint8_t* data, int32_t length) = 0;
  // Sends one command as SendCommand does, and tells the listener
  // (OnCommandSent) with token when the datagram has gone out, so that the
  // camera matches answers only to commands the device has received. The
  // default is for transports that send at once.
  virtual int32_t SendTrackedCommand(const uint8_t* data, int32_t length, uint64_t token);
  // Sends one unacknowledged datagram; 0 where the transport has none.
  virtual int32_t SendDatagram(const uint8_t* data, int32_t length);
  // Whether the input replays recorded traffic. When it does not, the camera
  // keeps commands that expect a reply until the reply arrives.
  virtual bool IsPlayback() const;
  virtual void ReleaseDevice() {}
  virtual bool StopDataReader();
  virtual bool RestartDataReader();
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void SetOpenMode(int32_t /*mode*/) {}
  virtual void OpenDataPipes(bool /*large*/) {}
  // The listeners of the first and second child unit of a hub (which = 1 or 2).
  virtual void SetChildListener(int32_t /*which*/, cInputListener* /*listener*/) {}
  // kTransportUSB or kTransportEthernet.
  virtual int32_t TransportType() const = 0;
  // Where the device is: a USB device path or "Device://address:port/serial".
  virtual std::string Location() const = 0;
  virtual void StopReading() {}
  virtual void ReportLost() {}
  // Values a network device announced during discovery; 0 elsewhere.
  virtual uint8_t AnnouncedRevision() const;
  virtual uint8_t AnnouncedVariant() const;
  virtual uint8_t AnnouncedOption() const;
  virtual uint8_t AnnouncedModelOption() const;
  virtual std::string SerialString() const;
  virtual bool Reserved26() const;
  // Whether the caller is one of the input's own threads (a reader that
  // calls the listener). A listener is never destroyed on such a thread.
  virtual bool IsInputThread() const { return false; }
  // Commands accepted by SendCommand that the device has not yet received
  // (a transport that delivers them later); 0 for one that sends at once.
  virtual int32_t PendingCommands() const { return 0; }
  // USB: what the device is plugged into (0: not one of our hubs, 1: one of
  // our hubs, 2: a newer one); -1 when it cannot be told, and elsewhere.
  virtual int32_t UpstreamHubKind() const { return -1; }

  // Lends the input to a camera. Once claimed, an input is never offered again.
  void Attach(cInputListener* listener);
  // Forgets the listener; the input stays claimed.
  void Detach();

  cInputListener* Listener() const { return mListener.load(std::memory_order_acquire); }
  bool IsClaimed() const { return mClaimed.load(std::memory_order_acquire); }
  // A transport-specific key of the device (USB: its location key).
  int32_t DeviceKey() const { return mDeviceKey; }

 protected:
  void SetDeviceKey(int32_t key) { mDeviceKey = key; }

 private:
  // Read on the input's threads, written by the camera's.
  std::atomic<cInputListener*> mListener{nullptr};
  std::atomic<bool> mClaimed{false};
  int32_t mDeviceKey = 0;
};

class cInputManager;

// What input managers tell the camera manager. Called on the transports'
// discovery threads.
class cInputManagerListener {
 public:
  virtual ~cInputManagerListener();
  // A manager has new inputs.
  virtual void OnInputsChanged() = 0;
  // An input went away; location is empty when unknown.
  virtual void OnInputLost(const std::string& location) = 0;
  // Whether a newly announced network device may be taken.
  virtual bool ShouldConnect(const std::string& adapterAddress, const std::string& serial) = 0;
  // Whether a camera with this serial text already exists.
  virtual bool IsKnownDevice(const std::string& serial) = 0;
  // A device answered discovery.
  virtual void OnDeviceSeen(const std::string& serial) = 0;
};

// A transport: finds devices and makes one input per device.
class cInputManager {
 public:
  cInputManager();
  virtual ~cInputManager();
  cInputManager(const cInputManager&) = delete;
  cInputManager& operator=(const cInputManager&) = delete;

  // Brings the list of inputs up to date.
  virtual void Refresh() {}
  // The input at index; null when the index is out of range or the input is
  // claimed.
  virtual cInputBase* Input(int32_t index) = 0;
  // Inputs in the list, claimed ones included.
  virtual int32_t InputCount() = 0;
  virtual void InputKind(int32_t index, DeviceKind& kind) = 0;
  // "USB Device" or "Ethernet Device": a new camera's first display name.
  virtual std::string Name() const = 0;
  virtual void NoteDeviceSeen(const std::string& /*serial*/) {}
  virtual bool RemoveInput(cInputBase* /*input*/) { return false; }
  virtual void ScanDevices() {}

  // Sets or clears the listener; calls to the old one that other threads
  // have under way finish first (cListenerSlot).
  void SetListener(cInputManagerListener* listener) { mListener.Set(listener); }
  bool HasListener() const { return !mListener.Empty(); }

  // Runs call(listener) when a listener is set.
  template <typename Call>
  void NotifyListener(Call&& call) {
    mListener.Notify(std::forward<Call>(call));
  }
  // The listener's answer, or whenNone when no listener is set.
  template <typename Result, typename Call>
  Result AskListener(Result whenNone, Call&& call) {
    return mListener.Ask(whenNone, std::forward<Call>(call));
  }

 private:
  cListenerSlot<cInputManagerListener> mListener;
};

}  // namespace CameraLibrary
