#include "app/agreement.h"

#include <fstream>
#include <iterator>

#include "report/brand.h"

namespace ox {

std::string AgreementMarkerPath(Platform& os) {
    std::string folder = os.LocalAppDataFolder();
    if (folder.empty()) return {};
    return folder + os.PathDelimiter() + "varnok." + brand::kVersion + ".agreement";
}

std::string ReadFileText(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    out.flush();
}

bool AgreementAccepted(Platform& os) { return ReadFileText(AgreementMarkerPath(os)) == "1"; }

void AcceptAgreement(Context& ctx) {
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
