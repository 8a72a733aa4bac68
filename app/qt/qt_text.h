// Conversions between the core's UTF-8 strings and Qt's strings.
#pragma once

#include <QString>
#include <string>

namespace ox::gui {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

}  // namespace ox::gui
