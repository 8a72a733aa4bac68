// The Linux backend on real loop devices the test creates and removes itself:
// numbering, bus and geometry, partition device numbers, the flock sharing
// rule, positioned writes, writes past the end, locking mounted volumes, and
// the identity check that refuses another disk at a probed node.
// Only the device losetup returned for our own file is ever touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/identify.h"
#include "device/smart.h"
#include "loop_support.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/sysfs.h"
#include "platform/winio.h"
#include "report/details_report.h"
#include "report/smart_report.h"

namespace ox::loop_backend {
namespace {

namespace fs = std::filesystem;
using looptest::Shell;
using looptest::TrimEnd;
using looptest::WaitForNode;
using looptest::WriteMbr;

// 64 MiB, or 67108864 bytes. It divides evenly by both sector sizes the tests use, giving 131072
// sectors of 512 or 16384 of 4096, so the end of the device falls on a sector boundary either way
// and the tests can use kSize as the exact end offset.
constexpr std::int64_t kSize = 64ll << 20;

// Sparse: reads as zeros until written.
class LoopDisk : public looptest::LoopDisk {
public:
    explicit LoopDisk(unsigned sectorSize)
        : looptest::LoopDisk("/tmp/oxwell-loop-XXXXXX", kSize, sectorSize) {}
};

// Fixture for all tests here. os_ stands for one run of the program: its drive numbering is fixed
// once it has been queried, so a test that needs a later disk numbered replaces os_ with a new
// platform after attaching.
class LoopBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so on a skip os_ stays null; the test body does
        // not run in that case.
        if (std::string why = looptest::LoopUnavailable(); !why.empty()) GTEST_SKIP() << why;
        if (Shell("losetup --version").status != 0) GTEST_SKIP() << "losetup is not installed";
        os_ = MakeLinuxPlatform();
    }
    // Uses EXPECT because the ASSERT macros need a function returning void. The result is
    // therefore non-null even when losetup failed, and callers check path() or IsOurs() themselves
    // before going on. A test must check IsOurs() before it writes, since that is what ties the
    // node to our own file.
    std::unique_ptr<LoopDisk> Attach(unsigned sectorSize = 512) {
        auto d = std::make_unique<LoopDisk>(sectorSize);
        EXPECT_FALSE(d->path().empty()) << "losetup failed: " << d->error();
        EXPECT_TRUE(d->path().empty() || d->IsOurs())
            << d->path() << " is not backed by " << d->file();
        return d;
    }
    // Inverts PhysicalDrivePath by trying the numbers 0 to 255. A number that does not match is
    // passed over instead of ending the search, so gaps in the numbering do no harm. The first
    // call on a new os_ also fixes the numbering for that run, which makes the moment of the call
    // matter.
    int DriveNumber(const std::string& path) {
        for (unsigned n = 0; n < 256; ++n)
            if (os_->PhysicalDrivePath(n) == path) return static_cast<int>(n);
        return -1;
    }
    bool Ioctl(Handle h, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
               std::uint32_t outSize, std::uint32_t* returned = nullptr) {
        // Stands in when the caller does not want the byte count, so the platform call still gets
        // a valid pointer.
        std::uint32_t r = 0;
        bool ok = os_->DeviceIoControl(h, code, in, inSize, out, outSize, returned ? returned : &r);
        return ok;
    }
    // Reads the last error before asking for its text. Call it straight after the failing call,
    // because another platform call in between may replace the code. In the assertions it is
    // streamed, so it runs only when one fails.
    std::string Error() {
        std::uint32_t code = os_->GetLastError();
        return std::to_string(code) + " (" + os_->ErrorMessage(code) + ")";
    }
    std::unique_ptr<Platform> os_;
};

// Owns a block aligned to 4096 bytes, which suits direct I/O on both sector sizes. n has to be a
// multiple of 4096, as aligned_alloc requires a size that fits the alignment. The bytes are
// uninitialized until the test fills them.
struct AlignedBuffer {
    explicit AlignedBuffer(std::size_t n)
        : size(n), p(static_cast<std::uint8_t*>(std::aligned_alloc(4096, n))) {}
    ~AlignedBuffer() { std::free(p); }
    std::size_t size;
    std::uint8_t* p;
};

