// Shared pieces of the window tests: a program over the fake platform with a
// private application-data folder, and a way to act inside modal loops.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/agreement.h"
#include "app/qt/program.h"
#include "fakes/fake_platform.h"

namespace ox::test {

// Runs `act` once on the first active modal window that `accept` takes,
// from inside whatever (nested) event loop is running then; gives up after
// a few seconds. The returned flag tells whether it ran.
inline std::shared_ptr<bool> WhenModal(std::function<bool(QWidget*)> accept,
                                       std::function<void(QWidget*)> act) {
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, accept, act, done, clock] {
        if (clock->elapsed() > 5000) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || !accept(w)) return;
        timer->stop();
        timer->deleteLater();
        *done = true;
        act(w);
    });
    timer->start();
    return done;
}

template <class T>
std::shared_ptr<bool> WhenModalOf(std::function<void(T*)> act) {
    return WhenModal([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                     [act](QWidget* w) { act(qobject_cast<T*>(w)); });
}

// A program whose platform is scripted and whose terms are accepted unless
// asked otherwise. Windows are created; nothing is shown.
struct ProgramOverFake {
    explicit ProgramOverFake(bool acceptedBefore = true, std::string firstArgument = "") {
        os.appDataFolder = dir.path().toStdString();
        if (acceptedBefore) os.WriteSmallFile(ox::AgreementMarkerPath(os), "1");
        program = std::make_unique<ox::gui::Program>(os, firstArgument);
        program->ui.exitProgram = [this](int code) { exitCode = code; };
        program->ui.endEventLoops = [this] { ++loopEnds; };
    }
    QTemporaryDir dir;
    ox::fake::FakePlatform os;
    std::unique_ptr<ox::gui::Program> program;
    int exitCode = -1;
    int loopEnds = 0;
};

}  // namespace ox::test
