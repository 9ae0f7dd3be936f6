// How the awaited-reply queue hands network replies to commands: by the
// sequence number a reply repeats, so that a duplicated or late reply never
// completes the command sent after the one it answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "cameralibrary/camera/CameraCommand.h"
#include "cameralibrary/camera/CommandQueue.h"

namespace CameraLibrary {
namespace {

constexpr uint16_t kStatusType = 28;
constexpr uint16_t kHardwareTimeType = 67;
constexpr uint16_t kRegisterType = 6;
constexpr int32_t kReplyBytes = 40;

// A command awaiting a reply that records how it was answered.
class cProbe : public cDeferredCameraCommand {
 public:
  int ReplyCode() const override { return 0x20; }
  void Execute() override {}
  void OnReply(const uint8_t* data, int32_t length) override {
    ++Replies;
    ReplyType = length >= 2 ? data[0] | (data[1] << 8) : -1;
    Complete();
  }
  void OnNoReply() override {
    ++Notices;
    Complete();
  }
  int Replies = 0;
  int Notices = 0;
  int ReplyType = -1;
};

std::vector<uint8_t> Reply(uint16_t type, uint8_t sequence) {
  std::vector<uint8_t> datagram(kReplyBytes, 0);
  datagram[0] = static_cast<uint8_t>(type);
  datagram[1] = static_cast<uint8_t>(type >> 8);
  datagram[2] = 0xA0;
  datagram[3] = sequence;
  return datagram;
}

class CommandQueueReplyTest : public ::testing::Test {
 protected:
  // Runs probe as the command thread does, its datagram going out numbered
  // sequence (0: over a transport that numbers nothing).
  std::shared_ptr<cProbe> Send(uint8_t sequence) {
    auto probe = std::make_shared<cProbe>();
    const uint64_t token = mQueue.AwaitReplyOnceSent(probe);
    EXPECT_EQ(mQueue.TokenForSend(), token);
    mQueue.EndExecution(token);
    mQueue.CommandSent(token, sequence);
    return probe;
  }
  void Deliver(uint16_t type, uint8_t sequence) {
    const std::vector<uint8_t> datagram = Reply(type, sequence);
    mQueue.DeliverReplyEthernet(datagram.data(), static_cast<int32_t>(datagram.size()), sequence);
  }

  cCommandQueue mQueue;
};

// Command A (sequence 5) is done with, one way or another; command B
// (sequence 6) has gone out; then A's reply arrives (again). It must not
// complete B, and B's own reply must still reach B.
TEST_F(CommandQueueReplyTest, ADuplicateOrLateReplyOfEachClassReachesNoLaterCommand) {
  enum class eHowAEnded { Answered, FinishedWithoutData, GivenUp };
  const eHowAEnded endings[] = {eHowAEnded::Answered, eHowAEnded::FinishedWithoutData,
                                eHowAEnded::GivenUp};
  const uint16_t types[] = {kStatusType, kHardwareTimeType, kRegisterType};
  for (const eHowAEnded ending : endings) {
    for (const uint16_t staleType : types) {
      for (const uint16_t nextType : types) {
        SCOPED_TRACE(::testing::Message()
                     << "ending " << static_cast<int>(ending) << ", stale reply " << staleType
                     << ", next " << nextType);
        auto first = Send(5);
        switch (ending) {
          case eHowAEnded::Answered:
            Deliver(staleType, 5);
            EXPECT_EQ(first->ReplyType, staleType);
            break;
          case eHowAEnded::FinishedWithoutData:
            mQueue.DeliverReplyEthernet(nullptr, 0, 0);
            EXPECT_EQ(first->Notices, 1);
            break;
          case eHowAEnded::GivenUp:
            mQueue.Cancel(first.get());
            break;
        }
        auto next = Send(6);
        Deliver(staleType, 5);
        EXPECT_FALSE(next->IsComplete());
        EXPECT_EQ(next->Replies, 0);
        Deliver(nextType, 6);
        EXPECT_EQ(next->Replies, 1);
        EXPECT_EQ(next->ReplyType, nextType);
        // Nothing answers the first command twice either.
        EXPECT_LE(first->Replies, 1);
        mQueue.Drain();
      }
    }
  }
}

// Replies to two commands that both await theirs, in the opposite order and
// each twice: every command gets its own reply once.
TEST_F(CommandQueueReplyTest, RepliesOutOfOrderAndTwiceReachTheirOwnCommandsOnce) {
  auto status = Send(200);
  auto time = Send(201);
  Deliver(kHardwareTimeType, 201);
  Deliver(kHardwareTimeType, 201);
  Deliver(kStatusType, 200);
  Deliver(kStatusType, 200);
  EXPECT_EQ(status->Replies, 1);
  EXPECT_EQ(status->ReplyType, kStatusType);
  EXPECT_EQ(time->Replies, 1);
  EXPECT_EQ(time->ReplyType, kHardwareTimeType);
}

// Where nothing is numbered, replies still go by order: a reply without a
// number, and any reply to a command its transport did not number.
TEST_F(CommandQueueReplyTest, UnnumberedRepliesAndCommandsAreMatchedByOrder) {
  auto numbered = Send(9);
  Deliver(kStatusType, 0);
  EXPECT_EQ(numbered->ReplyType, kStatusType);

  auto unnumbered = Send(0);
  auto behind = Send(0);
  Deliver(kRegisterType, 77);
  EXPECT_EQ(unnumbered->ReplyType, kRegisterType);
  EXPECT_FALSE(behind->IsComplete());
}

// A command whose reply went astray (a number it never sent) keeps waiting,
// one that sent several datagrams takes the reply to any of them, and a
// number that came round again belongs to the newer datagram only.
TEST_F(CommandQueueReplyTest, OnlyTheNumbersACommandSentAnswerIt) {
  auto probe = std::make_shared<cProbe>();
  const uint64_t token = mQueue.AwaitReplyOnceSent(probe);
  EXPECT_EQ(mQueue.TokenForSend(), token);
  mQueue.CommandSent(token, 254);
  mQueue.CommandSent(token, 255);
  mQueue.EndExecution(token);
  Deliver(kStatusType, 1);
  EXPECT_FALSE(probe->IsComplete());
  Deliver(kStatusType, 254);
  EXPECT_EQ(probe->Replies, 1);

  auto stale = Send(30);
  auto fresh = Send(30);
  Deliver(kRegisterType, 30);
  EXPECT_FALSE(stale->IsComplete());
  EXPECT_EQ(fresh->Replies, 1);
}

}  // namespace
}  // namespace CameraLibrary
