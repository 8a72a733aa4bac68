// NVMe Identify and the health log page, asked through the protocol-specific
// property query and sent with NVME_IOCTL_ADMIN_CMD; nothing else goes through.
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/backend_object.h"
#include "platform/linux/bus_detect.h"
#include "platform/linux/linux_platform.h"
#include "platform/winio.h"

namespace ox {

using namespace linuxio;
using namespace linuxio::backend;

namespace {

constexpr std::size_t kQueryHead = 8;
constexpr std::size_t kSpecific = sizeof(win::STORAGE_PROTOCOL_SPECIFIC_DATA);
constexpr std::uint32_t kNvmeTimeoutMs = 15000;

}  // namespace

std::optional<NvmeAdminCommand> AllowedNvmeQuery(std::uint32_t propertyId,
                                                 const win::STORAGE_PROTOCOL_SPECIFIC_DATA& d) {
    if (d.ProtocolType != win::kProtocolTypeNvme) return std::nullopt;
    NvmeAdminCommand c;
    if (d.DataType == win::kNvmeDataTypeIdentify) {
        c.opcode = 0x06;
        c.length = 4096;
        if (propertyId == win::kStorageAdapterProtocolSpecificProperty &&
            d.ProtocolDataRequestValue == 1) {
            c.cdw10 = 1;  // CNS 01h: the controller
        } else if (propertyId == win::kStorageDeviceProtocolSpecificProperty &&
                   d.ProtocolDataRequestValue == 0) {
            c.cdw10 = 0;  // CNS 00h: the handle's namespace
            c.ownNamespace = true;
        } else {
            return std::nullopt;
        }
    } else if (d.DataType == win::kNvmeDataTypeLogPage &&
               propertyId == win::kStorageDeviceProtocolSpecificProperty &&
               d.ProtocolDataRequestValue == 0x02 && d.ProtocolDataRequestSubValue == 0 &&
               d.ProtocolDataRequestSubValue2 == 0) {
        c.opcode = 0x02;
        c.length = 512;
        c.nsid = 0xFFFFFFFFu;  // the controller as a whole
        c.cdw10 = 0x02 | ((c.length / 4 - 1) << 16);
    } else {
        return std::nullopt;
    }
    if (d.ProtocolDataLength < c.length) return std::nullopt;
    return c;
}

bool LinuxPlatform::NvmeProtocolQuery(Object& o, std::uint32_t propertyId,
                                      const std::vector<std::uint8_t>& in, void* out,
                                      std::uint32_t outSize, std::uint32_t* returned) {
    if (in.size() < kQueryHead + kSpecific) return Fail(err::kInvalidParameter, EINVAL);
    win::STORAGE_PROTOCOL_SPECIFIC_DATA d;
    std::memcpy(&d, in.data() + kQueryHead, sizeof d);
    std::optional<NvmeAdminCommand> c = AllowedNvmeQuery(propertyId, d);
    if (!c) return Fail(err::kNotSupported, EOPNOTSUPP);
    if (!o.node || o.node->partition != 0 || DetectBus(roots_, o.node->disk).busType != bus::kNvme)
        return Fail(err::kInvalidFunction, ENOTTY);
    if (o.fd < 0) return Fail(err::kAccessDenied, EACCES);
    if (c->ownNamespace) {
        const int nsid = ::ioctl(o.fd, NVME_IOCTL_ID);
        if (nsid <= 0) return FailErrno(nsid < 0 ? errno : EIO, Op::Control);
        c->nsid = static_cast<std::uint32_t>(nsid);
    }
    std::vector<std::uint8_t> reply(sizeof(win::STORAGE_PROTOCOL_DATA_DESCRIPTOR) + c->length, 0);
    nvme_admin_cmd cmd{};
    cmd.opcode = c->opcode;
    cmd.nsid = c->nsid;
    cmd.addr = reinterpret_cast<std::uintptr_t>(reply.data() +
                                                sizeof(win::STORAGE_PROTOCOL_DATA_DESCRIPTOR));
    cmd.data_len = c->length;
    cmd.cdw10 = c->cdw10;
    cmd.timeout_ms = kNvmeTimeoutMs;
    const int rc = ::ioctl(o.fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    if (rc < 0) return FailErrno(errno, Op::Control);
    if (rc > 0) return Fail(err::kIoDevice, EIO);  // the controller's status: refused or failed
    win::STORAGE_PROTOCOL_DATA_DESCRIPTOR head{};
    head.Version = head.Size = sizeof head;
    head.ProtocolSpecificData = d;
    head.ProtocolSpecificData.ProtocolDataOffset = kSpecific;
    head.ProtocolSpecificData.ProtocolDataLength = c->length;
    std::memcpy(reply.data(), &head, sizeof head);
    return PutReply(reply.data(), reply.size(), out, outSize, returned, reply.size());
}

}  // namespace ox
