#include "device/records.h"

namespace ox {

std::string BusTypeToStr(std::int64_t busType) {
    switch (busType) {
        case 1: return "SCSI";
        case 2: return "ATAPI";
        case 3: return "ATA";
        case 4: return "IEEE 1394";
        case 5: return "SSA";
        case 6: return "FIBRE";
        case 7: return "USB";
        case 8: return "RAID";
        case 9: return "ISCSI";
        case 10: return "SAS";
        case 11: return "SATA";
        case 12: return "SD";
        case 13: return "MMC";
        case 14: return "VIRTUAL";
        case 15: return "FBVIRTUAL";
        case 16: return "SPACES";
        case 17: return "NVME";
        case 18: return "SCM";
        case 19: return "UFS";
        case 200: return "IMAGE";
        case 201: return "FLASH";
        default: return "UNKNOWN";
    }
}

}  // namespace ox
