/*
 * Runs the Ethernet transport: a scan thread, started by the constructor, lists the host's
 * adapters every two seconds, starts discovery on new ones, marks the inputs of vanished ones
 * orphaned, reports claimed orphans lost and destroys inputs that were given back. Discovery
 * threads call in to reserve pending serials under mAdaptersLock and to publish accepted inputs
 * under mInputsLock. The camera manager reads the list by index; it shrinks only through Refresh
 * and RemoveInput, which move records into mReleased. Inputs are destroyed only on the scan thread
 * or in the destructor, and each record's port and address are given back once, through GiveBack.
 */
#include "cameralibrary/transport/network/InputManagerEthernet.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cameralibrary/platform/Log.h"
#include "cameralibrary/transport/StartupSettings.h"
#include "cameralibrary/transport/network/EthernetAdapter.h"
#include "cameralibrary/transport/network/PortAuthority.h"

namespace CameraLibrary {

namespace {

// The adapters are looked at again every 20 steps of 100 ms.
constexpr auto kScanStep = std::chrono::milliseconds(100);
// Twenty steps of 100 ms make the two seconds between scans; sleeping in steps lets a stop request
// end the wait within about 100 ms.
constexpr int kScanSteps = 20;

// Device kinds of the announced revisions; some kinds also take the variant.
struct sKindRow {
  uint8_t Revision;
  int32_t Kind;
  bool TakesVariant;
};
// Each revision appears in one row only, so the linear search below finds at most one match and
// the row order does not matter.
constexpr sKindRow kKindTable[] = {
    {11, 8, false},  {22, 17, false}, {23, 18, false}, {26, 21, false}, {29, 24, false},
    {30, 25, false}, {31, 26, true},  {32, 27, true},  {33, 28, true},  {34, 29, true},
    {36, 31, false}, {37, 32, false}, {38, 33, false}, {49, 34, true},  {50, 35, true},
    {51, 36, true},  {52, 37, true},  {53, 38, true},  {54, 39, true},  {55, 40, true},
    {56, 41, true},  {57, 42, false}, {58, 43, false}, {59, 44, true},  {60, 47, true},
    {61, 46, true},  {62, 45, true},  {63, 48, true},  {64, 49, true},  {65, 50, true},
    {66, 52, true},  {68, 53, true},  {69, 54, true},  {70, 51, true},  {72, 57, true},
    {73, 58, true},
};

}  // namespace

bool EthernetDeviceKind(uint8_t revision, uint8_t variant, DeviceKind& kind) {
  for (const sKindRow& row : kKindTable) {
    if (row.Revision == revision) {
      kind.Kind = row.Kind;
      if (row.TakesVariant) {
        kind.Variant = variant;
      }
      return true;
    }
  }
  kind.Kind = -1;
  return false;
}

cInputManagerEthernet::cInputManagerEthernet() : cInputManagerEthernet(sEthernetManagerOptions()) {}

// mOwnClock is declared before mClock, so the reference is bound to an object that is already
// built. A start-up setting below zero is clamped, so -3 gives a limit of 0.
cInputManagerEthernet::cInputManagerEthernet(sEthernetManagerOptions options)
    : mOptions(std::move(options)),
      mClock(mOptions.Clock != nullptr ? *mOptions.Clock : mOwnClock),
      mMaxLiveInputs(
          mOptions.MaxLiveInputs != 0
              ? mOptions.MaxLiveInputs
              : static_cast<size_t>(std::max<int32_t>(
                    cCameraLibraryStartupSettings::Instance().MaxEthernetInputsPerAdapter, 0))) {
  // Started last, once every member it reads is initialized.
  mScanThread.Start("network scan", [this](const std::atomic<bool>& stop) { ScanThread(stop); });
}

cInputManagerEthernet::~cInputManagerEthernet() {
  // Set first, so that a scan still running adds no adapter and ReservePending and
  // IsPendingElsewhere turn discovery away while the manager is torn down.
  mStopping.store(true);
  mScanThread.Stop();
  // The adapters are taken out of the list before they are stopped: their
  // threads may be waiting for the list's lock.
  std::vector<std::unique_ptr<EthernetAdapter>> adapters;
  {
    std::lock_guard<std::mutex> lock(mAdaptersLock);
    adapters.swap(mAdapters);
  }
  // The adapters are destroyed here, outside mAdaptersLock.
  adapters.clear();
  std::vector<sPublished> inputs;
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    inputs.swap(mInputs);
    for (sPublished& released : mReleased) {
      inputs.push_back(std::move(released));
    }
    mReleased.clear();
  }
  // Unclaimed, claimed and released inputs alike are destroyed, and any record not yet given back
  // returns its port and address.
  DestroyReleased(inputs);
}