// Offset of the first byte in [from, to) of the file that differs from
// expect(offset), or -1.
template <typename F>
std::int64_t FirstMismatch(const std::string& file, std::int64_t from, std::int64_t to, F expect) {
    // Reads the backing file and not the loop node, so the check does not depend on the backend
    // under test.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Failures to open or to read the full range get their own values, -2 here and -3 below. A
    // test comparing with -1 then fails instead of taking an unread range for a match.
    if (fd < 0) return -2;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(to - from));
    ssize_t n = ::pread(fd, buf.data(), buf.size(), from);
    ::close(fd);
    if (n != static_cast<ssize_t>(buf.size())) return -3;
    for (std::size_t i = 0; i < buf.size(); ++i)
        if (buf[i] != expect(from + static_cast<std::int64_t>(i)))
            return from + static_cast<std::int64_t>(i);
    return -1;
}

TEST_F(LoopBackend, LoopDriveIsNumberedWithItsBusGeometryAndLength) {
    for (unsigned sector : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(sector));
        auto disk = Attach(sector);
        // Attach has already recorded the failure, so leaving here still fails the test.
        if (disk->path().empty()) return;
        os_ = MakeLinuxPlatform();  // a new run: the snapshot holds the disk attached just now
        int n = DriveNumber(disk->path());
        ASSERT_GE(n, 0) << disk->path() << " not among the physical drives";

        Handle h = os_->CreateFile(disk->path(), kGenericRead, kFileShareRead | kFileShareWrite);
        ASSERT_NE(h, kInvalidHandle) << Error();
        std::uint8_t reply[512] = {};
        // The same zeroed buffer is passed as input and output, so the request must work when the
        // two overlap. The reply is then copied into the struct with memcpy, because a byte array
        // need not have the struct's alignment.
        ASSERT_TRUE(Ioctl(h, ioctl::kDiskGetDriveGeometry, reply, 512, reply, 512)) << Error();
        win::DISK_GEOMETRY g{};
        std::memcpy(&g, reply, sizeof g);
        EXPECT_EQ(g.BytesPerSector, sector);

        std::memset(reply, 0, sizeof reply);
        std::uint32_t returned = 0;
        ASSERT_TRUE(Ioctl(h, ioctl::kDiskGetLengthInfo, reply, 512, reply, 512, &returned))
            << Error();
        std::int64_t length = 0;
        std::memcpy(&length, reply, 8);
        EXPECT_EQ(length, kSize);
        // The count is the 8 bytes of the length itself, not the 512 bytes offered.
        EXPECT_EQ(returned, 8u);

        win::STORAGE_PROPERTY_QUERY q{};
        q.PropertyId = win::kStorageAdapterProperty;
        std::memset(reply, 0, sizeof reply);
        ASSERT_TRUE(Ioctl(h, ioctl::kStorageQueryProperty, &q, sizeof q, reply, 512)) << Error();
        EXPECT_EQ(reply[offsetof(win::STORAGE_ADAPTER_DESCRIPTOR, BusType)], 15) << "FBVIRTUAL";

        q.PropertyId = win::kStorageDeviceProperty;
        std::memset(reply, 0, sizeof reply);
        ASSERT_TRUE(Ioctl(h, ioctl::kStorageQueryProperty, &q, sizeof q, reply, 512, &returned))
            << Error();
        win::STORAGE_DEVICE_DESCRIPTOR d{};
        std::memcpy(&d, reply, sizeof d);
        // Here the whole descriptor fits in 512 bytes, so the bytes returned and the Size field
        // must agree. The short query further down shows them differing.
        EXPECT_EQ(returned, d.Size);
        // An offset of 0 would mean there is no product string. Together with the upper bound this
        // keeps the string comparison inside the part of the reply that was filled in.
        ASSERT_GT(d.ProductIdOffset, 0u);
        ASSERT_LT(d.ProductIdOffset, d.Size);
        EXPECT_STREQ(reinterpret_cast<const char*>(reply + d.ProductIdOffset), "Loop Device");

        // A reply cut to the caller's buffer: Size still tells the whole length.
        std::uint8_t small[12] = {};
        ASSERT_TRUE(
            Ioctl(h, ioctl::kStorageQueryProperty, &q, sizeof q, small, sizeof small, &returned));
        // The short query succeeds with 12 bytes instead of failing. Size sits at offset 4, after
        // the 4-byte Version field, so even this small buffer holds it and a caller can learn how
        // much to allocate for a full query.
        EXPECT_EQ(returned, sizeof small);
        std::uint32_t size = 0;
        std::memcpy(&size, small + 4, 4);
        EXPECT_EQ(size, d.Size);

        // Loop devices take no ATA commands.
        std::uint8_t version[28] = {};
        EXPECT_FALSE(Ioctl(h, ioctl::kSmartGetVersion, nullptr, 0, version, sizeof version));
        EXPECT_EQ(os_->GetLastError(), err::kInvalidFunction);

        win::STORAGE_DEVICE_NUMBER num{};
        ASSERT_TRUE(Ioctl(h, ioctl::kStorageGetDeviceNumber, nullptr, 0, &num, sizeof num))
            << Error();
        EXPECT_EQ(num.DeviceNumber, static_cast<std::uint32_t>(n));
        // Partition number 0 stands for the whole disk; partitions count from 1.
        EXPECT_EQ(num.PartitionNumber, 0u);
        EXPECT_TRUE(os_->CloseHandle(h));
        EXPECT_FALSE(os_->CloseHandle(h)) << "a handle closes once";
    }
}

