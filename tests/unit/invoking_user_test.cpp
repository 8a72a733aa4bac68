// The user a report file is given to: PKEXEC_UID before SUDO_UID, and only
// a plain decimal id of an ordinary user.
#include "platform/linux/invoking_user.h"

#include <gtest/gtest.h>

namespace ox {
namespace {

TEST(InvokingUser, OnlyPlainIdsOfOrdinaryUsersCount) {
    struct Case {
        const char* pkexec;
        const char* sudo;
        std::optional<uid_t> uid;
    };
    const Case cases[] = {
        {nullptr, nullptr, std::nullopt},
        {nullptr, "1000", 1000},
        {"1001", "1000", 1001},         // pkexec's word wins
        {"", "1000", std::nullopt},     // set but empty: nothing, not the other
        {"abc", "1000", std::nullopt},  // a bad pkexec value is not passed over
        {nullptr, "0", std::nullopt},   // root gains nothing
        {nullptr, "-1", std::nullopt},
        {nullptr, "+5", std::nullopt},
        {nullptr, " 5", std::nullopt},
        {nullptr, "5 ", std::nullopt},
        {nullptr, "12x", std::nullopt},
        {nullptr, "4294967295", std::nullopt},  // (uid_t)-1: "no change" to chown
        {nullptr, "4294967294", 4294967294u},
        {nullptr, "99999999999", std::nullopt},
        {nullptr, "00000001000", std::nullopt},  // more than ten digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(linuxio::InvokingUid(c.pkexec, c.sudo), c.uid)
            << (c.pkexec ? c.pkexec : "-") << " " << (c.sudo ? c.sudo : "-");
}

}  // namespace
}  // namespace ox
