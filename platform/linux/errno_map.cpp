#include "platform/linux/errno_map.h"

#include <cerrno>

#include "platform/winio.h"

namespace ox::linuxio {

std::uint32_t WinErrorFromErrno(int e, Op op) {
    switch (e) {
        case 0: return err::kSuccess;
        case ENOENT: return err::kFileNotFound;
        case ENOTDIR: return err::kPathNotFound;
        // A write-protected device opens read-write and then refuses the write with EPERM.
        case EPERM: return op == Op::Io ? err::kWriteProtect : err::kAccessDenied;
        case EACCES: return err::kAccessDenied;
        case EBADF: return err::kInvalidHandle;
        case ENOMEM: return err::kNotEnoughMemory;
        case EROFS: return err::kWriteProtect;
        case ENOMEDIUM: return err::kNotReady;
        // Someone else holds the device: at open that is a sharing violation.
        case EBUSY: return op == Op::Open ? err::kSharingViolation : err::kBusy;
        case EAGAIN: return err::kSharingViolation;
        case ENODEV:
        case ENXIO: return err::kDevNotExist;
        case EINVAL:
        case EFAULT:
        case EOVERFLOW: return err::kInvalidParameter;
        case ENOSPC: return err::kDiskFull;
        case ETIMEDOUT: return err::kSemTimeout;
        case EIO:
        // A medium error, a bad reply or a broken link to the drive: the device failed the request.
        case ENODATA:
        case EILSEQ:
        case EREMOTEIO:
        case ENOLINK:
        case EBADE: return err::kIoDevice;
        case ENOTTY:
        case ENOSYS: return err::kInvalidFunction;
        case EOPNOTSUPP: return err::kNotSupported;
        case EMFILE:
        case ENFILE: return 4;          // ERROR_TOO_MANY_OPEN_FILES
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case ENOTBLK: return err::kInvalidParameter;
        default: return err::kGenFailure;
    }
}

std::string FixedErrorText(std::uint32_t code) {
    switch (code) {
        case err::kSuccess: return "No error.";
        case err::kInvalidFunction: return "The device does not support this request.";
        case err::kFileNotFound: return "No such device or file.";
        case err::kPathNotFound: return "No such folder.";
        case 4: return "Too many open files.";
        case err::kAccessDenied: return "Permission denied.";
        case err::kInvalidHandle: return "The device is not open.";
        case err::kNotEnoughMemory: return "Out of memory.";
        case err::kWriteProtect: return "The device is read-only.";
        case err::kNotReady: return "No medium in the device.";
        case err::kGenFailure: return "The device failed.";
        case err::kSharingViolation: return "The device is in use by another program.";
        case err::kNotSupported: return "Not supported.";
        case err::kDevNotExist: return "The device is gone.";
        case err::kInvalidParameter: return "Invalid argument.";
        case err::kDiskFull: return "Past the end of the device.";
        case err::kSemTimeout: return "The device did not answer in time.";
        case err::kInsufficientBuffer: return "The buffer is too small.";
        case err::kBusy: return "The device is busy.";
        case 206: return "The name is too long.";
        case err::kIoDevice: return "Input/output error on the device.";
        default: return {};
    }
}

}  // namespace ox::linuxio
