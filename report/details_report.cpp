#include "report/details_report.h"

#include "device/identify.h"
#include "report/brand.h"
#include "report/text_format.h"

namespace ox {

namespace {

// Drives report sector counts up to 2^63 - 1; the capacity in bytes may then
// pass 64 bits and is written exactly from a wider product.
std::string CapacityBytes(std::int64_t sectors) {
    std::int64_t bytes = 0;
    if (!__builtin_mul_overflow(sectors, std::int64_t{512}, &bytes)) return GroupThousands(bytes);
    // Decimal long multiplication of the count's digits by 512.
    std::string digits = std::to_string(sectors);
    unsigned carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        unsigned v = static_cast<unsigned>(*it - '0') * 512u + carry;
        *it = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

const char* Supported(bool yes) { return yes ? " поддерживается" : " не поддерживается"; }

}  // namespace

std::string ReportDateLine(Platform& os) {
    LocalTime t = os.Now();
    return "Текущая дата и время: " + os.FormatShortDate(t) + " " + os.FormatLongTime(t);
}

void WriteDetailsBody(const T_IDE_PASSPORT& p, std::string_view sep, const LineSink& out) {
    out("Модель: " + p.name);
    out("Ревизия прошивки: " + p.fw);
    out("Серийный номер: " + p.sn);
    if (p.buffersize != 0) out("Размер буфера: " + SizeToText(p.buffersize, sep));
    out(" ");

    out("ФИЗИЧЕСКИЕ ПАРАМЕТРЫ:");
    out(std::string("Режим LBA") + Supported(p.lba28support));
    out(std::string("Режим LBA-48") + Supported(p.lba48support));
    out("Секторы, доступные с командами LBA: " + GroupThousands(p.lba28sectors));
    out("Секторы, доступные с командами LBA-48: " + GroupThousands(p.lba48sectors));
    out("Полная емкость устройства: " + CapacityBytes(p.lbasectors) + " байт");
    out(" ");

    out("БЕЗОПАСНОСТЬ:");
    out(p.securitysupport ? "Средства защиты поддерживаются" : "Средства защиты не поддерживаются");
    if (p.locked) {
        out("Диск в данное время ЗАБЛОКИРОВАН");
        if (p.lockedmax) {
            out("Уровень безопасности: Максимум");
            out("Устройству нужен пароль ПОЛЬЗОВАТЕЛЯ для разблокировки.");
            out("Если пароль ПОЛЬЗОВАТЕЛЯ неизвестен, устройство могло бы быть стерто паролем "
                "МАСТЕРА.");
        } else {
            out("Уровень безопасности: Высокий");
            out("Устройству нужен пароль ПОЛЬЗОВАТЕЛЯ или МАСТЕРА для разблокировки.");
        }
    } else {
        out("Устройство в данное время не заблокировано");
    }
    out(" ");

    out("ХАРАКТЕРИСТИКИ:");
    out(std::string("SMART") + Supported(p.smartsupport));
    out(std::string("HPA (защищенная узлом область)") + Supported(p.hpasupport));
    out(std::string("AAM (автоматическое акустическое управление)") + Supported(p.aamsupport));
    out(std::string("Набор потоковых характеристик") + Supported(p.StreamingSupported));
    out(" ");

    out("ОРГАНИЗАЦИЯ ОЧЕРЕДЕЙ:");
    if (p.QueueDepth > 0) {
        out("Организация очередей команд поддерживается устройством");
        // The IDENTIFY word holds the maximum depth less one.
        out("Максимальная глубина очереди: " + std::to_string(p.QueueDepth + 1));
    } else {
        out("Организация очередей команд не поддерживается устройством");
    }
}

void WriteDeviceDetails(Platform& os, Handle h, const DeviceTableT& table, std::int64_t slot,
                        const LineSink& out) {
    const TDeviceTable& e = table[slot];
    const std::string sep = os.DecimalSeparator();
    out(" ");
    out(ReportDateLine(os));
    out(ProgramBanner());
    out("Детали устройства для " + DriveTitle(table, slot, sep));
    out(" ");

    IdentifyBlock block{};
    const std::uint8_t drive = e.IdentifyData.IsIDESlave;
    if (!ReadIdentifyBlock(os, h, drive, block)) {
        if (e.IdentifyData.BusType != bus::kAta) {
            out("Детали недоступны для этого устройства.");
            return;
        }
        if (!ReadIdentifyBlock(os, h, drive, block)) {
            out("Детали недоступны: Внутренняя ошибка.");
            out(std::string("Отправьте эту проблему на ") + brand::kForum);
            return;
        }
    }
    T_IDE_PASSPORT p;
    DecodeIdentify(block, p);
    WriteDetailsBody(p, sep, out);
}

}  // namespace ox
