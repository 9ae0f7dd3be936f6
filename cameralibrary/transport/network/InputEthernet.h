#pragma once

#include "cameralibrary/platform/Internal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cameralibrary/platform/Clock.h"
#include "cameralibrary/platform/Thread.h"
#include "cameralibrary/transport/Input.h"
#include "cameralibrary/transport/network/DatagramBatch.h"
#include "cameralibrary/transport/network/DatagramObserver.h"
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"
#include "cameralibrary/transport/network/NetworkProtocol.h"
#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {

// The flags and sequence number of a datagram that may answer a command: at
// least the 4 bytes of its type, flags and sequence, of a command type.
// False for anything else (frame data, shorter datagrams).
bool ReadCommandAnswer(const uint8_t* data, size_t length, uint8_t& flags, uint8_t& sequence);

// The connection to one network device: a UDP socket on a host port of its
// own, a receive thread that hands every datagram from the device to the
// attached camera, and reliable delivery of the camera's commands. Commands
// are queued, numbered and sent one at a time; each is sent again every 2 to
// 2.5 seconds until the device acknowledges it; a device that falls silent
// is reported lost.
//
// Only datagrams from the device's assigned address are taken: anything
// else arriving on the host port is counted and dropped, so that no other
// host can acknowledge a command or keep a dead connection alive.
class cInputEthernet final : public cInputBase {
 public:
  using Announcement = DiscoveryDatagram;

  // manager (may be null) is the transport whose listener hears of a lost
  // connection. The socket is bound to (adapterText, hostPort); IsConnected
  // tells whether that succeeded.
  cInputEthernet(cInputManager* manager, const std::string& adapterText, uint32_t deviceAddress,
                 int32_t hostPort, const Announcement& announcement);
  // Must not run on the input's own receive thread.
  ~cInputEthernet() override;

  // Starts the receive thread at raised priority; 0 on success, -1 when the
  // input has no socket or was closed.
  int32_t Open() override;
  // Stops the receive thread and closes the socket. Called on the receive
  // thread itself (from a listener), it only asks the thread to end; the
  // socket then closes with the object.
  void Close() override;
  // Queues a command (at least the 4 bytes of type and flags) and wakes the
  // receive thread, which sends it. Returns length, or 0 when the command
  // cannot be sent (closed input, bad length).
  int32_t SendCommand(const uint8_t* data, int32_t length) override;
  // As SendCommand; the listener hears OnCommandSent(token, sequence) on the
  // receive thread when the command first goes out (every queued command is
  // reported so, with token 0 when it was queued by SendCommand).
  int32_t SendTrackedCommand(const uint8_t* data, int32_t length, uint64_t token) override;
  // Sends one datagram to the device at once, unacknowledged.
  int32_t SendDatagram(const uint8_t* data, int32_t length) override;
  int32_t TransportType() const override { return kTransportEthernet; }
  std::string Location() const override { return mLocationText; }
  uint8_t AnnouncedRevision() const override { return mAnnouncement[kAnnounceRevisionOffset]; }
  uint8_t AnnouncedVariant() const override { return mAnnouncement[kAnnounceVariantOffset]; }
  uint8_t AnnouncedOption() const override { return mAnnouncement[kAnnounceOptionOffset]; }
  uint8_t AnnouncedModelOption() const override {
    return mAnnouncement[kAnnounceModelOptionOffset];
  }
  std::string SerialString() const override { return mSerialText; }
  // Whether the device's address ends in .1.
  bool Reserved26() const override;
  bool IsInputThread() const override { return mReceiveThread.IsCurrent(); }
  // The connection is gone from under the device (its adapter went away):
  // stops the receive thread, closes the socket and reports the loss as
  // silence would, once. Not on the receive thread.
  void DropConnection();
  // Commands queued and not yet acknowledged by the device.
  int32_t PendingCommands() const override;

  bool IsConnected() const { return mConnected.load(); }
  uint32_t DeviceAddress() const { return mDeviceAddress; }
  int32_t HostPort() const { return mHostPort; }
  const std::string& AdapterText() const { return mAdapterText; }
  const Announcement& AnnouncementBytes() const { return mAnnouncement; }
  // The serial field of the announcement, as the device sent it.
  SerialBytes RawSerial() const;

