// The agreement gate: the window's texts and buttons, refusal and
// acceptance, and the marker file behind them.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/agreement.h"
#include "gui_support.h"

using ox::gui::TfmLicenseAgreement;

namespace {

QString MarkerPath(ox::test::ProgramOverFake& f) {
    return QString::fromStdString(ox::AgreementMarkerPath(f.os));
}

}  // namespace

class AgreementTest : public QObject {
    Q_OBJECT
private slots:
    void windowTextsAndButtons();
    void refusal_data();
    void refusal();
    void agreeWritesTheMarkerAndGoesOn();
    void acceptedMarkerSkipsTheWindow();
};

void AgreementTest::windowTextsAndButtons() {
    ox::test::ProgramOverFake f(false);
    ox::gui::Program& p = *f.program;
    p.main = std::make_unique<ox::gui::TFmMain>(p.ctx, "");
    TfmLicenseAgreement w(p.ctx);
    QCOMPARE(w.windowTitle(), QStringLiteral("Лицензионное соглашение"));
    QCOMPARE(w.size(), QSize(612, 383));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.Memo1->objectName(), QStringLiteral("Memo1"));
    QVERIFY(w.Memo1->isReadOnly());
    QCOMPARE(w.Memo1->toPlainText(), QString::fromStdString(ox::AgreementText()));
    QCOMPARE(w.Button1->text(), QStringLiteral("Согласиться"));
    QCOMPARE(w.Button2->text(), QStringLiteral("Не согласиться"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Memo1->geometry(), QRect(8, 8, 595, 313));
    // Right edges and heights as designed; wider to the left only if the
    // face needs it.
    QCOMPARE(w.Button1->geometry().right(), 377 + 90 - 1);
    QCOMPARE(w.Button2->geometry().right(), 497 + 90 - 1);
    for (QPushButton* b : {w.Button1, w.Button2}) {
        QCOMPARE(b->y(), 336);
        QCOMPARE(b->height(), 25);
        QCOMPARE(b->width(), std::max(90, b->sizeHint().width()));
    }
    w.hide();
}

void AgreementTest::refusal_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Disagree") << "button";
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void AgreementTest::refusal() {
    QFETCH(QString, how);
    ox::test::ProgramOverFake f(false);
    bool firstWindow = false;
    auto acted = ox::test::WhenModalOf<TfmLicenseAgreement>([&](TfmLicenseAgreement* w) {
        // Nothing else of the program is visible while the terms are asked.
        firstWindow = !f.program->main->isVisible() && !f.program->chooser->isVisible();
        if (how == "button")
            w->Button2->click();
        else if (how == "close")
            w->close();
        else
            QTest::keyClick(w, Qt::Key_Escape);
    });
    QVERIFY(!f.program->Create());
    QVERIFY(*acted);
    QVERIFY(firstWindow);
    QVERIFY(f.program->ui.QuitRequested());
    QVERIFY(!f.program->st.AgreementAccepted);
    QVERIFY(!f.program->agreement->isVisible());
    QVERIFY(!QFile::exists(MarkerPath(f)));
    QVERIFY(!f.program->debug);  // creation stopped at the gate
}

void AgreementTest::agreeWritesTheMarkerAndGoesOn() {
    ox::test::ProgramOverFake f(false);
    auto acted = ox::test::WhenModalOf<TfmLicenseAgreement>(
        [](TfmLicenseAgreement* w) { w->Button1->click(); });
    QVERIFY(f.program->Create());
    QVERIFY(*acted);
    QVERIFY(f.program->st.AgreementAccepted);
    QVERIFY(!f.program->ui.QuitRequested());
    QVERIFY(!f.program->agreement->isVisible());
    QVERIFY(f.program->debug);
    QFile marker(MarkerPath(f));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray("1"));
    QVERIFY(MarkerPath(f).endsWith("/varnok.4.25.agreement"));
}

void AgreementTest::acceptedMarkerSkipsTheWindow() {
    ox::test::ProgramOverFake f(true);
    auto shown = ox::test::WhenModalOf<TfmLicenseAgreement>(
        [](TfmLicenseAgreement* w) { w->Button2->click(); });
    QVERIFY(f.program->Create());
    QVERIFY(!*shown);
    QVERIFY(!f.program->ui.QuitRequested());
    QVERIFY(!f.program->agreement->isVisible());
}

QTEST_MAIN(AgreementTest)
#include "test_agreement.moc"
