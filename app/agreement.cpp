#include "app/agreement.h"

#include "report/brand.h"

namespace ox {

std::string AgreementMarkerPath(Platform& os) {
    std::string folder = os.LocalAppDataFolder();
    if (folder.empty()) return {};
    return folder + os.PathDelimiter() + "varnok." + brand::kVersion + ".agreement";
}

bool AgreementAccepted(Platform& os) {
    // A few bytes tell "1" from anything else; more is never read.
    return os.ReadSmallFile(AgreementMarkerPath(os), 16) == "1";
}

void AcceptAgreement(Context& ctx) {
    // A fresh system has no data folder yet (root's ~/.local/share): make it.
    if (ctx.os.MakePrivateFolder(ctx.os.LocalAppDataFolder()))
        (void)ctx.os.WriteSmallFile(AgreementMarkerPath(ctx.os), "1");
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