// A null Table marks a record already given back: RemoveInput gives back at once, and the later
// DestroyReleased call for the same record then does nothing.
void cInputManagerEthernet::GiveBack(sPublished& record, int32_t port) {
  if (record.Table == nullptr) {
    return;  // given back already
  }
  cPortAuthority::Instance().ReturnPort(port);
  record.Table->Release(record.Assignment);
  record.Table.reset();
}

void cInputManagerEthernet::DestroyReleased(std::vector<sPublished>& released) {
  for (sPublished& record : released) {
    // The port is read first because the input is gone after the reset.
    const int32_t port = record.Input->HostPort();
    record.Input.reset();  // stops its thread, closes its socket
    GiveBack(record, port);
  }
  released.clear();
}

void cInputManagerEthernet::ScanThread(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ScanAdapters();
    ServiceInputs();
    for (int step = 0; step < kScanSteps && !stop.load(); ++step) {
      std::this_thread::sleep_for(kScanStep);
    }
  }
}

void cInputManagerEthernet::ScanAdapters() {
  // The host name is not resolved first: in a namespace or without a name
  // service that fails or blocks, and discovery would never run.
  std::vector<sAdapterInfo> found;
  // A failed listing returns before the removal pass; otherwise every adapter would look gone and
  // its inputs would be reported lost.
  if (mOptions.ListAdapters) {
    found = mOptions.ListAdapters();
  } else if (!cAdapterManager::TryListAdapters(found)) {
    return;  // nothing is known to have gone
  }
  // Adapters are matched by interface index and address together, so a changed index counts as a
  // new adapter.
  auto same = [](const sAdapterInfo& a, const sAdapterInfo& b) {
    return a.InterfaceIndex == b.InterfaceIndex && a.Address == b.Address;
  };

  // Adapters no longer listed go first: an interface that came back under a
  // new index with the same address gets a new adapter below.
  std::vector<std::unique_ptr<EthernetAdapter>> gone;
  {
    std::lock_guard<std::mutex> lock(mAdaptersLock);
    for (auto it = mAdapters.begin(); it != mAdapters.end();) {
      const bool listed = std::any_of(found.begin(), found.end(), [&](const sAdapterInfo& info) {
        return same(info, (*it)->Info());
      });
      if (listed) {
        ++it;
      } else {
        gone.push_back(std::move(*it));
        it = mAdapters.erase(it);
      }
    }
  }
  if (!gone.empty()) {
    std::vector<uint64_t> ids;
    for (const auto& adapter : gone) {
      LogMessage("adapter %s (interface %u) went away", adapter->AddressText().c_str(),
                 adapter->Info().InterfaceIndex);
      ids.push_back(adapter->Id());
    }
    // Outside the list's lock: their threads may be waiting for it.
    gone.clear();
    std::lock_guard<std::mutex> lock(mInputsLock);
    for (sPublished& record : mInputs) {
      if (std::find(ids.begin(), ids.end(), record.AdapterId) != ids.end()) {
        // Orphaned inputs are left in the list and no longer count in LiveInputs; ServiceInputs
        // reports or clears them.
        record.Orphaned = true;
      }
    }
  }

  // The lock is taken for each adapter, so a stop request is seen between adapter starts. An
  // address on interfaces 3 and 5 is watched on 3 only; if 3 disappears, the pass above removes it
  // and 5 is taken in the same scan.
  for (const sAdapterInfo& info : found) {
    std::lock_guard<std::mutex> lock(mAdaptersLock);
    if (mStopping.load()) {
      return;
    }
    const bool known = std::any_of(mAdapters.begin(), mAdapters.end(), [&](const auto& adapter) {
      return same(adapter->Info(), info);
    });
    // An address on two interfaces at once is watched on the first only.
    const bool addressTaken = std::any_of(
        mAdapters.begin(), mAdapters.end(),
        [&](const auto& adapter) { return adapter->AddressText() == info.AddressText; });
    if (known || addressTaken || info.AddressText == "0.0.0.0" || info.AddressText == "127.0.0.1") {
      continue;
    }
    std::shared_ptr<cARPTableSource> table =
        mOptions.ARPTable ? mOptions.ARPTable() : std::make_shared<cKernelARPTable>();
    auto arp = std::make_shared<cARPManager>(info.InterfaceIndex, std::move(table));
    // Ids count up from 1 and are never reused, so an orphan's AdapterId cannot match an adapter
    // made later.
    mAdapters.push_back(
        std::make_unique<EthernetAdapter>(*this, mNextAdapterId++, info, std::move(arp), mClock));
    mAdapters.back()->Start();
  }
}

