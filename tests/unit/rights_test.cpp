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

}  // namespace
}  // namespace ox
