// Opening the maker's web site in the desktop's browser, and telling the
// user, in a message box, when no browser could be started.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace ox::gui {

inline constexpr const char* kWebLinkFailedCaption = "Не удалось открыть ссылку";

// Starts `opener` with the address; when it cannot start or ends with a
// failure, a message box over `parent` says why. Does not wait.
void OpenWebLink(QWidget* parent, const QUrl& url,
                 const QString& opener = QStringLiteral("xdg-open"));
// The maker's web site.
void OpenWebSite(QWidget* parent);

// The reason shown for an opener's exit status (xdg-open's own codes).
QString OpenerFailure(int exitCode);

}  // namespace ox::gui