void cInputManagerEthernet::ServiceInputs() {
  std::vector<cInputEthernet*> lost;
  bool unclaimedOrphans = false;
  std::vector<sPublished> released;
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    for (sPublished& record : mInputs) {
      if (!record.Orphaned) {
        continue;
      }
      if (!record.Input->IsClaimed()) {
        unclaimedOrphans = true;
      } else if (!record.LossReported) {
        record.LossReported = true;
        lost.push_back(record.Input.get());
      }
    }
    released.swap(mReleased);
  }
  // Outside the lock: the loss reaches the camera and the camera manager,
  // which scans. Inputs are destroyed on this thread only, so these live.
  for (cInputEthernet* input : lost) {
    input->DropConnection();
  }
  // Sent on every scan while unclaimed orphans remain, until a Refresh moves them into mReleased.
  if (unclaimedOrphans) {
    // The camera manager's next scan takes them out (Refresh).
    NotifyListener([](cInputManagerListener& listener) { listener.OnInputsChanged(); });
  }
  // Destroyed outside the lock; DestroyReleased gives back only those records that RemoveInput has
  // not already given back.
  DestroyReleased(released);
}

void cInputManagerEthernet::Refresh() {
  // Called by the camera manager at the start of a scan, so no index it
  // read is still in use. An orphan no camera claimed never will be.
  std::lock_guard<std::mutex> lock(mInputsLock);
  // Only unclaimed orphans move; a claimed orphan stays until its camera lets it go and
  // RemoveInput takes it.
  for (auto it = mInputs.begin(); it != mInputs.end();) {
    if (it->Orphaned && !it->Input->IsClaimed()) {
      mReleased.push_back(std::move(*it));
      it = mInputs.erase(it);
    } else {
      ++it;
    }
  }
}

bool cInputManagerEthernet::RemoveInput(cInputBase* input) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  auto found = std::find_if(mInputs.begin(), mInputs.end(),
                            [&](const sPublished& record) { return record.Input.get() == input; });
  if (found == mInputs.end()) {
    return false;
  }
  // Only an input its camera has let go of.
  if (!input->IsClaimed() || input->Listener() != nullptr) {
    return false;
  }
  // Its camera closed it: the port is free, and a device announced next
  // may have the address.
  GiveBack(*found, found->Input->HostPort());
  mReleased.push_back(std::move(*found));
  mInputs.erase(found);
  return true;
}

size_t cInputManagerEthernet::LiveInputs(uint64_t adapterId) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  // Counts both claimed and unclaimed inputs of the adapter, leaving out orphans.
  return static_cast<size_t>(std::count_if(
      mInputs.begin(), mInputs.end(),
      [&](const sPublished& record) { return record.AdapterId == adapterId && !record.Orphaned; }));
}

cInputBase* cInputManagerEthernet::Input(int32_t index) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    return nullptr;
  }
  const sPublished& record = mInputs[static_cast<size_t>(index)];
  // Claimed and orphaned inputs still count in InputCount but are hidden here, so a caller must
  // expect null inside the range.
  return record.Input->IsClaimed() || record.Orphaned ? nullptr : record.Input.get();
}

int32_t cInputManagerEthernet::InputCount() {
  std::lock_guard<std::mutex> lock(mInputsLock);
  return static_cast<int32_t>(mInputs.size());
}

