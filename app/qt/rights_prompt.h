// What the desktop program does when started without the rights to open
// drives: it says so and offers to start again through the administrator
// launcher, instead of showing an empty chooser.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/platform.h"

class QAbstractButton;
class QMessageBox;

namespace ox::gui {

inline constexpr const char* kNoRightsCaption = "Нет прав администратора";

// Starts a program that outlives this one; false when it could not start.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
bool StartDetached(const QString& program, const QStringList& arguments);

struct Command {
    QString program;
    QStringList arguments;
};

// The launcher's command line that starts `programPath` again as root.
// The installed program has its own administrator action, which passes the
// display on; any other copy goes through env with this session's display,
// which the launcher would otherwise drop.
Command RestartCommand(const QString& pkexec, const QString& programPath,
                       const QStringList& arguments, const QString& installedProgram,
                       const QString& display, const QString& xauthority);

// Builds the message box without showing it; `canRestart` adds the restart
// button. Returns the restart button, or nullptr.
QAbstractButton* SetUpNoRightsBox(QMessageBox& box, bool canRestart);

// Shows the message modally. Returns true when the user chose the restart
// and it was started; the program ends either way.
bool TellNoRights(const QString& programPath, const QStringList& arguments, const QString& pkexec,
                  const DetachedStarter& start = StartDetached);

// The start-up check of the desktop program, before any window: when this
// run lacks the rights to open drives, tells the user and gives the exit
// status; nothing when the program goes on.
std::optional<int> CheckDiskRights(Platform& os, bool elevated, const QStringList& arguments,
                                   const QString& pkexec,
                                   const DetachedStarter& start = StartDetached);

}  // namespace ox::gui
