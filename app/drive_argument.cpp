#include "app/drive_argument.h"

#include <charconv>
#include <filesystem>

namespace ox {

std::int64_t FindDriveSlot(const AppState& st, const std::string& argument) {
    if (argument.empty()) return -1;
    unsigned number = 0;
    auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), number);
    bool isNumber = ec == std::errc{} && end == argument.data() + argument.size();
    std::error_code fsError;
    std::string canonical =
        isNumber ? std::string{} : std::filesystem::weakly_canonical(argument, fsError).string();
    for (std::int64_t slot = 1; slot <= st.DeviceCount; ++slot) {
        const TDeviceTable& e = st.DeviceTable[slot];
        if (isNumber ? e.DeviceNumber == number
                     : (e.DevicePath == argument || (!fsError && e.DevicePath == canonical)))
            return slot;
    }
    return -1;
}

}  // namespace ox