// Adds a disk with two partitions, p1 and p2, made anew for each test. os_ is not queried during
// SetUp, so the first DriveNumber call in a test still finds this disk.
class LoopPartitions : public LoopBackend {
protected:
    void SetUp() override {
        LoopBackend::SetUp();
        // A skip in the base SetUp returns from that function alone. Without this check the code
        // would go on to attach a disk on a machine already found unsuitable.
        if (IsSkipped()) return;
        if (Shell("partx --version").status != 0) GTEST_SKIP() << "partx is not installed";
        disk_ = Attach();
        // Must come before WriteMbr: the partition table may be written only once the node is
        // known to be backed by our file.
        ASSERT_TRUE(disk_->IsOurs()) << "never written: " << disk_->path();
        WriteMbr(disk_->file());
        // This kernel may not scan loop partition tables: add them with BLKPG.
        Shell("partx -a '" + disk_->path() + "'");
        // The exit status of partx is ignored, since it also fails when the kernel has already
        // added the partitions. What counts is that both nodes appear, and that can lag behind the
        // command.
        for (const char* p : {"p1", "p2"})
            ASSERT_TRUE(WaitForNode(disk_->path() + p)) << "no node " << disk_->path() << p;
    }
    std::unique_ptr<LoopDisk> disk_;
};

TEST_F(LoopPartitions, PartitionAnswersItsDisksNumberAndItsOwn) {
    ASSERT_TRUE(disk_ && !disk_->path().empty());
    int n = DriveNumber(disk_->path());
    ASSERT_GE(n, 0);
    EXPECT_NE(DriveNumber(disk_->path() + "p1"), n) << "partitions are not drives";
    for (unsigned part : {1u, 2u}) {
        // Query-only access, as the volume scan opens it.
        Handle h = os_->CreateFile(os_->VolumePath(disk_->path() + "p" + std::to_string(part)), 0,
                                   kFileShareRead | kFileShareWrite);
        ASSERT_NE(h, kInvalidHandle) << Error();
        std::uint8_t reply[1024] = {};
        std::uint32_t returned = 0;
        ASSERT_TRUE(
            Ioctl(h, ioctl::kStorageGetDeviceNumber, nullptr, 0, reply, sizeof reply, &returned))
            << Error();
        win::STORAGE_DEVICE_NUMBER num{};
        std::memcpy(&num, reply, sizeof num);
        // The buffer is 1024 bytes, but the count must be the size of the struct that was written,
        // not the size of the buffer.
        EXPECT_EQ(returned, sizeof num);
        EXPECT_EQ(num.DeviceType, win::kFileDeviceDisk);
        // Both partitions report the number of their parent disk, and PartitionNumber alone tells
        // them apart. This pair is how a volume is traced back to its drive.
        EXPECT_EQ(num.DeviceNumber, static_cast<std::uint32_t>(n));
        EXPECT_EQ(num.PartitionNumber, part);
        os_->CloseHandle(h);
    }
}

