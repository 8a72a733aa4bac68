/*
 * Exercises the SMART calls against a fake platform. A fixture test stores canned replies per
 * control code in dev->replies, makes the call on the open handle h, then compares the outcome
 * and, in most cases, the recorded requests in os.requests with bytes built independently by
 * Request. Block reads go out as a receive request first and fall back to the send request when
 * that yields no usable block. The reply slicing and the attribute decoding are also tested
 * directly, on plain buffers with no device behind them.
 */
#include "device/smart.h"

#include <gtest/gtest.h>

#include "ata_blocks.h"
#include "drive_fixture.h"
#include "fakes/fake_platform.h"
#include "platform/winio.h"

namespace ox {
namespace {

using namespace testing_blocks;
using fake::Reply;

// Gives every mark its own recognisable block, so a test can tell which reply was used. The step
// of 3 makes neighbouring bytes differ, so a block cut at an offset wrong by one byte does not
// compare equal.
SmartBlock Marked(std::uint8_t mark) {
    SmartBlock b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3 + mark);
    return b;
}

// The 32 request bytes: cBufferSize, the seven registers, reserved, drive number, zeros.
std::vector<std::uint8_t> Request(std::uint32_t bufferSize, std::uint8_t features,
                                  std::uint8_t drive) {
    // The size is stored low byte first: 512 becomes 00 02 in bytes 0 and 1. The seven registers
    // fill bytes 4 to 10, byte 11 stays zero and byte 12 repeats the drive number, which also
    // selects 0xA0 or 0xB0 in the sixth register.
    std::vector<std::uint8_t> v(32, 0);
    v[0] = static_cast<std::uint8_t>(bufferSize & 0xFF);
    v[1] = static_cast<std::uint8_t>(bufferSize >> 8);
    const std::uint8_t regs[] = {
        features, 1, 1, 0x4F, 0xC2, static_cast<std::uint8_t>(drive ? 0xB0 : 0xA0), 0xB0};
    std::copy(std::begin(regs), std::end(regs), v.begin() + 4);
    v[12] = drive;
    return v;
}

struct SmartFixture : OpenDriveFixture {};

TEST_F(SmartFixture, EnableAndDisableRequestsForMasterAndSlave) {
    dev->replies[ioctl::kSmartSendDriveCommand] = {Ok(std::vector<std::uint8_t>(16, 0))};
    for (std::uint8_t drive : {0, 1}) {
        // Without clearing, the second pass would still hold the first drive's requests and the
        // indexes 0 and 1 below would look at the wrong ones.
        os.requests.clear();
        EXPECT_TRUE(SmartEnable(os, h, drive));
        EXPECT_TRUE(SmartDisable(os, h, drive));
        ASSERT_EQ(os.requests.size(), 2u);
        EXPECT_EQ(os.requests[0].code, ioctl::kSmartSendDriveCommand);
        EXPECT_EQ(os.requests[0].input, Request(0, 0xD8, drive));
        EXPECT_EQ(os.requests[0].outSize, 527u);
        EXPECT_EQ(os.requests[1].input, Request(0, 0xD9, drive));
    }
    dev->replies[ioctl::kSmartSendDriveCommand] = {Fails()};
    EXPECT_FALSE(SmartEnable(os, h, 0));
}

TEST_F(SmartFixture, ReadDataTakesTheBlockAfterTheHeaderOfA528ByteReply) {
    dev->replies[ioctl::kSmartRcvDriveData] = {Ok(OutParams(Marked(1)))};
    SmartBlock got{};
    ASSERT_TRUE(SmartReadData(os, h, 1, got));
    EXPECT_EQ(got, Marked(1));
    // A single request shows that a usable receive reply ends the read, with no send request after
    // it.
    ASSERT_EQ(os.requests.size(), 1u);
    EXPECT_EQ(os.requests[0].code, ioctl::kSmartRcvDriveData);
    EXPECT_EQ(os.requests[0].input, Request(512, 0xD0, 1));
    EXPECT_EQ(os.requests[0].outSize, 1039u);
}

TEST_F(SmartFixture, ReplyLengths) {
    const SmartBlock two = Marked(2);
    struct {
        const char* name;
        std::vector<std::uint8_t> reply;
        bool ok;
        SmartBlock want;
    } cases[] = {
        // The last 512 bytes of what came back, wherever the header ends.
        {"exactly 512 bytes", std::vector<std::uint8_t>(two.begin(), two.end()), true, two},
        {"511 bytes", std::vector<std::uint8_t>(511, 7), false, Marked(9)},
        {"nothing", {}, false, Marked(9)},
        {"whole 1039-byte buffer", {}, true, {}},
    };
    // This row is filled by loops, so the table holds only empty placeholders for it. Its block
    // starts at 1039 - 512 = 527, and the zeros in front make a block taken from an earlier offset
    // differ from the wanted one.
    auto& full = cases[3];
    full.reply.assign(1039, 0);
    for (std::size_t i = 0; i < 512; ++i) full.reply[527 + i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < 512; ++i) full.want[i] = static_cast<std::uint8_t>(i);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        dev->replies[ioctl::kSmartRcvDriveData] = {Ok(c.reply)};
        // The destination starts with known content, so the two refused rows can show that a reply
        // under 512 bytes leaves it untouched.
        SmartBlock got = Marked(9);
        EXPECT_EQ(SmartReceiveBlock(os, h, 0, SmartRegs(0xD0, 0), got), c.ok);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(SmartFixture, ShortReplyFallsBackToSendBlock) {
    auto shortReply = OutParams(Marked(3));
    // 400 bytes cannot hold a 512-byte block, so the request succeeds but its reply is unusable.
    // The different marks, 3 and 4, prove that the result comes from the second request.
    shortReply.resize(400);
    dev->replies[ioctl::kSmartRcvDriveData] = {Ok(shortReply)};
    dev->replies[ioctl::kSmartSendDriveCommand] = {Ok(OutParams(Marked(4)))};
    SmartBlock got{};
    ASSERT_TRUE(SmartReadData(os, h, 0, got));
    EXPECT_EQ(got, Marked(4));
    ASSERT_EQ(os.requests.size(), 2u);
    EXPECT_EQ(os.requests[1].code, ioctl::kSmartSendDriveCommand);
    EXPECT_EQ(os.requests[1].input, Request(512, 0xD0, 0));
    EXPECT_EQ(os.requests[1].outSize, 1039u);
}

TEST_F(SmartFixture, FailedReceiveFallsBackToSendBlock) {
    dev->replies[ioctl::kSmartRcvDriveData] = {Fails()};
    dev->replies[ioctl::kSmartSendDriveCommand] = {Ok(OutParams(Marked(5)))};
    SmartBlock got{};
    ASSERT_TRUE(SmartReadData(os, h, 1, got));
    EXPECT_EQ(got, Marked(5));
    EXPECT_EQ(os.requests[1].input, Request(512, 0xD0, 1));
}

TEST_F(SmartFixture, BothFailingLeavesTheDestination) {
    dev->replies[ioctl::kSmartRcvDriveData] = {Fails()};
    // The send request succeeds here, but 16 bytes carry no block, so the read still counts as
    // failed.
    dev->replies[ioctl::kSmartSendDriveCommand] = {Ok(std::vector<std::uint8_t>(16, 0))};
    SmartBlock got = Marked(9);
    EXPECT_FALSE(SmartReadData(os, h, 0, got));
    EXPECT_EQ(got, Marked(9));
}

// The third argument is the byte count reported by the driver, and it must not exceed the buffer
// size in the second. With 600 of 600 the block is bytes 88 to 599; with 601 the last byte would
// lie outside the buffer.
TEST(TakeReplyBlock, ReturnedCountBeyondTheBufferIsRefused) {
    std::vector<std::uint8_t> buf(600, 1);
    SmartBlock got{};
    EXPECT_TRUE(TakeReplyBlock(buf.data(), buf.size(), 600, got));
    EXPECT_FALSE(TakeReplyBlock(buf.data(), buf.size(), 601, got));
    EXPECT_FALSE(TakeReplyBlock(buf.data(), buf.size(), 0xFFFFFFFFu, got));
}

TEST(SmartAttributes, ThresholdsTypeAndWhenFailed) {
    struct Case {
        std::uint8_t current, worst;
        std::optional<std::uint8_t> threshold;  // empty: no entry for the id
        WhenFailed when;
    };
    // A value equal to the threshold already counts as failed, and the current value is judged
    // before the worst: 36/36 against 36 is Now, while 100/36 is Past.
    const Case cases[] = {
        {100, 100, 36, WhenFailed::Never},       {36, 36, 36, WhenFailed::Now},
        {35, 100, 36, WhenFailed::Now},          {100, 36, 36, WhenFailed::Past},
        {100, 1, 36, WhenFailed::Past},          {1, 1, 0, WhenFailed::Never},
        {0, 0, std::nullopt, WhenFailed::Never}, {253, 253, 254, WhenFailed::Now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.current) << "/" << int(c.worst));
        SmartBlock data = SmartData({{9, 100, 100, 1}, {5, c.current, c.worst, 7}});
        // Entries are 12 bytes long and start at offset 2, with the flags in the byte after the
        // id. Bit 0 of the flags marks pre-failure: clear in 0x32, set in 0x33.
        data[2 + 1] = 0x32;   // id 9: old age
        data[14 + 1] = 0x33;  // id 5: pre-failure
        std::vector<std::pair<std::uint8_t, std::uint8_t>> t = {{9, 0}};
        // The data block lists id 9 before id 5 and the threshold block the reverse, so pairing by
        // position instead of by id would give id 5 the threshold 0.
        if (c.threshold) t.insert(t.begin(), {5, *c.threshold});  // in another order
        const auto attrs = DecodeSmartAttributes(data, Thresholds(t));
        ASSERT_EQ(attrs.size(), 2u);
        EXPECT_FALSE(attrs[0].prefailure);
        EXPECT_TRUE(attrs[1].prefailure);
        EXPECT_EQ(attrs[1].threshold, c.threshold);
        EXPECT_EQ(attrs[1].whenFailed, c.when);
        EXPECT_EQ(attrs[1].raw, 7u);
    }
    // Without a threshold block nothing fails.
    const auto none = DecodeSmartAttributes(SmartData({{5, 1, 1, 0}}), std::nullopt);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(none[0].threshold.has_value());
    EXPECT_EQ(none[0].whenFailed, WhenFailed::Never);
}

TEST_F(SmartFixture, ReturnStatusRequestAndItsAnswers) {
    struct Case {
        const char* what;
        Reply reply;
        // Three outcomes: true for a healthy drive, false for an exceeded threshold, empty when
        // the reply does not settle it.
        std::optional<bool> status;
    };
    // The healthy answer returns the 0x4F and 0xC2 that the request carried, the failing one 0xF4
    // and 0x2C. Both registers must agree, so a mix of the two pairs gives no status.
    const Case cases[] = {
        {"no threshold exceeded", Ok(ReturnStatusReply(0x4F, 0xC2)), true},
        {"threshold exceeded", Ok(ReturnStatusReply(0xF4, 0x2C)), false},
        {"half an answer", Ok(ReturnStatusReply(0x4F, 0x2C)), std::nullopt},
        {"registers cut off", Ok(std::vector<std::uint8_t>(20, 0)), std::nullopt},
        {"refused", Fails(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os.requests.clear();
        dev->replies[ioctl::kSmartSendDriveCommand] = {c.reply};
        EXPECT_EQ(SmartReturnStatus(os, h, 1), c.status);
        ASSERT_EQ(os.requests.size(), 1u);
        EXPECT_EQ(os.requests[0].code, ioctl::kSmartSendDriveCommand);
        EXPECT_EQ(os.requests[0].input, Request(0, 0xDA, 1));
    }
}

TEST_F(SmartFixture, ReadThresholdsAsksFeatureD1) {
    const SmartBlock t = Thresholds({{5, 36}});
    dev->replies[ioctl::kSmartRcvDriveData] = {Ok(OutParams(t))};
    SmartBlock got{};
    ASSERT_TRUE(SmartReadThresholds(os, h, 0, got));
    EXPECT_EQ(got, t);
    EXPECT_EQ(os.requests[0].input, Request(512, 0xD1, 0));
}

}  // namespace
}  // namespace ox
