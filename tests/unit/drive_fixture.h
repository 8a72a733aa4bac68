// Fixtures over the scripted platform: a drive opened directly, and a drive
// chosen in slot 1 and opened as the program leaves it after the chooser.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/state.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_ui.h"
#include "platform/winio.h"

namespace ox::testing_blocks {

// Drive 0 at /dev/fake0, open for reading and writing.
struct OpenDriveFixture : ::testing::Test {
    fake::FakePlatform os;
    fake::Device* dev = nullptr;
    Handle h = 0;
    void SetUp() override {
        dev = &os.AddDrive(0, "/dev/fake0");
        h = os.CreateFile("/dev/fake0", kGenericRead | kGenericWrite, 0);
    }
    fake::Reply Ok(std::vector<std::uint8_t> bytes) {
        return fake::Reply{true, 0, std::move(bytes)};
    }
    fake::Reply Fails() { return fake::Reply{false, err::kInvalidFunction, {}}; }
};

// Drive 1 at /dev/fake1, the one device listed, chosen and open.
struct ChosenDriveFixture : ::testing::Test {
    fake::FakePlatform os;
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};
    fake::Device* dev = nullptr;

    TDeviceTable& Drive(std::int64_t busType, std::uint8_t slave, const std::string& model) {
        dev = &os.AddDrive(1, "/dev/fake1");
        st.DeviceCount = 1;
        TDeviceTable& e = st.DeviceTable[1];
        e.DevicePath = "/dev/fake1";
        e.DeviceNumber = 1;
        e.IdentifyData.Model = model;
        e.IdentifyData.FW = "1A2B";
        e.IdentifyData.LBA = 976773168;
        e.IdentifyData.BusType = busType;
        e.IdentifyData.IsIDESlave = slave;
        st.SelectedDevice = 1;
        st.DeviceHandle = os.CreateFile("/dev/fake1", kGenericRead | kGenericWrite, 0);
        return e;
    }
};

}  // namespace ox::testing_blocks
