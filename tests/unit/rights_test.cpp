// The no-rights rule over scripted drives: who is stopped, who is not.
#include "app/rights.h"

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "platform/winio.h"

namespace ox {
namespace {

struct Case {
    const char* name;
    bool elevated;
    std::vector<std::uint32_t> openErrors;  // per drive 0, 1, ...; 0 opens
    bool lacks;
};

TEST(Rights, LacksDiskRightsOnlyWhenEveryOpenFailsAndOneForLackOfRights) {
    const Case cases[] = {
        {"ordinary user, every drive refused",
         false,
         {err::kAccessDenied, err::kAccessDenied},
         true},
        {"root, every drive refused (sandbox)", true, {err::kAccessDenied}, false},
        {"ordinary user who may open the last drive", false, {err::kAccessDenied, 0}, false},
        {"ordinary user who may open the first drive", false, {0, err::kAccessDenied}, false},
        {"refused for other reasons only",
         false,
         {err::kFileNotFound, err::kSharingViolation},
         false},
        {"one refused for rights among other failures",
         false,
         {err::kFileNotFound, err::kAccessDenied, err::kNotReady},
         true},
        {"no drives at all", false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakePlatform os;
        for (unsigned n = 0; n < c.openErrors.size(); ++n) {
            // Numbers with gaps, as a removed disk leaves.
            fake::Device& d = os.AddDrive(2 * n, "/dev/sd" + std::string(1, char('a' + n)));
            d.openError = c.openErrors[n];
        }
        EXPECT_EQ(LacksDiskRights(os, c.elevated), c.lacks);
        // Whatever it opened, it closed.
        EXPECT_EQ(os.closed.size(), os.opened.size());
        if (c.elevated) {
            EXPECT_TRUE(os.opened.empty()) << "root needs no probe";
        }
    }
}

TEST(Rights, DesktopCountsPassThroughRefusedForLackOfRights) {
    struct Case {
        const char* name;
        std::uint32_t ataError;  // 0: IDENTIFY answers
        bool countPassThrough, lacks;
    };
    const Case cases[] = {
        {"disk-group user, ATA pass-through refused", err::kAccessDenied, true, true},
        {"the command line goes on and says so later", err::kAccessDenied, false, false},
        {"pass-through answers", 0, true, false},
        {"no pass-through on this bus", err::kInvalidFunction, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakePlatform os;
        fake::Device& d = os.AddDrive(0, "/dev/sda");
        d.replies[ioctl::kSmartGetVersion] = {fake::Reply{true, 0, fake::SmartVersionReply(1)}};
        std::vector<std::uint8_t> block(16 + 512, 0);
        d.replies[ioctl::kSmartRcvDriveData] = {fake::Reply{c.ataError == 0, c.ataError, block}};
        d.replies[ioctl::kScsiMiniport] = {fake::Reply{false, c.ataError ? c.ataError : 1, {}}};
        EXPECT_EQ(LacksDiskRights(os, false, c.countPassThrough), c.lacks);
        EXPECT_EQ(os.closed.size(), os.opened.size());
    }
}

}  // namespace
}  // namespace ox