// Follows one handle through the whole sequence: a refused lock, a lock that unmounts, a dismount,
// and the close that lets the volume be mounted again. The order matters, because each step relies
// on the state left by the one before.
TEST_F(LoopPartitions, LockUnmountsTheVolumeAndDismountKeepsItUnmountable) {
    ASSERT_TRUE(disk_ && !disk_->path().empty());
    if (Shell("mkfs.ext4 -V").status != 0) GTEST_SKIP() << "mkfs.ext4 is not installed";
    ASSERT_TRUE(disk_->IsOurs()) << "never written: " << disk_->path();
    const std::string part = disk_->path() + "p1";
    ASSERT_EQ(Shell("mkfs.ext4 -q -F '" + part + "'").status, 0);
    const std::string dir = disk_->MountDir("mnt");
    if (::mount(part.c_str(), dir.c_str(), "ext4", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    disk_->Mounted(dir);

    std::string list;
    std::uint32_t len = os_->GetLogicalDriveStrings(1024, list);
    ASSERT_GT(len, 0u);
    // The list holds names that each end in a NUL, so the search includes that NUL. Without it, a
    // name ending in p1 would also be found inside one ending in p12.
    EXPECT_NE(list.find(part + '\0'), std::string::npos) << "a mounted volume is in use";

    // A file open on it: the lock fails and the mount stays.
    const std::string busyFile = dir + "/open";
    // An open file makes the kernel refuse the unmount as busy. The backend has to report this as
    // access denied and not detach the mount behind the file's back.
    int busy = ::open(busyFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    Handle h = os_->CreateFile(part, kGenericRead, kFileShareRead | kFileShareWrite);
    ASSERT_NE(h, kInvalidHandle) << Error();
    EXPECT_FALSE(Ioctl(h, ioctl::kFsctlLockVolume, nullptr, 0, nullptr, 0));
    EXPECT_EQ(os_->GetLastError(), err::kAccessDenied);
    // grep -c prints the number of matching lines, and "0" means not mounted. The spaces around
    // the path make it match a whole field of mountinfo, not the start of a longer path.
    EXPECT_NE(TrimEnd(Shell("grep -c ' " + dir + " ' /proc/self/mountinfo").out), "0");
    ::close(busy);

    // The same handle is used again, so a refused lock must leave it fit for another try once the
    // file is closed.
    ASSERT_TRUE(Ioctl(h, ioctl::kFsctlLockVolume, nullptr, 0, nullptr, 0)) << Error();
    EXPECT_EQ(TrimEnd(Shell("grep -c ' " + dir + " ' /proc/self/mountinfo").out), "0")
        << "still mounted";
    // UnmountedBy is reached through the concrete Linux class, so the pointer is cast first. It
    // reports what the lock took down on this handle: exactly one mount, at dir.
    auto* linux = dynamic_cast<LinuxPlatform*>(os_.get());
    ASSERT_NE(linux, nullptr);
    auto gone = linux->UnmountedBy(h);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].mountPoint, dir);
    // The lock has already unmounted the volume, so the dismount finds nothing mounted and must
    // still succeed.
    ASSERT_TRUE(Ioctl(h, ioctl::kFsctlDismountVolume, nullptr, 0, nullptr, 0)) << Error();
    EXPECT_TRUE(Ioctl(h, ioctl::kFsctlAllowExtendedDasdIo, nullptr, 0, nullptr, 0));
    // Held O_EXCL: nothing can mount it while the drive is written.
    EXPECT_NE(::mount(part.c_str(), dir.c_str(), "ext4", 0, nullptr), 0);
    // Closing ends the exclusive hold. The mount that follows proves it, and also shows that the
    // file system survived the lock and dismount.
    EXPECT_TRUE(os_->CloseHandle(h));
    ASSERT_EQ(::mount(part.c_str(), dir.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
}

TEST_F(LoopBackend, ExclusiveOpenIsRefusedWhileTheDiskIsLocked) {
    auto disk = Attach();
    if (disk->path().empty()) return;
    // flock locks belong to the open file description, not the process. A second open in this same
    // process therefore conflicts with the backend's handle just as another program would.
    int other = ::open(disk->path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    auto start = std::chrono::steady_clock::now();
    // A share mode of 0 asks for exclusive use, which makes the backend take the whole-disk lock.
    // The test holds that lock, so the open fails as a sharing violation, after at least 500 ms of
    // waiting.
    EXPECT_EQ(os_->CreateFile(disk->path(), kGenericRead | kGenericWrite, 0), kInvalidHandle);
    EXPECT_EQ(os_->GetLastError(), err::kSharingViolation);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
        << "a held lock is retried before giving up";
    // Sharing opens do not take the lock.
    Handle shared = os_->CreateFile(disk->path(), kGenericRead, kFileShareRead | kFileShareWrite);
    EXPECT_NE(shared, kInvalidHandle) << Error();
    os_->CloseHandle(shared);

    ::flock(other, LOCK_UN);
    Handle h = os_->CreateFile(disk->path(), kGenericRead | kGenericWrite, 0);
    ASSERT_NE(h, kInvalidHandle) << Error();
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "our handle holds the whole-disk lock";
    // Asking for read access alone does not help: share mode 0 still needs the lock, which the
    // first handle from this same platform holds.
    EXPECT_EQ(os_->CreateFile(disk->path(), kGenericRead, 0), kInvalidHandle);
    EXPECT_EQ(os_->GetLastError(), err::kSharingViolation);
    EXPECT_TRUE(os_->CloseHandle(h));
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "closing the handle releases the lock";
    ::close(other);
}

TEST_F(LoopBackend, WritesLandAtThePositionAndAdvanceIt) {
    for (unsigned sector : {512u, 4096u}) {
        SCOPED_TRACE("sector size " + std::to_string(sector));
        auto disk = Attach(sector);
        ASSERT_TRUE(disk->IsOurs()) << "never written: " << disk->path();
        // The first pass has already used os_, so each disk gets a new platform that knows nothing
        // of the one before.
        os_ = MakeLinuxPlatform();
        Handle h = os_->CreateFile(disk->path(), kGenericRead | kGenericWrite, 0);
        ASSERT_NE(h, kInvalidHandle) << Error();

        // 1048576 + 4096 = 1052672, a multiple of 4096. The offset is thus on the sector grid for
        // both sizes, and far enough in to leave room for checking the bytes in front of it.
        const std::int64_t at = (1 << 20) + 4096;
        AlignedBuffer a(8192), b(4096);
        // The pattern runs from 1 to 251 and is never zero, so it differs from unwritten bytes. As
        // 251 does not divide the sector size, a shifted sector shows up: byte 0 is 1, but byte
        // 512 is 1 + 512 % 251 = 11.
        for (std::size_t i = 0; i < a.size; ++i) a.p[i] = static_cast<std::uint8_t>(1 + i % 251);
        std::memset(b.p, 0xEE, b.size);
        std::int64_t pos = -1;
        ASSERT_TRUE(os_->SetFilePointerEx(h, at, &pos)) << Error();
        EXPECT_EQ(pos, at);
        std::uint32_t written = 0;
        ASSERT_TRUE(os_->WriteFile(h, a.p, 8192, &written)) << Error();
        EXPECT_EQ(written, 8192u);
        // No seek comes before this write. It lands at at + 8192 only if the first write moved the
        // position by its full length.
        ASSERT_TRUE(os_->WriteFile(h, b.p, 4096, &written))
            << Error();  // continues after the first
        ASSERT_TRUE(os_->FlushFileBuffers(h)) << Error();

        auto expect = [&](std::int64_t off) -> std::uint8_t {
            if (off >= at && off < at + 8192)
                return static_cast<std::uint8_t>(1 + (off - at) % 251);
            if (off >= at + 8192 && off < at + 12288) return 0xEE;
            return 0;
        };
        // Checks 64 KiB on either side of the start. The writes cover 12288 bytes, so the 65536
        // bytes before them and the 53248 bytes after them must still be zero, which catches a
        // write that strays as well as one that goes missing.
        EXPECT_EQ(FirstMismatch(disk->file(), at - 65536, at + 65536, expect), -1)
            << "first wrong byte (-1 = none)";

        if (sector == 4096) {
            // Direct I/O on a 4Kn device refuses a write off the sector grid.
            ASSERT_TRUE(os_->SetFilePointerEx(h, 512, nullptr));
            // The seek to 512 is accepted and the write is what fails: the length of 4096 is fine,
            // but the offset is not a multiple of 4096. Had it gone through, it would have touched
            // bytes 512 to 4607, inside the range checked below.
            EXPECT_FALSE(os_->WriteFile(h, b.p, 4096, &written));
            EXPECT_EQ(os_->GetLastError(), err::kInvalidParameter) << Error();
            EXPECT_EQ(FirstMismatch(disk->file(), 0, 8192, [](std::int64_t) { return 0; }), -1);
        }
        EXPECT_TRUE(os_->CloseHandle(h));
    }
}

TEST_F(LoopBackend, NothingIsWrittenPastTheEnd) {
    auto disk = Attach();
    ASSERT_TRUE(disk->IsOurs()) << "never written: " << disk->path();
    Handle h = os_->CreateFile(disk->path(), kGenericRead | kGenericWrite, 0);
    ASSERT_NE(h, kInvalidHandle) << Error();
    AlignedBuffer buf(8192);
    std::memset(buf.p, 0x5A, buf.size);
    // Starts at a value no call here should return, so the 0 expected below shows that the failed
    // write set the count itself.
    std::uint32_t written = 99;

    // Seeking exactly to the end is allowed, while one step further is refused below. From here no
    // byte fits, so the write fails with a count of 0.
    ASSERT_TRUE(os_->SetFilePointerEx(h, kSize, nullptr)) << Error();
    EXPECT_FALSE(os_->WriteFile(h, buf.p, 4096, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(os_->GetLastError(), err::kDiskFull) << Error();

    // Straddling the end: the part inside is written and counted, then failure.
    ASSERT_TRUE(os_->SetFilePointerEx(h, kSize - 4096, nullptr)) << Error();
    // Starting 4096 bytes before the end, half of the 8192 bytes fits. The caller gets false
    // together with a count of 4096, so a failed write does not mean that nothing was written.
    EXPECT_FALSE(os_->WriteFile(h, buf.p, 8192, &written));
    EXPECT_EQ(written, 4096u);
    EXPECT_EQ(os_->GetLastError(), err::kDiskFull) << Error();

    EXPECT_FALSE(os_->SetFilePointerEx(h, kSize + 4096, nullptr)) << "seek past the end";
    EXPECT_FALSE(os_->SetFilePointerEx(h, -4096, nullptr));
    EXPECT_TRUE(os_->FlushFileBuffers(h)) << Error();
    os_->CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(::stat(disk->file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kSize) << "the backing file did not grow";
}

TEST_F(LoopBackend, ReadOnlyHandleRefusesWrites) {
    auto disk = Attach();
    ASSERT_TRUE(disk->IsOurs()) << "never written: " << disk->path();
    Handle h = os_->CreateFile(disk->path(), kGenericRead, kFileShareRead | kFileShareWrite);
    ASSERT_NE(h, kInvalidHandle) << Error();
    AlignedBuffer buf(4096);
    std::memset(buf.p, 0x11, buf.size);
    std::uint32_t written = 0;
    EXPECT_FALSE(os_->WriteFile(h, buf.p, 4096, &written));
    EXPECT_EQ(os_->GetLastError(), err::kAccessDenied);
    os_->CloseHandle(h);
    // The refusal must come before any data moves, so the start of the backing file is checked to
    // be still zero.
    EXPECT_EQ(FirstMismatch(disk->file(), 0, 4096, [](std::int64_t) { return 0; }), -1);
}

TEST_F(LoopBackend, AnotherDiskAtTheProbedNodeIsRefused) {
    auto disk = Attach();
    ASSERT_TRUE(disk->IsOurs());
    const std::string path = disk->path();
    // Has to run before the disk is changed: the identity compared later is the one recorded when
    // this run took its numbering.
    const int n = DriveNumber(path);  // the run's numbering, as the chooser saw it
    ASSERT_GE(n, 0);
    Handle h = os_->CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
    ASSERT_NE(h, kInvalidHandle) << Error();
    EXPECT_TRUE(os_->VerifyDriveIdentity(h)) << Error();

    // The medium grows under an open handle: no longer the probed disk.
    ASSERT_EQ(::truncate(disk->file().c_str(), 2 * kSize), 0);
    // Growing the file does not change the loop device by itself; losetup -c makes the driver read
    // the new size. The path stays the same, so only the size tells the disk apart from the one
    // probed.
    ASSERT_EQ(Shell("losetup -c '" + path + "'").status, 0);
    EXPECT_FALSE(os_->VerifyDriveIdentity(h));
    EXPECT_EQ(os_->GetLastError(), err::kDevNotExist);
    EXPECT_TRUE(os_->CloseHandle(h));
    // The check also applies on opening, so a new open by path is refused even for reading, and no
    // handle to the changed disk is handed out.
    EXPECT_EQ(os_->CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite),
              kInvalidHandle);
    EXPECT_EQ(os_->GetLastError(), err::kDevNotExist);

    // Detached and another file of the same size attached to the same node.
    if (!disk->ReattachAnother("other.img")) GTEST_SKIP() << "the node was taken meanwhile";
    ASSERT_TRUE(disk->IsOurs()) << path << " is not backed by " << disk->file();
    EXPECT_EQ(os_->CreateFile(path, kGenericRead | kGenericWrite, 0), kInvalidHandle);
    EXPECT_EQ(os_->GetLastError(), err::kDevNotExist) << Error();
    EXPECT_EQ(os_->PhysicalDrivePath(static_cast<unsigned>(n)), path) << "the number stays a hole";
    // A new run numbers the new disk and opens it.
    os_ = MakeLinuxPlatform();
    // The new disk sits at the same node and receives the same number as before, so a number
    // identifies a disk only within one run.
    ASSERT_EQ(DriveNumber(path), n);
    h = os_->CreateFile(path, kGenericRead, kFileShareRead | kFileShareWrite);
    EXPECT_NE(h, kInvalidHandle) << Error();
    EXPECT_TRUE(os_->VerifyDriveIdentity(h)) << Error();
    os_->CloseHandle(h);
}

TEST_F(LoopBackend, ADiskAttachedLaterGetsNoNumberInThisRun) {
    auto first = Attach();
    ASSERT_TRUE(first->IsOurs());
    const int n = DriveNumber(first->path());  // the snapshot is taken here
    ASSERT_GE(n, 0);
    auto later = Attach();
    ASSERT_TRUE(later->IsOurs());
    // The later disk is attached and has a node, yet it is missing from the numbering taken before
    // it came.
    EXPECT_EQ(DriveNumber(later->path()), -1);
    EXPECT_EQ(DriveNumber(first->path()), n) << "numbers do not move";
    // Its device-number query answers from the same numbering: none.
    Handle h = os_->CreateFile(later->path(), 0, kFileShareRead | kFileShareWrite);
    // Having no number does not prevent opening. This differs from a numbered node whose disk has
    // changed, where the open itself is refused.
    ASSERT_NE(h, kInvalidHandle) << Error();
    win::STORAGE_DEVICE_NUMBER num{};
    EXPECT_FALSE(Ioctl(h, ioctl::kStorageGetDeviceNumber, nullptr, 0, &num, sizeof num));
    EXPECT_EQ(os_->GetLastError(), err::kInvalidFunction);
    os_->CloseHandle(h);
    h = os_->CreateFile(first->path(), 0, kFileShareRead | kFileShareWrite);
    ASSERT_NE(h, kInvalidHandle) << Error();
    ASSERT_TRUE(Ioctl(h, ioctl::kStorageGetDeviceNumber, nullptr, 0, &num, sizeof num)) << Error();
    EXPECT_EQ(num.DeviceNumber, static_cast<std::uint32_t>(n));
    os_->CloseHandle(h);
}

// A loop device takes no ATA commands: every IDENTIFY and SMART request fails
// cleanly and the reports say the data is not available.
TEST_F(LoopBackend, AtaRequestsFailAndTheReportsSaySo) {
    auto disk = Attach();
    ASSERT_TRUE(disk->IsOurs());
    Handle h = os_->CreateFile(disk->path(), kGenericRead | kGenericWrite, 0);
    ASSERT_NE(h, kInvalidHandle) << Error();
    IdentifyBlock id{};
    EXPECT_FALSE(ReadIdentifyBlock(*os_, h, 0, id));
    SmartBlock smart{};
    EXPECT_FALSE(SmartReadData(*os_, h, 0, smart));
    EXPECT_FALSE(SmartEnable(*os_, h, 0));
    // This is the code left by SmartEnable, the last of the three requests.
    EXPECT_EQ(os_->GetLastError(), err::kInvalidFunction) << Error();

    // The table is filled by hand at index 1 instead of by a scan, and both reports are then asked
    // for that same index. LBA counts 512-byte sectors, so 64 MiB gives 131072.
    DeviceTableT table;
    table[1].DevicePath = disk->path();
    table[1].IdentifyData.Model = "LOOP";
    table[1].IdentifyData.LBA = kSize / 512;
    table[1].IdentifyData.BusType = bus::kFileBackedVirtual;
    std::vector<std::string> details, report;
    WriteDeviceDetails(*os_, h, table, 1, [&](const std::string& l) { details.push_back(l); });
    WriteSmartReport(*os_, h, table, 1, [&](const std::string& l) { report.push_back(l); });
    // After the refusal, what the system itself knows of the drive.
    ASSERT_GT(details.size(), 6u);
    EXPECT_EQ(details[5], "Детали недоступны для этого устройства.");
    const auto mentions = [&](const std::string& text) {
        return std::any_of(details.begin() + 6, details.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(mentions(disk->path()));
    EXPECT_TRUE(mentions(disk->file()));
    // Exactly six lines: unlike the details report, the SMART report ends with its refusal.
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[5], "SMART не поддерживается этим устройством.");
    // The same on the ATA bus: the second IDENTIFY fails too.
    table[1].IdentifyData.BusType = bus::kAta;
    // The callback appends, so the lines of the first report have to go before the indexes mean
    // anything for the second. With the bus set to ATA the same failure gives a different text at
    // index 5.
    details.clear();
    WriteDeviceDetails(*os_, h, table, 1, [&](const std::string& l) { details.push_back(l); });
    ASSERT_GE(details.size(), 7u);
    EXPECT_EQ(details[5], "Детали недоступны: Внутренняя ошибка.");
    os_->CloseHandle(h);
}

}  // namespace
}  // namespace ox::loop_backend