void cInputManagerEthernet::InputKind(int32_t index, DeviceKind& kind) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    // An index out of range gets kind -1, as an unlisted revision does.
    kind.Kind = -1;
    return;
  }
  const cInputEthernet& input = *mInputs[static_cast<size_t>(index)].Input;
  EthernetDeviceKind(input.AnnouncedRevision(), input.AnnouncedVariant(), kind);
}

void cInputManagerEthernet::NoteDeviceSeen(const std::string& serial) {
  NotifyListener([&](cInputManagerListener& listener) { listener.OnDeviceSeen(serial); });
}

void cInputManagerEthernet::PublishInput(std::unique_ptr<cInputEthernet> input, uint64_t adapterId,
                                         std::shared_ptr<AddressTable> table,
                                         const AddressTable::sAssignment& assignment) {
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    // The observer is attached before the record becomes visible in the list, so no datagram of a
    // published input goes unobserved.
    if (mDatagramObserver) {
      input->SetDatagramObserver(mDatagramObserver);
    }
    sPublished record;
    record.Input = std::move(input);
    record.AdapterId = adapterId;
    record.Table = std::move(table);
    record.Assignment = assignment;
    mInputs.push_back(std::move(record));
  }
  // The listener is told outside the lock, so it may call back into Input or InputCount.
  NotifyListener([](cInputManagerListener& listener) { listener.OnInputsChanged(); });
}

void cInputManagerEthernet::SetDatagramObserver(std::shared_ptr<cDatagramObserver> observer) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  // Stored for inputs published later; records already in mReleased are not given it.
  mDatagramObserver = observer;
  for (sPublished& record : mInputs) {
    if (record.Input) {
      record.Input->SetDatagramObserver(observer);
    }
  }
}

bool cInputManagerEthernet::IsPendingElsewhere(uint64_t adapterId, const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  if (mStopping.load()) {
    // Answering yes while stopping makes discovery treat the device as taken and back off.
    return true;
  }
  auto found = mPendingSerials.find(serial);
  // A serial held by the asking adapter itself does not count as elsewhere.
  return found != mPendingSerials.end() && found->second != adapterId;
}

bool cInputManagerEthernet::IsKnown(const std::string& serial) {
  return AskListener(
      false, [&](cInputManagerListener& listener) { return listener.IsKnownDevice(serial); });
}

bool cInputManagerEthernet::MayConnect(const std::string& adapterText, const std::string& serial) {
  return AskListener(true, [&](cInputManagerListener& listener) {
    return listener.ShouldConnect(adapterText, serial);
  });
}

bool cInputManagerEthernet::ReservePending(uint64_t adapterId, const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  if (mStopping.load()) {
    return false;
  }
  // emplace fails when any adapter, the caller included, already holds the serial.
  return mPendingSerials.emplace(serial, adapterId).second;
}

void cInputManagerEthernet::ReleasePending(uint64_t adapterId, const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  auto found = mPendingSerials.find(serial);
  // Only the holding adapter's release erases, so one adapter cannot free another's reservation.
  if (found != mPendingSerials.end() && found->second == adapterId) {
    mPendingSerials.erase(found);
  }
}

std::vector<std::string> cInputManagerEthernet::AdapterAddresses() {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  std::vector<std::string> addresses;
  for (const auto& adapter : mAdapters) {
    addresses.push_back(adapter->AddressText());
  }
  return addresses;
}

uint64_t cInputManagerEthernet::DiscoveryDrops() {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  uint64_t drops = 0;
  for (const auto& adapter : mAdapters) {
    drops += adapter->DiscoveryDrops();
  }
  return drops;
}

int32_t cInputManagerEthernet::DiscoveryBufferBytes() {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  int32_t smallest = 0;
  for (const auto& adapter : mAdapters) {
    const int32_t bytes = adapter->DiscoveryBufferBytes();
    // Adapters reporting 0 are skipped, so buffers of 65536 and 0 give 65536, and no open socket
    // gives 0.
    if (bytes > 0 && (smallest == 0 || bytes < smallest)) {
      smallest = bytes;
    }
  }
  return smallest;
}

size_t cInputManagerEthernet::PendingCount() {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  size_t count = 0;
  for (const auto& adapter : mAdapters) {
    count += adapter->PendingCount();
  }
  return count;
}

}  // namespace CameraLibrary
