#include "app/agreement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"

namespace ox {
namespace {

namespace fs = std::filesystem;

struct AgreementFixture : ::testing::Test {
    fs::path dir;
    fake::FakePlatform os;
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("oxwell-agree-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        os.appDataFolder = dir.string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};

TEST_F(AgreementFixture, MarkerContents) {
    const std::string marker = "varnok.4.25.agreement";
    EXPECT_EQ(AgreementMarkerPath(os), (dir / marker).string());
    EXPECT_FALSE(AgreementAccepted(os));  // absent
    const std::pair<std::string, bool> cases[] = {{"1", true},  {"1\n", false}, {"1\r\n", false},
                                                  {"0", false}, {"", false},    {" 1", false}};
    for (const auto& [bytes, accepted] : cases) {
        Write(marker, bytes);
        EXPECT_EQ(AgreementAccepted(os), accepted) << "[" << bytes << "]";
    }
}

TEST_F(AgreementFixture, AnotherVersionsMarkerDoesNotCount) {
    Write("varnok.4.24.agreement", "1");
    EXPECT_FALSE(AgreementAccepted(os));
}

TEST_F(AgreementFixture, AgreeWritesTheSingleByte) {
    Write("varnok.4.25.agreement", "0 and more");
    AcceptAgreement(ctx);
    EXPECT_TRUE(st.AgreementAccepted);
    EXPECT_EQ(os.ReadSmallFile((dir / "varnok.4.25.agreement").string(), 16), "1");
    EXPECT_TRUE(AgreementAccepted(os));
}

TEST_F(AgreementFixture, MissingFolderIsMadeUnwritableOrUnknownOneIsSilent) {
    os.appDataFolder = (dir / "missing" / "deeper").string();
    AcceptAgreement(ctx);
    EXPECT_TRUE(st.AgreementAccepted);
    EXPECT_TRUE(AgreementAccepted(os)) << "the folder and the marker were made";
    EXPECT_EQ(fs::status(dir / "missing").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "missing" / "deeper").permissions(), fs::perms::owner_all);

    Write("file", "x");
    os.appDataFolder = (dir / "file" / "below").string();
    AcceptAgreement(ctx);  // a folder that cannot be: no crash, no file
    EXPECT_FALSE(AgreementAccepted(os));
    os.appDataFolder = "relative/folder";
    EXPECT_FALSE(os.MakePrivateFolder(os.appDataFolder));
    os.appDataFolder = "";
    AcceptAgreement(ctx);
    EXPECT_EQ(AgreementMarkerPath(os), "");
    EXPECT_FALSE(AgreementAccepted(os));
}

TEST_F(AgreementFixture, MarkerIsReadOnlyAsASmallRegularFile) {
    const std::string marker = (dir / "varnok.4.25.agreement").string();
    Write("big", "1" + std::string(1 << 20, 'x'));
    EXPECT_EQ(os.ReadSmallFile((dir / "big").string(), 16).size(), 16u) << "a few bytes at most";
    fs::create_directory(marker);
    EXPECT_EQ(os.ReadSmallFile(marker, 16), "");
    EXPECT_FALSE(AgreementAccepted(os));
    AcceptAgreement(ctx);  // a folder in the way: left alone
    EXPECT_TRUE(fs::is_directory(marker));
}

}  // namespace
}  // namespace ox
