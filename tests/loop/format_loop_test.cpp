// oxwell-cli format on real loop drives the test creates and removes itself:
// a partitioned drive with ext4 mounted, a busy mount, a quick run, a drive of
// 4096-byte sectors; a neighbouring loop drive must stay bit-identical. Only
// devices losetup returned for our own files are ever written, and only after
// the kernel confirms they are backed by those files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/sysfs.h"

namespace ox::loop_format {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSize = 48ll << 20;
constexpr std::uint8_t kOld = 0xAA;

struct CmdResult {
    int status = -1;
    std::string out;
};

CmdResult Shell(const std::string& cmd) {
    CmdResult r;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

bool WaitForNode(const std::string& path) {
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool IsMounted(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + dir + " ") != std::string::npos) return true;
    return false;
}

std::string MountOptionsOf(const std::string& dir) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string a, b, c, d, point, opts;
        f >> a >> b >> c >> d >> point >> opts;
        if (point == dir) return opts;
    }
    return {};
}

// A file full of kOld in a private folder, attached as a loop device;
// unmounted, detached and deleted again whatever the test did.
class LoopDisk {
public:
    // sparse: only the last MiB holds kOld, the rest reads as zeros.
    explicit LoopDisk(unsigned sectorSize = 512, std::int64_t size = kSize, bool sparse = false)
        : size_(size) {
        char tmpl[] = "/tmp/oxwell-fmt-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        file_ = dir_ + "/disk.img";
        {
            std::ofstream f(file_, std::ios::binary);
            std::vector<char> chunk(1 << 20, static_cast<char>(kOld));
            if (sparse) f.seekp(size - static_cast<std::int64_t>(chunk.size()));
            for (std::int64_t done = sparse ? size - 1048576 : 0; done < size; done += chunk.size())
                f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!f) return;
        }
        std::string cmd = "losetup --find --show";
        if (sectorSize != 512) cmd += " --sector-size " + std::to_string(sectorSize);
        CmdResult r = Shell(cmd + " '" + file_ + "'");
        while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
        if (r.status == 0 && r.out.rfind("/dev/loop", 0) == 0)
            path_ = r.out;
        else
            error_ = r.out;
    }
    ~LoopDisk() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            if (IsMounted(*it)) ::umount2(it->c_str(), 0);
        if (!path_.empty()) {
            Shell("partx -d '" + path_ + "'");
            Shell("losetup -d '" + path_ + "'");
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    const std::string& path() const { return path_; }
    const std::string& file() const { return file_; }
    const std::string& dir() const { return dir_; }
    const std::string& error() const { return error_; }
    std::string MountDir(const std::string& name) {
        std::string d = dir_ + "/" + name;
        fs::create_directories(d);
        return d;
    }
    void Mounted(const std::string& d) { mounts_.push_back(d); }
    bool IsOurs() const {
        auto backing =
            linuxio::ReadAttr("/sys/block/" + linuxio::BaseName(path_) + "/loop/backing_file");
        return backing && *backing == file_;
    }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(fs::file_size(file_)));
        std::ifstream f(file_, std::ios::binary);
        f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }
    std::int64_t size() const { return size_; }

private:
    std::int64_t size_;
    std::string dir_, file_, path_, error_;
    std::vector<std::string> mounts_;
};

// First offset in [from, to) whose byte is not `value`, or -1.
std::int64_t FirstNot(const std::vector<std::uint8_t>& b, std::uint8_t value, std::int64_t from,
                      std::int64_t to) {
    auto end = b.begin() + to;
    auto it = std::find_if(b.begin() + from, end, [value](std::uint8_t x) { return x != value; });
    return it == end ? -1 : it - b.begin();
}

void WriteMbr(const std::string& file) {
    std::uint8_t mbr[512] = {};
    auto entry = [&mbr](int i, std::uint32_t start, std::uint32_t count) {
        std::uint8_t* e = mbr + 446 + 16 * i;
        e[4] = 0x83;
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
    };
    entry(0, 2048, 32768);   // 1 MiB .. 17 MiB
    entry(1, 34816, 32768);  // 17 MiB .. 33 MiB
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, mbr, sizeof mbr, 0), 512);
    ::fsync(fd);
    ::close(fd);
}

