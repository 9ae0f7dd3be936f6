#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Singleton.h"
#include "platform/Clock.h"
#include "platform/Thread.h"
#include "transport/Input.h"
#include "transport/network/ARPManager.h"
#include "transport/network/AdapterManager.h"
#include "transport/network/InputEthernet.h"

namespace CameraLibrary {

class EthernetAdapter;

// What the Ethernet manager takes from its surroundings; tests replace them.
struct sEthernetManagerOptions {
  // The host's adapters; the system's (cAdapterManager) when empty.
  std::function<std::vector<sAdapterInfo>()> ListAdapters;
  // The ARP table each adapter consults; the kernel's when empty.
  std::function<std::shared_ptr<cARPTableSource>()> ARPTable;
  // The clock of discovery's timers (assignment resends, reset requests,
  // expiry of pending devices); a steady clock when null. It must outlive
  // the manager.
  const cClock* Clock = nullptr;
};

// The Ethernet transport. A scan thread watches the host's IPv4 adapters
// every 2 seconds; each adapter runs a discovery conversation on port 13013
// (EthernetAdapter), gives each newly announced device an address and a host
// port, and once the device accepts its address the manager publishes the
// device's input to its listener, the camera manager.
//
// Discovery runs in the network namespace of the thread that makes the
// manager.
class cInputManagerEthernet : public cInputManager, public Singleton<cInputManagerEthernet> {
 public:
  cInputManagerEthernet();
  explicit cInputManagerEthernet(sEthernetManagerOptions options);
  // Stops the scan thread, then every adapter (thread, socket, devices not
  // yet accepted), then every input.
  ~cInputManagerEthernet() override;

  cInputBase* Input(int32_t index) override;
  int32_t InputCount() override;
  // The kind from the device's announced revision (and variant); -1 for a
  // revision without a class or an index out of range.
  void InputKind(int32_t index, DeviceKind& kind) override;
  std::string Name() const override { return "Ethernet Device"; }
  void NoteDeviceSeen(const std::string& serial) override;

  // Called by the adapters' discovery threads.
  // Appends an accepted device's input and tells the listener.
  void PublishInput(std::unique_ptr<cInputEthernet> input);
  // Whether another adapter holds this device as pending, or the manager is
  // stopping.
  bool IsPendingElsewhere(const std::string& adapterText, const std::string& serial);
  // Whether a camera with this serial exists (the listener's answer).
  bool IsKnown(const std::string& serial);
  // Whether the device may be taken (the listener's answer; yes without one).
  bool MayConnect(const std::string& adapterText, const std::string& serial);
  // Marks the device pending on this adapter, unless some adapter holds it
  // already or the manager is stopping: the check and the mark are one step,
  // so two adapters hearing one announcement cannot both take the device.
  bool ReservePending(const std::string& adapterText, const std::string& serial);
  void ReleasePending(const std::string& adapterText, const std::string& serial);

  // The adapters watched, by address text, in discovery order.
  std::vector<std::string> AdapterAddresses();
  // Devices announced and not yet accepted, over all adapters.
  size_t PendingCount();

 private:
  void ScanThread(const std::atomic<bool>& stop);
  void ScanAdapters();

  const sEthernetManagerOptions mOptions;
  const cSteadyClock mOwnClock;
  const cClock& mClock;
  std::atomic<bool> mStopping{false};

  std::mutex mAdaptersLock;
  std::vector<std::unique_ptr<EthernetAdapter>> mAdapters;
  // Pending devices by serial text, with the adapter that holds each.
  std::map<std::string, std::string> mPendingSerials;

  std::mutex mInputsLock;
  std::vector<std::unique_ptr<cInputEthernet>> mInputs;

  cThread mScanThread;
};

// The device kind of an announced revision: the kind code, and for some
// kinds the variant. False (kind -1) for a revision without a class.
bool EthernetDeviceKind(uint8_t revision, uint8_t variant, DeviceKind& kind);

}  // namespace CameraLibrary
