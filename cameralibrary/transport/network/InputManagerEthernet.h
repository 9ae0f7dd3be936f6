#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Singleton.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/network/ARPManager.h"
#include "cameralibrary/transport/network/AdapterManager.h"
#include "cameralibrary/transport/network/AddressTable.h"
#include "cameralibrary/transport/network/InputEthernet.h"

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
  // Published inputs in use at most per adapter; the start-up settings'
  // figure when 0.
  size_t MaxLiveInputs = 0;
};

// The Ethernet transport. A scan thread watches the host's IPv4 adapters
// every 2 seconds; each adapter runs a discovery conversation on port 13013
// (EthernetAdapter), gives each newly announced device an address and a host
// port, and once the device accepts its address the manager publishes the
// device's input to its listener, the camera manager.
//
// Adapters are known by interface index and address: one that goes away
// stops its discovery, and its inputs are reported lost; when it comes back
// (also on a new interface with the same address) discovery starts afresh.
//
// A published input lives until its camera is done with it: the camera
// manager gives it back (RemoveInput) once the camera that claimed it has
// let go, and the input's address and host port are then given back too.
// The list only shrinks under the camera manager's scan (RemoveInput and
// Refresh), so the indices a scan reads stay valid through it; inputs are
// destroyed on the scan thread, which is also the only thread that reports
// inputs lost, so none is reported lost after it is gone.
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

  // Takes out the inputs of adapters that went away that no camera claimed.
  void Refresh() override;
  // The input at index, when no camera has claimed it and its adapter is
  // still there.
  cInputBase* Input(int32_t index) override;
  int32_t InputCount() override;
  // The kind from the device's announced revision (and variant); -1 for a
  // revision without a class or an index out of range.
  void InputKind(int32_t index, DeviceKind& kind) override;
  std::string Name() const override { return "Ethernet Device"; }
  void NoteDeviceSeen(const std::string& serial) override;
  // Takes back an input whose camera has let go of it (detached and
  // closed); true when it was one of this manager's. Its address and port
  // go back at once (its socket is closed); the object itself is destroyed
  // on the scan thread.
  bool RemoveInput(cInputBase* input) override;

  // Called by the adapters' discovery threads.
  // Appends an accepted device's input, found by adapter adapterId with this
  // assignment from table, and tells the listener.
  void PublishInput(std::unique_ptr<cInputEthernet> input, uint64_t adapterId,
                    std::shared_ptr<AddressTable> table,
                    const AddressTable::sAssignment& assignment);
  // Published inputs of an adapter that are in use (not yet given back).
  size_t LiveInputs(uint64_t adapterId);
  size_t MaxLiveInputs() const { return mMaxLiveInputs; }
  // Whether another adapter holds this device as pending, or the manager is
  // stopping.
  bool IsPendingElsewhere(uint64_t adapterId, const std::string& serial);
  // Whether a camera with this serial exists (the listener's answer).
  bool IsKnown(const std::string& serial);
  // Whether the device may be taken (the listener's answer; yes without one).
  bool MayConnect(const std::string& adapterText, const std::string& serial);
  // Marks the device pending on this adapter, unless some adapter holds it
  // already or the manager is stopping: the check and the mark are one step,
  // so two adapters hearing one announcement cannot both take the device.
  bool ReservePending(uint64_t adapterId, const std::string& serial);
  void ReleasePending(uint64_t adapterId, const std::string& serial);

  // Sets or clears (null) the observer of every input's datagrams: inputs
  // published from now on get it, and those already published.
  void SetDatagramObserver(std::shared_ptr<cDatagramObserver> observer);

  // The adapters watched, by address text, in discovery order.
  std::vector<std::string> AdapterAddresses();
  // Devices announced and not yet accepted, over all adapters.
  size_t PendingCount();
  // Datagrams the kernel dropped on the adapters' discovery sockets.
  uint64_t DiscoveryDrops();
  // The smallest receive buffer granted to an open discovery socket; 0 when
  // none is open.
  int32_t DiscoveryBufferBytes();

 private:
  // Given to each input as it is published; under mInputsLock.
  std::shared_ptr<cDatagramObserver> mDatagramObserver;

  struct sPublished {
    std::unique_ptr<cInputEthernet> Input;
    uint64_t AdapterId = 0;
    std::shared_ptr<AddressTable> Table;
    AddressTable::sAssignment Assignment;
    // Its adapter went away.
    bool Orphaned = false;
    // Its loss was reported to its camera.
    bool LossReported = false;
  };

  // Gives back a released input's address and its host port (read before
  // the input is destroyed), once.
  static void GiveBack(sPublished& record, int32_t port);

  void ScanThread(const std::atomic<bool>& stop);
  void ScanAdapters();
  // Reports the claimed inputs of adapters that went away lost, and
  // destroys the inputs given back.
  void ServiceInputs();
  // Destroys released inputs and gives back their addresses and ports.
  static void DestroyReleased(std::vector<sPublished>& released);

  const sEthernetManagerOptions mOptions;
  const cSteadyClock mOwnClock;
  const cClock& mClock;
  std::atomic<bool> mStopping{false};

  const size_t mMaxLiveInputs;

  std::mutex mAdaptersLock;
  std::vector<std::unique_ptr<EthernetAdapter>> mAdapters;
  uint64_t mNextAdapterId = 1;
  // Pending devices by serial text, with the adapter that holds each.
  std::map<std::string, uint64_t> mPendingSerials;

  std::mutex mInputsLock;
  std::vector<sPublished> mInputs;
  // Taken out of the list, waiting for the scan thread to destroy them.
  std::vector<sPublished> mReleased;

  cThread mScanThread;
};

// The device kind of an announced revision: the kind code, and for some
// kinds the variant. False (kind -1) for a revision without a class.
bool EthernetDeviceKind(uint8_t revision, uint8_t variant, DeviceKind& kind);

}  // namespace CameraLibrary