class LoopFormat : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
        if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop device support";
        for (const char* tool : {"losetup --version", "partx --version", "mkfs.ext4 -V"})
            if (Shell(tool).status != 0) GTEST_SKIP() << tool << " failed";
        char tmpl[] = "/tmp/oxwell-fmt-data-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        data_ = tmpl;
        neighbour_ = Attach();
    }
    void TearDown() override {
        if (neighbour_ && !neighbour_->path().empty()) {
            // The drive beside the one erased is untouched.
            EXPECT_EQ(FirstNot(neighbour_->Bytes(), kOld, 0, kSize), -1) << "neighbour changed";
        }
        neighbour_.reset();
        std::error_code ec;
        if (!data_.empty()) fs::remove_all(data_, ec);
    }
    std::unique_ptr<LoopDisk> Attach(unsigned sectorSize = 512, std::int64_t size = kSize,
                                     bool sparse = false) {
        auto d = std::make_unique<LoopDisk>(sectorSize, size, sparse);
        EXPECT_FALSE(d->path().empty()) << "losetup failed: " << d->error();
        return d;
    }
    // A partitioned drive; partition 1 (and 2 when asked) carry ext4, mounted.
    std::unique_ptr<LoopDisk> Partitioned(std::vector<std::string>& mountDirs, int mounted,
                                          const char* options = nullptr) {
        auto d = Attach();
        if (d->path().empty()) return d;
        WriteMbr(d->file());
        // This kernel does not scan loop partition tables: add them with BLKPG.
        Shell("partx -a '" + d->path() + "'");
        for (int p = 1; p <= mounted; ++p) {
            const std::string part = d->path() + "p" + std::to_string(p);
            EXPECT_TRUE(WaitForNode(part)) << part;
            EXPECT_EQ(Shell("mkfs.ext4 -q -F '" + part + "'").status, 0);
            const std::string dir = d->MountDir("mnt" + std::to_string(p));
            std::string cmd = "mount -t ext4 ";
            if (options) cmd += std::string("-o ") + options + " ";
            EXPECT_EQ(Shell(cmd + "'" + part + "' '" + dir + "'").status, 0);
            d->Mounted(dir);
            mountDirs.push_back(dir);
        }
        return d;
    }
    // oxwell-cli format over our own drive, asserted to be ours first.
    CmdResult Format(const LoopDisk& d, const std::string& flags) {
        if (!d.IsOurs()) {
            ADD_FAILURE() << d.path() << " is not backed by " << d.file();
            return {};
        }
        return Shell("XDG_DATA_HOME='" + data_ + "' " OXWELL_CLI_PATH " --accept-terms format '" +
                     d.path() + "' --yes " + flags + " </dev/null 2>&1");
    }

    std::string data_;
    std::unique_ptr<LoopDisk> neighbour_;
};

