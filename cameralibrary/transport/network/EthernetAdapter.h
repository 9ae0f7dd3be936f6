#pragma once

#include "cameralibrary/platform/Internal.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/network/AdapterManager.h"
#include "cameralibrary/transport/network/AddressTable.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/network/InputEthernet.h"
#include "cameralibrary/transport/network/ResetRequestList.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

class cARPManager;
class cInputManagerEthernet;

// Discovery on one local IPv4 address. Its thread asks the segment who is
// there, listens 1.25 seconds (devices heard are reported as seen), resets
// every device once, and from then on gives every device that announces
// itself an address and a host port, repeats the assignment every 2 seconds
// until the device accepts it, and publishes the device's input through the
// manager. Devices that ask for a reset often enough get one.
//
// Anyone on the segment can send to the discovery port, so every datagram
// is checked for its length and where it came from, and what one adapter
// keeps for devices, accepted or not, is bounded.
class EthernetAdapter {
 public:
  // Devices announced and not accepted, at most, per adapter.
  static constexpr size_t kMaxPending = 64;
  // The receive buffer asked for the discovery socket: room for the
  // announcements of a whole segment of devices powered up at once.
  static constexpr int32_t kDiscoveryBufferBytes = 4 * 1024 * 1024;

  // id tells this adapter apart from every other one the manager made, also
  // from an earlier one on the same address.
  EthernetAdapter(cInputManagerEthernet& manager, uint64_t id, const sAdapterInfo& info,
                  std::shared_ptr<cARPManager> arp, const cClock& clock);
  // Stops the thread, closes the socket, discards unaccepted devices and
  // gives back their ports.
  ~EthernetAdapter();
  EthernetAdapter(const EthernetAdapter&) = delete;
  EthernetAdapter& operator=(const EthernetAdapter&) = delete;

  void Start();
  uint64_t Id() const { return mId; }
  const sAdapterInfo& Info() const { return mInfo; }
  const std::string& AddressText() const { return mInfo.AddressText; }
  size_t PendingCount() const { return mPendingCount.load(); }
  // Datagrams the kernel dropped on the discovery socket for want of room.
  uint64_t DiscoveryDrops() const { return mDrops.load(); }
  // The discovery socket's receive buffer as the system granted it; 0 until
  // the socket is open.
  int32_t DiscoveryBufferBytes() const { return mBufferBytes.load(); }

 private:
  struct sPending {
    sPending(std::unique_ptr<cInputEthernet> input, const AddressTable::sAssignment& assignment,
             uint32_t announcedFrom, const cClock& clock)
        : Input(std::move(input)),
          Assignment(assignment),
          AnnouncedFrom(announcedFrom),
          AssignTimer(clock),
          Age(clock) {}
    std::unique_ptr<cInputEthernet> Input;
    AddressTable::sAssignment Assignment;
    // The address the announcement came from: a device may accept from it.
    uint32_t AnnouncedFrom;
    cStopwatch AssignTimer;  // since the last assignment sent
    cStopwatch Age;          // since the device was taken
    bool RefusalLogged = false;
  };

  void DiscoveryThread(const std::atomic<bool>& stop);
  bool OpenSocket();
  // One datagram for this adapter, or 0.
  int32_t Receive(uint8_t* buffer, int32_t size, double timeoutSeconds, sSocketAddress& from);
  void HandleDatagram(const uint8_t* data, size_t length, const sSocketAddress& from);
  void HandleAnnouncement(const uint8_t* data, const sDiscoveryMessage& message,
                          const sSocketAddress& from);
  // Whether another device may be published; logs a refusal once until
  // there is room again.
  bool HasRoomForInput(const std::string& serial);
  // Discards a pending device: its socket closes, its port and address go
  // back.
  void DiscardPending(sPending& pending);
  void NoteDrops(uint32_t kernelDrops);
  void HandleAccept(const sDiscoveryMessage& message, const sSocketAddress& from);
  void HandleResetRequest(const sDiscoveryMessage& message);
  std::unique_ptr<cInputEthernet> CreateInput(const cInputEthernet::Announcement& announcement,
                                              AddressTable::sAssignment& assignment);
  // Repeats due assignments and lets go of devices that never accepted.
  void ServicePending();
  void SendAssign(sPending& pending);
  void Broadcast(const uint8_t* data, size_t length);

  cInputManagerEthernet& mManager;
  const uint64_t mId;
  const sAdapterInfo mInfo;
  const cClock& mClock;
  std::shared_ptr<cARPManager> mARP;

  // Guards making and closing the socket against a wake-up from the
  // destructor; the thread alone receives and sends on it.
  std::mutex mSocketLock;
  cSocket mSocket;

  // Held while a datagram is handled and while pending devices are serviced.
  std::mutex mLock;
  // Shared with the published inputs, which give their addresses back to it
  // when they are released, also after the adapter is gone.
  std::shared_ptr<AddressTable> mAddresses;
  std::vector<sPending> mPending;
  std::atomic<size_t> mPendingCount{0};
  cResetRequestList mResetRequests;
  bool mPendingCapLogged = false;
  bool mLiveCapLogged = false;

  std::atomic<uint64_t> mDrops{0};
  std::atomic<int32_t> mBufferBytes{0};

  cThread mThread;
};

}  // namespace CameraLibrary
