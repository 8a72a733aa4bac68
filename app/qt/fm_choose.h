// The drive chooser: one row per drive found, Continue records the choice.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <vector>

#include "app/context.h"

class QLabel;
class QPushButton;
class QStatusBar;

namespace ox::gui {

class LinkLabel;

// The list's columns: the device path, then the six cells of a chooser row;
// the widths of all but the last, which takes the rest.
inline constexpr int kChooserColumns = 7;
inline constexpr int kChooserColumnWidths[kChooserColumns - 1] = {96, 80, 128, 88, 136, 90};

// The list view: reports clicks (on a row or not), double-clicks and Escape.
class DriveListView : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

signals:
    void listClicked();
    void listDoubleClicked();
    void escapePressed();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

class TFmChoose : public QDialog {
    Q_OBJECT
public:
    explicit TFmChoose(Context& ctx);

    void SetRows(const std::vector<ChooserRow>& rows);
    // Closes without a choice and without asking to quit (the quit is
    // already under way).
    void CloseForQuit();

    QLabel* lbProgramName;
    LinkLabel* Label1;
    DriveListView* DriveList;
    LinkLabel* lbDiskManagement;
    QLabel* Label2;
    QLabel* lbCopyright;
    QPushButton* btContinue;
    QStatusBar* StatusBar;
    QLabel* StatusText;

public slots:
    void btContinueClick();
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void FormShow();
    void DriveListClick();
    void DriveListDblClick();
    void DriveListEscape();
    void lbDiskManagementClick();
    void FormClose();

    Context& ctx_;
    bool closingForQuit_ = false;
};

// Disk utilities looked for on PATH, in order of preference.
QStringList DiskUtilityCandidates();

}  // namespace ox::gui
