// Host ports for Ethernet inputs.
#include "cameralibrary/transport/network/PortAuthority.h"

#include <gtest/gtest.h>

namespace CameraLibrary {
namespace {

TEST(PortAuthorityTest, PortsGivenBackAreHandedOutAgainOldestFirst) {
  cPortAuthority::Destroy();
  cPortAuthority& ports = cPortAuthority::Instance();
  EXPECT_EQ(ports.TakePort(), 13100);
  EXPECT_EQ(ports.TakePort(), 13101);
  EXPECT_EQ(ports.TakePort(), 13102);
  ports.ReturnPort(13102);
  ports.ReturnPort(13100);
  // Given back twice, or never handed out: ignored.
  ports.ReturnPort(13100);
  ports.ReturnPort(13103);
  ports.ReturnPort(80);
  EXPECT_EQ(ports.ReturnedCount(), 2u);
  EXPECT_EQ(ports.TakePort(), 13102);
  EXPECT_EQ(ports.TakePort(), 13100);
  EXPECT_EQ(ports.TakePort(), 13103);
  cPortAuthority::Destroy();
}

}  // namespace
}  // namespace CameraLibrary
