/*
 * Checks how an ATA IDENTIFY block is decoded into a T_IDE_PASSPORT and how that block is fetched
 * from a drive. The decode tests mostly take a typical block, change a few words and look at the
 * decoded fields. The read tests script the fake device's replies per control code, then compare
 * the result of ReadIdentifyBlock and, in places, the exact request bytes. Reading tries the SMART
 * path first, a version query followed by the receive command, and falls back to the SCSI miniport
 * path when either fails. A failed read leaves the caller's block as it was.
 */
#include "device/identify.h"

#include <gtest/gtest.h>

#include <functional>

#include "ata_blocks.h"
#include "drive_fixture.h"
#include "fakes/fake_platform.h"
#include "platform/winio.h"

namespace ox {
namespace {

using namespace testing_blocks;
using fake::Reply;

// These values are the baseline that EdgeCases edits. The 28-bit count sits at its ceiling,
// 0x0FFFFFFF = 268435455, so lbasectors comes from the 48-bit count. The buffer size counts
// 512-byte units: 16384 * 512 = 8388608.
TEST(DecodeIdentify, TypicalDrive) {
    T_IDE_PASSPORT p;
    DecodeIdentify(TypicalDrive(), p);
    EXPECT_EQ(p.name, "WDC WD5000AAKS-00V1A0");
    EXPECT_EQ(p.fw, "01.01A01");
    EXPECT_EQ(p.sn, "WD-WCAS12345678");
    EXPECT_TRUE(p.lba28support);
    EXPECT_TRUE(p.lba48support);
    EXPECT_EQ(p.lba28sectors, 0x0FFFFFFF);
    EXPECT_EQ(p.lba48sectors, 976773168);
    EXPECT_EQ(p.lbasectors, 976773168);
    EXPECT_EQ(p.readmultiplesectors, 16);
    EXPECT_TRUE(p.securitysupport);
    EXPECT_FALSE(p.locked);
    EXPECT_FALSE(p.lockedmax);
    EXPECT_TRUE(p.hpasupport);
    EXPECT_TRUE(p.smartsupport);
    EXPECT_TRUE(p.smartenabled);
    EXPECT_TRUE(p.aamsupport);
    EXPECT_TRUE(p.dmasupport);
    EXPECT_EQ(p.dmamodesupport, 6);
    EXPECT_EQ(p.dmamodeselected, 5);
    EXPECT_EQ(p.buffersize, 8388608u);
    EXPECT_EQ(p.sectorsize, 512);
    EXPECT_TRUE(p.QueueSupported);
    EXPECT_EQ(p.QueueDepth, 31);  // the raw word
    EXPECT_FALSE(p.StreamingSupported);
    EXPECT_FALSE(p.isremovable);
    EXPECT_FALSE(p.ispacket);
}

TEST(DecodeIdentify, ZerosGiveAnEmptyRecordWithSectorSize512) {
    T_IDE_PASSPORT p;
    // Stale values go in first, because DecodeIdentify must reset a reused record and not just add
    // to it.
    p.name = "left over";
    p.lba48support = true;
    DecodeIdentify(IdentifyBlock{}, p);
    T_IDE_PASSPORT empty;
    empty.sectorsize = 512;
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.sn, "");
    EXPECT_EQ(p.fw, "");
    EXPECT_FALSE(p.lba48support || p.lba28support || p.smartsupport || p.QueueSupported);
    EXPECT_EQ(p.lbasectors, 0);
    EXPECT_EQ(p.sectorsize, 512);
}

struct Case {
    const char* name;
    std::function<void(IdentifyBlock&)> edit;
    std::function<void(const T_IDE_PASSPORT&)> check;
};

// Every case starts from the typical block, so words that edit leaves alone keep their typical
// values. The last case expects the name as UTF-8: the single byte E9 becomes C3 A9.
TEST(DecodeIdentify, EdgeCases) {
    const Case cases[] = {
        {"no LBA: all counts 0 whatever the words hold",
         [](IdentifyBlock& b) { SetWord(b, 49, 1 << 8); },
         [](const T_IDE_PASSPORT& p) {
             // Word 49 keeps only bit 8, so the LBA bit, bit 9, is clear. The sector words still
             // hold the typical counts and must be ignored.
             EXPECT_FALSE(p.lba28support);
             EXPECT_FALSE(p.lba48support);
             EXPECT_EQ(p.lba28sectors, 0);
             EXPECT_EQ(p.lba48sectors, 0);
             EXPECT_EQ(p.lbasectors, 0);
         }},
        {"48-bit count equal to the 28-bit count",
         [](IdentifyBlock& b) {
             SetLba28(b, 1000000);
             SetLba48(b, 1000000);
         },
         [](const T_IDE_PASSPORT& p) {
             // A 48-bit count is used only when it is larger than the 28-bit one. At equal counts
             // it is reported as 0 and the 28-bit count gives the size.
             EXPECT_FALSE(p.lba48support);
             EXPECT_EQ(p.lba48sectors, 0);
             EXPECT_EQ(p.lbasectors, 1000000);
         }},
        {"28-bit count 0x0FFFFFFF and a larger 48-bit count",
         [](IdentifyBlock& b) { SetLba48(b, 3907029168ull); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_TRUE(p.lba48support);
             EXPECT_EQ(p.lbasectors, 3907029168ll);
         }},
        {"48-bit count above 2^32 keeps its high words",
         [](IdentifyBlock& b) { SetLba48(b, 0x0000123456789ABCull); },
         [](const T_IDE_PASSPORT& p) { EXPECT_EQ(p.lbasectors, 0x0000123456789ABCll); }},
        {"48-bit count with the top bit set is negative",
         [](IdentifyBlock& b) { SetLba48(b, 0x8000000000000001ull); },
         [](const T_IDE_PASSPORT& p) {
             // The count is taken as a signed 64-bit value, so this one is below the 28-bit count
             // and the size falls back to 0x0FFFFFFF.
             EXPECT_FALSE(p.lba48support);
             EXPECT_EQ(p.lba48sectors, 0);
             EXPECT_EQ(p.lbasectors, 0x0FFFFFFF);
         }},
        {"48-bit count without word 83 bit 10", [](IdentifyBlock& b) { SetWord(b, 83, 0); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_FALSE(p.lba48support);
             EXPECT_FALSE(p.aamsupport);
         }},
        {"UDMA word 0x407F with word 53 bit 2", [](IdentifyBlock& b) { SetWord(b, 88, 0x407F); },
         [](const T_IDE_PASSPORT& p) {
             // The low byte lists the supported modes and the high byte the selected one: 0x7F has
             // bits 0 to 6, giving 6, and 0x40 is bit 6, giving 6 again.
             EXPECT_TRUE(p.dmasupport);
             EXPECT_EQ(p.dmamodesupport, 6);
             EXPECT_EQ(p.dmamodeselected, 6);
         }},
        {"UDMA word 0x407F without word 53 bit 2",
         [](IdentifyBlock& b) {
             SetWord(b, 88, 0x407F);
             SetWord(b, 53, 0);
         },
         [](const T_IDE_PASSPORT& p) {
             // Word 53 bit 2 says whether word 88 is valid, so without it the same 0x407F is
             // ignored.
             EXPECT_FALSE(p.dmasupport);
             EXPECT_EQ(p.dmamodesupport, 0);
             EXPECT_EQ(p.dmamodeselected, 0);
         }},
        {"UDMA word with no mode bits", [](IdentifyBlock& b) { SetWord(b, 88, 0); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_TRUE(p.dmasupport);
             EXPECT_EQ(p.dmamodesupport, 0);
             EXPECT_EQ(p.dmamodeselected, 0);
         }},
        {"locked at maximum level", [](IdentifyBlock& b) { SetWord(b, 128, 0x0106); },
         [](const T_IDE_PASSPORT& p) {
             // 0x0106 sets bits 1, 2 and 8: enabled, locked and maximum level.
             EXPECT_TRUE(p.locked);
             EXPECT_TRUE(p.lockedmax);
         }},
        {"word 128 locked but security not supported",
         [](IdentifyBlock& b) {
             SetWord(b, 128, 0x0106);
             SetWord(b, 82, 1 << 0);
         },
         [](const T_IDE_PASSPORT& p) {
             // Word 82 keeps only bit 0, which removes the security bit (1) and the host protected
             // area bit (10). Word 128 is then disregarded, although its lock bit is set.
             EXPECT_FALSE(p.securitysupport);
             EXPECT_FALSE(p.locked);
             EXPECT_FALSE(p.lockedmax);
             EXPECT_FALSE(p.hpasupport);
         }},
        {"security enabled, not locked", [](IdentifyBlock& b) { SetWord(b, 128, 0x0003); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_FALSE(p.locked);
             EXPECT_FALSE(p.lockedmax);
         }},
        {"word 85 bit 0 without word 82 bit 0", [](IdentifyBlock& b) { SetWord(b, 82, 0); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_FALSE(p.smartsupport);
             EXPECT_FALSE(p.smartenabled);
         }},
        {"SMART supported but off", [](IdentifyBlock& b) { SetWord(b, 85, 0); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_TRUE(p.smartsupport);
             EXPECT_FALSE(p.smartenabled);
         }},
        {"queue word 0", [](IdentifyBlock& b) { SetWord(b, 75, 0); },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_FALSE(p.QueueSupported);
             EXPECT_EQ(p.QueueDepth, 0);
         }},
        {"queue word taken whole, unsigned", [](IdentifyBlock& b) { SetWord(b, 75, 0xFFFF); },
         [](const T_IDE_PASSPORT& p) { EXPECT_EQ(p.QueueDepth, 65535); }},
        {"streaming and buffer",
         [](IdentifyBlock& b) {
             SetWord(b, 84, 1 << 4);
             SetWord(b, 21, 0xFFFF);
         },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_TRUE(p.StreamingSupported);
             EXPECT_EQ(p.buffersize, 65535u * 512u);
         }},
        {"texts padded with blanks and zero bytes, characters in order",
         [](IdentifyBlock& b) {
             SetText(b, 27, 20, "  AB CD", '\0');
             // The explicit length 7 is needed: built from a plain C string, the text would end at
             // the first zero byte.
             SetText(b, 10, 10, std::string("\0\0SER 9", 7), ' ');
             SetText(b, 23, 4, "1.2", ' ');
         },
         [](const T_IDE_PASSPORT& p) {
             EXPECT_EQ(p.name, "AB CD");
             EXPECT_EQ(p.sn, "SER 9");
             EXPECT_EQ(p.fw, "1.2");
         }},
        {"full-width texts",
         [](IdentifyBlock& b) {
             SetText(b, 27, 20, "0123456789012345678901234567890123456789");
             SetText(b, 10, 10, "ABCDEFGHIJKLMNOPQRST");
             SetText(b, 23, 4, "FWREV-78");
         },
         [](const T_IDE_PASSPORT& p) {
             // 20 words hold exactly 40 characters, with no room for a terminating zero, so the
             // field width alone ends the text.
             EXPECT_EQ(p.name, "0123456789012345678901234567890123456789");
             EXPECT_EQ(p.sn, "ABCDEFGHIJKLMNOPQRST");
             EXPECT_EQ(p.fw, "FWREV-78");
         }},
        {"bytes above 0x7F read as Latin-1", [](IdentifyBlock& b) { SetText(b, 27, 20, "A\xE9"); },
         [](const T_IDE_PASSPORT& p) { EXPECT_EQ(p.name, "A\xC3\xA9"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyBlock b = TypicalDrive();
        c.edit(b);
        T_IDE_PASSPORT p;
        DecodeIdentify(b, p);
        c.check(p);
    }
}

// --- reading the block ---------------------------------------------------------

struct ReadFixture : OpenDriveFixture {
    void Script(std::uint32_t code, std::vector<Reply> replies) {
        dev->replies[code] = std::move(replies);
    }
};

// Multiplying by 7 makes a shift of fewer than 256 bytes visible, and blocks with different marks
// differ in each byte. Marked(1) starts 1, 8, 15.
IdentifyBlock Marked(std::uint8_t mark) {
    IdentifyBlock b{};
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + mark);
    return b;
}

TEST_F(ReadFixture, SmartPathRequestBytesAndBlockFromReplyByte16) {
    Script(ioctl::kSmartGetVersion, {Ok(fake::SmartVersionReply(2))});
    Script(ioctl::kSmartRcvDriveData, {Ok(OutParams(Marked(1)))});
    IdentifyBlock got{};
    ASSERT_TRUE(ReadIdentifyBlock(os, h, 1, got));
    EXPECT_EQ(got, Marked(1));
    ASSERT_EQ(os.requests.size(), 2u);
    EXPECT_EQ(os.requests[0].code, ioctl::kSmartGetVersion);
    EXPECT_TRUE(os.requests[0].input.empty());
    EXPECT_EQ(os.requests[0].outSize, 28u);
    const auto& r = os.requests[1];
    EXPECT_EQ(r.code, ioctl::kSmartRcvDriveData);
    // 528 is a 16-byte reply header plus the 512-byte block.
    EXPECT_EQ(r.outSize, 528u);
    // cBufferSize 512, registers 0 1 1 0 0 B0 EC 0, drive number 0 even for a slave.
    std::vector<std::uint8_t> want(33, 0);
    // 512 is stored little-endian, so bytes 0 to 3 are 00 02 00 00; the registers begin at byte 4.
    want[1] = 2;
    want[5] = 1;
    want[6] = 1;
    want[9] = 0xB0;
    want[10] = 0xEC;
    EXPECT_EQ(r.input, want);
}

// A failed version query must skip the SMART receive command altogether. The one scripted miniport
// reply serves both rounds of the loop.
TEST_F(ReadFixture, MiniportPathWhenTheGateFails) {
    Script(ioctl::kSmartGetVersion, {Fails()});
    Script(ioctl::kScsiMiniport, {Ok(MiniportReply(Marked(2)))});
    for (std::uint8_t drive : {0, 1}) {
        os.requests.clear();
        IdentifyBlock got{};
        ASSERT_TRUE(ReadIdentifyBlock(os, h, drive, got));
        EXPECT_EQ(got, Marked(2));
        ASSERT_EQ(os.requests.size(), 2u);
        EXPECT_EQ(os.RequestsWith(ioctl::kSmartRcvDriveData).size(), 0u);
        const auto& r = os.requests[1];
        EXPECT_EQ(r.code, ioctl::kScsiMiniport);
        EXPECT_EQ(r.outSize, 572u);
        ASSERT_EQ(r.input.size(), 572u);
        // The 572 bytes are a 28-byte header, 32 bytes of command parameters and room for 512
        // bytes of data. The header's last field holds the length of what follows it: 0x0220 = 544
        // = 572 - 28.
        std::vector<std::uint8_t> want(572, 0);
        const std::uint8_t head[] = {28,  0,   0,   0, 'S',  'C',  'S',  'I',  'D',  'I',
                                     'S', 'K', 120, 0, 0,    0,    0x01, 0x05, 0x1B, 0,
                                     0,   0,   0,   0, 0x20, 0x02, 0,    0};
        std::copy(std::begin(head), std::end(head), want.begin());
        const std::uint8_t cmd[] = {0, 2, 0, 0, 0, 1, 1, 0, 0, 0xA0, 0xEC, 0, 0};
        std::copy(std::begin(cmd), std::end(cmd), want.begin() + 28);
        // Here the drive shows up twice, in the device register (A0 or B0) and in the drive number
        // byte, which the SMART path leaves at 0.
        want[28 + 9] = drive ? 0xB0 : 0xA0;
        want[28 + 12] = drive;
        EXPECT_EQ(r.input, want) << int(drive);
    }
}

// A passing version query settles nothing by itself; a failure of the receive command must still
// lead on to the miniport path.
TEST_F(ReadFixture, SmartPathFailureFallsBackToMiniport) {
    Script(ioctl::kSmartGetVersion, {Ok(fake::SmartVersionReply(1))});
    Script(ioctl::kSmartRcvDriveData, {Fails()});
    Script(ioctl::kScsiMiniport, {Ok(MiniportReply(Marked(3)))});
    IdentifyBlock got{};
    ASSERT_TRUE(ReadIdentifyBlock(os, h, 0, got));
    EXPECT_EQ(got, Marked(3));
}

TEST_F(ReadFixture, ShortSmartReplyIsNotTakenForTheBlock) {
    Script(ioctl::kSmartGetVersion, {Ok(fake::SmartVersionReply(1))});
    // 527 is one byte short of the full reply. The miniport path is set to fail, so a true result
    // could only come from accepting the short reply.
    auto shortReply = OutParams(Marked(4));
    shortReply.resize(527);
    Script(ioctl::kSmartRcvDriveData, {Ok(shortReply)});
    Script(ioctl::kScsiMiniport, {Fails()});
    IdentifyBlock got = Marked(9);
    EXPECT_FALSE(ReadIdentifyBlock(os, h, 0, got));
    EXPECT_EQ(got, Marked(9));  // unchanged
    EXPECT_EQ(os.RequestsWith(ioctl::kScsiMiniport).size(), 1u);
}

// The shortest usable reply is 28 + 16 + 512 = 556 bytes. The control call itself succeeds in each
// case, so the length and the header's return code decide.
TEST_F(ReadFixture, MiniportReplyMustCoverTheBlockAndSaySuccess) {
    Script(ioctl::kSmartGetVersion, {Fails()});
    struct {
        const char* name;
        std::size_t length;
        std::uint32_t returnCode;
        bool ok;
    } cases[] = {
        {"full 556-byte reply", 556, 0, true}, {"whole buffer", 572, 0, true},
        {"one byte short", 555, 0, false},     {"header only", 28, 0, false},
        {"nothing returned", 0, 0, false},     {"header says failure", 556, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = MiniportReply(Marked(5), c.returnCode);
        reply.resize(c.length, 0);
        Script(ioctl::kScsiMiniport, {Ok(reply)});
        IdentifyBlock got = Marked(9);
        EXPECT_EQ(ReadIdentifyBlock(os, h, 0, got), c.ok);
        EXPECT_EQ(got, c.ok ? Marked(5) : Marked(9));
    }
}

// The zeroed buffer carries return code 0, so only the length decides: 573 is one more than the
// buffer's 572 bytes.
TEST(MiniportReplyUsable, ReturnedBeyondTheBufferIsRefused) {
    std::vector<std::uint8_t> buf(kMiniportBufferSize, 0);
    EXPECT_TRUE(MiniportReplyUsable(buf.data(), 556));
    EXPECT_FALSE(MiniportReplyUsable(buf.data(), 573));
    EXPECT_FALSE(MiniportReplyUsable(buf.data(), 0xFFFFFFFFu));
}

TEST_F(ReadFixture, BothPathsFailing) {
    Script(ioctl::kSmartGetVersion, {Ok(fake::SmartVersionReply(1))});
    Script(ioctl::kSmartRcvDriveData, {Fails()});
    Script(ioctl::kScsiMiniport, {Fails()});
    // The block starts with a pattern that no reply holds, so a partial write would show.
    IdentifyBlock got = Marked(9);
    EXPECT_FALSE(ReadIdentifyBlock(os, h, 0, got));
    EXPECT_EQ(got, Marked(9));
}

}  // namespace
}  // namespace ox
