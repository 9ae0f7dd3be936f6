// The discovery datagrams the host sends and how it reads what it hears.
#include "cameralibrary/transport/network/DiscoveryDatagrams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cameralibrary/transport/network/Socket.h"

namespace CameraLibrary {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies a built datagram into a vector so it can be compared with the expected bytes by
// EXPECT_EQ.
template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& datagram) {
  return Bytes(datagram.begin(), datagram.end());
}

// Builds a device datagram with type 4 in byte 0, the flags in byte 2 and the code in byte 4; the
// serial goes at offset 12 only when the length is at least 28, and a length under 8 gets only
// part of the header.
Bytes Heard(int32_t code, size_t length, uint8_t flags = 0x20, const char* serial = "SERIAL-1") {
  Bytes datagram(length, 0);
  const uint8_t header[8] = {4, 0, flags, 0, static_cast<uint8_t>(code), 0, 0, 0};
  std::memcpy(datagram.data(), header, std::min<size_t>(8, length));
  if (length >= 28) {
    std::memcpy(datagram.data() + 12, serial, std::min<size_t>(strlen(serial), 16));
  }
  return datagram;
}

TEST(DiscoveryDatagramsTest, HostDatagramsHaveTheirLayouts) {
  Bytes query(44, 0);
  query[0] = 4;
  query[2] = 0x10;
  query[4] = 4;
  EXPECT_EQ(ToBytes(BuildDiscoveryQuery()), query);

  SerialBytes serial{};
  // The serial holds bytes after its terminator, to show that the assignment copies all 16 bytes
  // and not only the text.
  std::memcpy(serial.data(), "SERIAL-1\0junk", 13);
  Bytes assign(44, 0);
  const uint8_t assignHead[] = {4, 0, 0x10, 0, 2, 0, 0, 0, 10, 1, 2, 4};
  std::memcpy(assign.data(), assignHead, sizeof(assignHead));
  std::memcpy(assign.data() + 12, serial.data(), 16);  // as the device sent it
  // The port is stored least significant byte first: 13100 is 0x332C.
  const uint8_t port[] = {0x2C, 0x33, 0, 0};           // 13100
  std::memcpy(assign.data() + 32, port, 4);
  EXPECT_EQ(ToBytes(BuildDiscoveryAssign(MakeAddress("10.1.2.4", 0).Address, serial, 13100)),
            assign);

  Bytes startup(24, 0);
  const uint8_t startupHead[] = {23, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(startup.data(), startupHead, 8);
  // The startup reset carries this fixed text at offset 8, with zeros filling the rest.
  std::memcpy(startup.data() + 8, "lpignfd:hid", 11);
  EXPECT_EQ(ToBytes(BuildStartupReset()), startup);

  Bytes reset(24, 0);
  const uint8_t resetHead[] = {23, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(reset.data(), resetHead, 8);
  std::memcpy(reset.data() + 8, serial.data(), 16);
  EXPECT_EQ(ToBytes(BuildDeviceReset(serial)), reset);
}

// Code 1 needs at least 44 bytes and codes 3 and 6 need at least 28, with longer datagrams
// accepted; codes 2, 4 and 5, a first byte other than 4, and truncated or empty datagrams all give
// None.
TEST(DiscoveryDatagramsTest, HeardDatagramsCountOnlyAtTheLengthTheirCodeNeeds) {
  using Kind = sDiscoveryMessage::eKind;
  struct sCase {
    Bytes Datagram;
    Kind Expected;
  };
  Bytes otherType = Heard(1, 44);
  otherType[0] = 5;
  const sCase cases[] = {
      {Heard(1, 44), Kind::Announce}, {Heard(1, 43), Kind::None},
      {Heard(1, 60), Kind::Announce}, {Heard(3, 28), Kind::Accept},
      {Heard(3, 27), Kind::None},     {Heard(6, 28), Kind::ResetRequest},
      {Heard(6, 27), Kind::None},     {Heard(2, 44), Kind::None},  // our own assignment
      {Heard(4, 44), Kind::None},     {Heard(5, 44), Kind::None},
      {otherType, Kind::None},        {Bytes{4, 0, 0x20}, Kind::None},
      {Bytes{}, Kind::None},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const sDiscoveryMessage message =
        ParseDiscoveryDatagram(cases[i].Datagram.data(), cases[i].Datagram.size());
    EXPECT_EQ(message.Kind, cases[i].Expected);
  }
}

TEST(DiscoveryDatagramsTest, TheSerialBecomesTerminatedText) {
  const Bytes shortSerial = Heard(1, 44, 0x20, "AB");
  EXPECT_EQ(ParseDiscoveryDatagram(shortSerial.data(), 44).SerialText, "AB");
  // A 16-byte serial has no terminator inside its field, so the parse must stop at 16 bytes
  // instead of running into byte 28.
  Bytes fullSerial = Heard(1, 44, 0x20, "0123456789ABCDEF");
  fullSerial[28] = 'X';  // the revision byte right after it
  const sDiscoveryMessage message = ParseDiscoveryDatagram(fullSerial.data(), 44);
  EXPECT_EQ(message.SerialText, "0123456789ABCDEF");
  EXPECT_EQ(message.Serial[15], 'F');
}

// A sighting is either a code 1 announcement with flags 0x20 at 44 bytes or more, or a code 5
// response with flags 0xA0 at exactly 44 bytes; the serial is written out only for a sighting.
TEST(DiscoveryDatagramsTest, DevicesAreSeenByTheirAnswersToTheQuery) {
  struct sCase {
    Bytes Datagram;
    bool Seen;
  };
  const sCase cases[] = {
      {Heard(1, 44, 0x20), true},   // an announcement
      {Heard(1, 43, 0x20), false},  // cut short
      {Heard(1, 44, 0x10), false},  // not a response
      {Heard(5, 44, 0xA0), true},   // a 44-byte response with data
      {Heard(5, 45, 0xA0), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string serial;
    EXPECT_EQ(IsDeviceSighting(cases[i].Datagram.data(), cases[i].Datagram.size(), serial),
              cases[i].Seen);
    if (cases[i].Seen) {
      EXPECT_EQ(serial, "SERIAL-1");
    }
  }
}

}  // namespace
}  // namespace CameraLibrary
