// A chosen, open fake drive with one volume, a recording front and the
// application state: the format routine's tests and the erase report's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "app/context.h"
#include "erase_fixture.h"
#include "fakes/fake_ui.h"

namespace ox::test {

struct RoutineFixture : DriveFixture {
    AppState st;
    fake::FakeUi ui;
    Context ctx{os, st, ui};

    // A chosen, open drive whose medium holds kOld everywhere.
    void Drive(std::int64_t sectors, std::uint32_t sectorSize = 512) {
        AddDrive(sectors, sectorSize);
        TDeviceTable& e = st.DeviceTable[1];
        e.DevicePath = drive->path;
        e.DeviceNumber = 3;
        e.IdentifyData.LBA = sectors;
        e.IdentifyData.SectorSize = sectorSize;
        st.DeviceCount = 1;
        st.SelectedDevice = 1;
        st.DriveChosen = true;
        st.DiskName = "[3]  FAKE DISK    F1    [disk]";
        st.DeviceHandle = handle;
    }
    void SetUp() override {
        Drive(2048);
        Volume("/dev/fake3p1", win::kFileDeviceDisk, 3, 1);
        ui.confirmResult = 6;
    }
    // The format log without time stamps.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        for (const auto& l : ui.Lines(Pane::BenchMark)) {
            auto at = l.find("   ");
            out.push_back(at == std::string::npos ? "<plain>" + l : l.substr(at + 3));
        }
        return out;
    }
    bool Logged(const std::string& line) {
        auto l = Log();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
};

}  // namespace ox::test