TEST_F(LoopFormat, FullRunUnmountsTheVolumeAndZeroesEveryByte) {
    std::vector<std::string> dirs;
    auto d = Partitioned(dirs, 1);
    ASSERT_EQ(dirs.size(), 1u);
    ASSERT_TRUE(IsMounted(dirs[0]));
    CmdResult r = Format(*d, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Низкоуровневое форматирование завершено.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Не забудьте создать новые разделы."), std::string::npos);
    EXPECT_FALSE(IsMounted(dirs[0])) << "a run took place: the volume stays unmounted";
    EXPECT_EQ(FirstNot(d->Bytes(), 0, 0, kSize), -1);
}

TEST_F(LoopFormat, BusyMountRefusesAndChangesNothing) {
    std::vector<std::string> dirs;
    auto d = Partitioned(dirs, 1);
    ASSERT_EQ(dirs.size(), 1u);
    const std::vector<std::uint8_t> before = d->Bytes();
    int busy = ::open((dirs[0] + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    CmdResult r = Format(*d, "");
    ::close(busy);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Невозможно заблокировать устройство. Убедитесь, что у вас нет открытых "
                         "файлов на этом устройстве и повторите попытку. "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(IsMounted(dirs[0]));
    EXPECT_TRUE(d->Bytes() == before) << "the drive changed";
}

TEST_F(LoopFormat, LockFailureMountsAgainWhatItTookDownWithItsOptions) {
    std::vector<std::string> dirs;
    auto d = Partitioned(dirs, 2, "nosuid,nodev,noatime");
    ASSERT_EQ(dirs.size(), 2u);
    const std::string options = MountOptionsOf(dirs[0]);
    int busy = ::open((dirs[1] + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    CmdResult r = Format(*d, "");
    ::close(busy);
    EXPECT_EQ(r.status, 2) << r.out;
    // Partition 1 was unmounted before partition 2 refused; no run took place.
    EXPECT_TRUE(IsMounted(dirs[0]));
    EXPECT_EQ(MountOptionsOf(dirs[0]), options);
    EXPECT_TRUE(IsMounted(dirs[1]));
}

TEST_F(LoopFormat, QuickRunZeroesExactlyTheTwoRanges) {
    auto d = Attach();
    ASSERT_FALSE(d->path().empty());
    CmdResult r = Format(*d, "--quick");
    EXPECT_EQ(r.status, 0) << r.out;
    const auto b = d->Bytes();
    ASSERT_EQ(static_cast<std::int64_t>(b.size()), kSize);
    EXPECT_EQ(FirstNot(b, 0, 0, 10240000), -1);
    EXPECT_EQ(FirstNot(b, kOld, 10240000, kSize - 1048576), -1);
    EXPECT_EQ(FirstNot(b, 0, kSize - 1048576, kSize), -1);
}

TEST_F(LoopFormat, FourKSectorDriveIsZeroedWhole) {
    // 65,536 sectors: just above the chooser's lower limit.
    auto d = Attach(4096, 256ll << 20);
    ASSERT_FALSE(d->path().empty());
    CmdResult r = Format(*d, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Емкость устройства: 65,536 секторов"), std::string::npos) << r.out;
    const auto b = d->Bytes();
    ASSERT_EQ(static_cast<std::int64_t>(b.size()), d->size());
    EXPECT_EQ(FirstNot(b, 0, 0, d->size()), -1);
}

TEST_F(LoopFormat, WithoutYesAndWithoutATerminalNothingHappens) {
    auto d = Attach();
    ASSERT_FALSE(d->path().empty());
    ASSERT_TRUE(d->IsOurs());
    CmdResult r =
        Shell("XDG_DATA_HOME='" + data_ + "' " OXWELL_CLI_PATH " --accept-terms format '" +
              d->path() + "' </dev/null 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("Блокировка устройства"), std::string::npos) << r.out;
    EXPECT_EQ(FirstNot(d->Bytes(), kOld, 0, kSize), -1);
}

TEST_F(LoopFormat, InterruptIsTheStopButton) {
    // Large enough that the run is still writing when the signal comes.
    auto d = Attach(512, 2ll << 30, true);
    ASSERT_FALSE(d->path().empty());
    ASSERT_TRUE(d->IsOurs());
    const std::string log = d->dir() + "/run.log";
    CmdResult r =
        Shell("XDG_DATA_HOME='" + data_ + "' " OXWELL_CLI_PATH " --accept-terms format '" +
              d->path() + "' --yes </dev/null >'" + log +
              "' 2>&1 & pid=$!; n=0; while ! grep -q 'Форматирование' '" + log +
              "' && [ $n -lt 200 ]; do sleep 0.01; n=$((n + 1)); done; kill -INT $pid; "
              "wait $pid; echo \"rc=$?\"; cat '" +
              log + "'");
    EXPECT_NE(r.out.find("rc=3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Операция отменена по смещению "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Не забудьте создать новые разделы."), std::string::npos) << r.out;
    // Stopped early: the end of the drive was never reached.
    std::ifstream f(d->file(), std::ios::binary);
    f.seekg(d->size() - 1);
    EXPECT_EQ(f.get(), kOld);
}

}  // namespace
}  // namespace ox::loop_format
