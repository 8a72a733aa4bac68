#include "app/agreement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "report/brand.h"

namespace ox {

std::string AgreementMarkerPath(Platform& os) {
    std::string folder = os.LocalAppDataFolder();
    if (folder.empty()) return {};
    return folder + os.PathDelimiter() + "varnok." + brand::kVersion + ".agreement";
}

std::string ReadFileText(const std::string& path, std::size_t limit) {
    if (path.empty()) return {};
    // The marker sits in a folder its user controls: no link, no FIFO, no device.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::vector<char> buf(limit);
        std::size_t got = 0;
        while (got < limit) {
            ssize_t n = ::read(fd, buf.data() + got, limit - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.assign(buf.data(), got);
    }
    ::close(fd);
    return text;
}

void WriteFileText(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    // O_NONBLOCK: a FIFO planted at the name fails the open instead of waiting.
    int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}

bool MakeDataFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 1;
    while (dir >= 0 && at < folder.size()) {
        std::size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        // Folders that exist are the user's layout and may be links; a folder
        // made here is opened without following one planted in its place.
        int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            bool made = ::mkdirat(dir, name.c_str(), 0700) == 0;
            if (made || errno == EEXIST)
                next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder made by root in a user's home stays the user's.
            struct stat parent {
            }, mine{};
            if (made && next >= 0 && ::fstat(dir, &parent) == 0 && ::fstat(next, &mine) == 0 &&
                (mine.st_uid != parent.st_uid || mine.st_gid != parent.st_gid))
                (void)::fchown(next, parent.st_uid, parent.st_gid);
        }
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return false;
    ::close(dir);
    return true;
}

bool AgreementAccepted(Platform& os) { return ReadFileText(AgreementMarkerPath(os)) == "1"; }

void AcceptAgreement(Context& ctx) {
    // A fresh system has no data folder yet (root's ~/.local/share): make it.
    if (MakeDataFolder(ctx.os.LocalAppDataFolder()))
        WriteFileText(AgreementMarkerPath(ctx.os), "1");
    ctx.st.AgreementAccepted = true;
}

const std::string& AgreementText() {
    static const std::string text =
        "УСЛОВИЯ ИСПОЛЬЗОВАНИЯ\n"
        "\n"
        "Эта программа необратимо стирает данные: низкоуровневое форматирование "
        "записывает нули на всё выбранное устройство (или на его начало в режиме "
        "быстрой очистки). Восстановить стёртые данные после этого невозможно.\n"
        "\n"
        "1. Перед форматированием убедитесь, что выбрано нужное устройство и что все "
        "нужные данные с него сохранены в другом месте.\n"
        "2. Программа поставляется «как есть», без каких-либо гарантий. Авторы не несут "
        "ответственности за потерю данных, повреждение оборудования или иной ущерб, "
        "возникший в результате её использования.\n"
        "3. Программа показывает сведения, которые сообщает само устройство (IDENTIFY, "
        "S.M.A.R.T.); их точность зависит от устройства.\n"
        "4. Используйте программу только на устройствах, которыми вы вправе распоряжаться.\n"
        "\n"
        "Нажимая «Согласиться», вы подтверждаете, что прочитали и принимаете эти условия.\n";
    return text;
}

}  // namespace ox
