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
        case EIO: return err::kIoDevice;
        case ENOTTY:
        case ENOSYS: return err::kInvalidFunction;
        case EOPNOTSUPP: return err::kNotSupported;
        case EMFILE:
        case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
        case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
        case ENOTBLK: return err::kInvalidParameter;
        default: return err::kGenFailure;
    }
}

std::string FixedErrorText(std::uint32_t code) {
    switch (code) {
        case err::kSuccess: return "The operation completed successfully.";
        case err::kInvalidFunction: return "Incorrect function.";
        case err::kFileNotFound: return "The system cannot find the file specified.";
        case err::kPathNotFound: return "The system cannot find the path specified.";
        case 4: return "The system cannot open the file.";
        case err::kAccessDenied: return "Access is denied.";
        case err::kInvalidHandle: return "The handle is invalid.";
        case err::kNotEnoughMemory: return "Not enough memory resources are available to process this command.";
        case err::kWriteProtect: return "The media is write protected.";
        case err::kNotReady: return "The device is not ready.";
        case err::kGenFailure: return "A device attached to the system is not functioning.";
        case err::kSharingViolation:
            return "The process cannot access the file because it is being used by another process.";
        case err::kNotSupported: return "The request is not supported.";
        case err::kDevNotExist: return "The specified network resource or device is no longer available.";
        case err::kInvalidParameter: return "The parameter is incorrect.";
        case err::kDiskFull: return "There is not enough space on the disk.";
        case err::kSemTimeout: return "The semaphore timeout period has expired.";
        case err::kInsufficientBuffer: return "The data area passed to a system call is too small.";
        case err::kBusy: return "The requested resource is in use.";
        case 206: return "The filename or extension is too long.";
        case err::kIoDevice: return "The request could not be performed because of an I/O device error.";
        default: return {};
    }
}

}  // namespace ox::linuxio
