#include "transport/network/InputManagerEthernet.h"

#include <chrono>
#include <thread>

#include "platform/Log.h"
#include "transport/network/EthernetAdapter.h"

namespace CameraLibrary {

namespace {

// The adapters are looked at again every 20 steps of 100 ms.
constexpr auto kScanStep = std::chrono::milliseconds(100);
constexpr int kScanSteps = 20;

// Device kinds of the announced revisions; some kinds also take the variant.
struct sKindRow {
  uint8_t Revision;
  int32_t Kind;
  bool TakesVariant;
};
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

cInputManagerEthernet::cInputManagerEthernet(sEthernetManagerOptions options)
    : mOptions(std::move(options)),
      mClock(mOptions.Clock != nullptr ? *mOptions.Clock : mOwnClock) {
  mScanThread.Start([this](const std::atomic<bool>& stop) { ScanThread(stop); });
}

cInputManagerEthernet::~cInputManagerEthernet() {
  mStopping.store(true);
  mScanThread.Stop();
  // The adapters are taken out of the list before they are stopped: their
  // threads may be waiting for the list's lock.
  std::vector<std::unique_ptr<EthernetAdapter>> adapters;
  {
    std::lock_guard<std::mutex> lock(mAdaptersLock);
    adapters.swap(mAdapters);
  }
  adapters.clear();
  std::vector<std::unique_ptr<cInputEthernet>> inputs;
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    inputs.swap(mInputs);
  }
  inputs.clear();
}

void cInputManagerEthernet::ScanThread(const std::atomic<bool>& stop) {
  while (!stop.load()) {
    ScanAdapters();
    for (int step = 0; step < kScanSteps && !stop.load(); ++step) {
      std::this_thread::sleep_for(kScanStep);
    }
  }
}

void cInputManagerEthernet::ScanAdapters() {
  // The host name is not resolved first: in a namespace or without a name
  // service that fails or blocks, and discovery would never run.
  const std::vector<sAdapterInfo> found =
      mOptions.ListAdapters ? mOptions.ListAdapters() : cAdapterManager::ListAdapters();
  for (const sAdapterInfo& info : found) {
    std::lock_guard<std::mutex> lock(mAdaptersLock);
    if (mStopping.load()) {
      return;
    }
    bool known = false;
    for (const auto& adapter : mAdapters) {
      known = known || adapter->AddressText() == info.AddressText;
    }
    if (known || info.AddressText == "0.0.0.0" || info.AddressText == "127.0.0.1") {
      continue;
    }
    std::shared_ptr<cARPTableSource> table =
        mOptions.ARPTable ? mOptions.ARPTable() : std::make_shared<cKernelARPTable>();
    auto arp = std::make_shared<cARPManager>(info.InterfaceIndex, std::move(table));
    mAdapters.push_back(std::make_unique<EthernetAdapter>(*this, info, std::move(arp), mClock));
    mAdapters.back()->Start();
  }
}

cInputBase* cInputManagerEthernet::Input(int32_t index) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    return nullptr;
  }
  cInputEthernet* input = mInputs[static_cast<size_t>(index)].get();
  return input->IsClaimed() ? nullptr : input;
}

int32_t cInputManagerEthernet::InputCount() {
  std::lock_guard<std::mutex> lock(mInputsLock);
  return static_cast<int32_t>(mInputs.size());
}

void cInputManagerEthernet::InputKind(int32_t index, DeviceKind& kind) {
  std::lock_guard<std::mutex> lock(mInputsLock);
  if (index < 0 || static_cast<size_t>(index) >= mInputs.size()) {
    kind.Kind = -1;
    return;
  }
  const cInputEthernet& input = *mInputs[static_cast<size_t>(index)];
  EthernetDeviceKind(input.AnnouncedRevision(), input.AnnouncedVariant(), kind);
}

void cInputManagerEthernet::NoteDeviceSeen(const std::string& serial) {
  NotifyListener([&](cInputManagerListener& listener) { listener.OnDeviceSeen(serial); });
}

void cInputManagerEthernet::PublishInput(std::unique_ptr<cInputEthernet> input) {
  {
    std::lock_guard<std::mutex> lock(mInputsLock);
    mInputs.push_back(std::move(input));
  }
  NotifyListener([](cInputManagerListener& listener) { listener.OnInputsChanged(); });
}

bool cInputManagerEthernet::IsPendingElsewhere(const std::string& adapterText,
                                               const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  if (mStopping.load()) {
    return true;
  }
  auto found = mPendingSerials.find(serial);
  return found != mPendingSerials.end() && found->second != adapterText;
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

bool cInputManagerEthernet::ReservePending(const std::string& adapterText,
                                           const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  if (mStopping.load()) {
    return false;
  }
  return mPendingSerials.emplace(serial, adapterText).second;
}

void cInputManagerEthernet::ReleasePending(const std::string& adapterText,
                                           const std::string& serial) {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  auto found = mPendingSerials.find(serial);
  if (found != mPendingSerials.end() && found->second == adapterText) {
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

size_t cInputManagerEthernet::PendingCount() {
  std::lock_guard<std::mutex> lock(mAdaptersLock);
  size_t count = 0;
  for (const auto& adapter : mAdapters) {
    count += adapter->PendingCount();
  }
  return count;
}

}  // namespace CameraLibrary