  // Datagrams from other addresses, dropped.
  uint64_t ForeignDatagrams() const { return mForeignDatagrams.load(); }
  // Transmissions of commands after their first.
  uint64_t Retransmissions() const { return mRetransmissions.load(); }
  // Receive calls that took datagrams, and the datagrams they took (foreign
  // and empty ones included).
  uint64_t ReceiveBatches() const { return mBatch.Batches(); }
  uint64_t ReceivedDatagrams() const { return mBatch.Datagrams(); }
  // The socket's receive buffer as the system granted it.
  int32_t ReceiveBufferBytes() const { return mReceiveBufferBytes; }

  // The receive buffer an input asks for, by the device's revision.
  static int32_t ReceiveBufferSizeFor(uint8_t revision);

  // Sets or clears (null) the observer that sees every datagram exchanged
  // with the device from now on. Any thread.
  void SetDatagramObserver(std::shared_ptr<cDatagramObserver> observer);

 private:
  struct sPendingCommand {
    explicit sPendingCommand(const cClock& clock) : SendTimer(clock) {}
    std::vector<uint8_t> Data;
    uint8_t Sequence = 0;
    bool Sent = false;
    cStopwatch SendTimer;
    int32_t Retries = 0;
    bool HasReply = false;
    double ResendInterval = 0;
    uint64_t Token = 0;
  };

  void ReceiveThread(const std::atomic<bool>& stop);
  // Handles the flags and sequence number of a datagram of a command type;
  // true when it finished the command in flight.
  bool HandleAnswer(uint8_t flags, uint8_t sequence);
  // Sends the front command when it has not gone out yet, or again when its
  // resend time has come. False when a send fell short (connection lost).
  bool ServiceQueue();
  // The sending part of ServiceQueue, under the queue lock; firstSend, token
  // and sequence tell of a command that went out for the first time.
  bool SendFront(bool& firstSend, uint64_t& token, uint8_t& sequence);
  // How long the receive thread may wait before the queue needs it.
  double WaitSeconds();
  void ConnectionLost();
  // Ends the receive thread's wait: the socket sends itself a datagram.
  void WakeReceiveThread();
  void SetReceiveBuffer(uint8_t revision);
  // Tells the observer, when one is set, of a datagram to or from the device.
  void Observe(sObservedDatagram::eDirection direction, const uint8_t* data, int32_t length);

  cInputManager* const mManager;
  const cSteadyClock mClock;
  const std::string mAdapterText;
  const uint32_t mDeviceAddress;
  const int32_t mHostPort;
  const Announcement mAnnouncement;
  std::string mSerialText;
  std::string mLocationText;
  sSocketAddress mLocalAddress;

  // Held shared while another thread uses the socket (send, wake) and
  // exclusively to close it, so that no send reaches a closed descriptor.
  mutable std::shared_mutex mSocketLock;
  cSocket mSocket;
  int32_t mReceiveBufferBytes = 0;
  std::atomic<bool> mConnected{false};
  cThread mReceiveThread;

  // The receive thread's buffers and wake-up; Wake from any thread.
  cDatagramBatch mBatch{kReceiveBufferBytes};
  // Used by the receive thread only.
  cStopwatch mLastReceiveTimer;
  bool mHasReceived = false;
  std::atomic<bool> mLostReported{false};

  mutable std::mutex mQueueLock;
  std::deque<sPendingCommand> mPendingCommands;
  int32_t mNextSequence = 2;

  // The observer; mObserved tells without the lock whether one is set, so
  // that an input without one pays a single atomic load per datagram.
  std::mutex mObserverLock;
  std::shared_ptr<cDatagramObserver> mObserver;
  std::atomic<bool> mObserved{false};

  std::atomic<uint64_t> mForeignDatagrams{0};
  std::atomic<uint64_t> mRetransmissions{0};
};

}  // namespace CameraLibrary
