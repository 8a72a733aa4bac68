#include "app/qt/web_link.h"

#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QWidget>

#include "report/brand.h"

namespace ox::gui {

namespace {

void TellFailure(QWidget* parent, const QUrl& url, const QString& reason) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QString::fromUtf8(kWebLinkFailedCaption),
        QStringLiteral("Не удалось открыть адрес %1 в браузере: %2.").arg(url.toString(), reason),
        QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("WebLinkFailedBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace

QString OpenerFailure(int exitCode) {
    switch (exitCode) {
        case 3: return QStringLiteral("не найден браузер или программа, открывающая ссылки");
        case 4: return QStringLiteral("браузер не запустился");
        default:
            return QStringLiteral("программа открытия ссылок завершилась с кодом %1").arg(exitCode);
    }
}

void OpenWebLink(QWidget* parent, const QUrl& url, const QString& opener) {
    auto* p = new QProcess(parent);
    p->setProgram(opener);
    p->setArguments({url.toString()});
    p->setStandardInputFile(QProcess::nullDevice());
    QPointer<QWidget> owner(parent);
    QObject::connect(
        p, &QProcess::errorOccurred, p, [p, owner, url, opener](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;
            TellFailure(
                owner, url,
                QStringLiteral("программа %1 не запускается (%2)").arg(opener, p->errorString()));
            p->deleteLater();
        });
    QObject::connect(p, &QProcess::finished, p,
                     [p, owner, url](int code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             TellFailure(owner, url, QStringLiteral("браузер аварийно завершился"));
                         else if (code != 0)
                             TellFailure(owner, url, OpenerFailure(code));
                         p->deleteLater();
                     });
    p->start();
}

void OpenWebSite(QWidget* parent) {
    OpenWebLink(parent, QUrl(QStringLiteral("https://") + QString::fromUtf8(brand::kWebSite)));
}

}  // namespace ox::gui
