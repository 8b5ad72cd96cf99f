#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace lumatra_swir::gui {

// The panel between the main window's two buttons: the model name before
// any scan, the cameras found, the manual entry when none was found, and the
// download results. It also raises the message boxes that follow a scan.
class MutableSerialWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MutableSerialWidget(QWidget *parent = nullptr);

    QStackedLayout *main_layout = nullptr;
    // Page name -> page, in the order the pages were added to the stack:
    // idle, automatic, manual, downloads.
    QList<std::pair<QString, QWidget *>> widgets;
    QLabel *found_cameras = nullptr;
    QLineEdit *user_input = nullptr;
    QVBoxLayout *downloads_layout = nullptr;

    // Name of the first page, in table order, that is visible.
    std::optional<QString> active_widget() const;

    // The typed serial number; none for an empty field or a text that is not
    // a whole number.
    std::optional<quint64> getUserInputSerial() const;

public Q_SLOTS:
    void showScanResults();
    void showDownloadResults(const lumatra_swir::core::DownloadResults &paths);
    void showDownloadFails(const QList<quint64> &fails);
    // Why `serial` failed, for its row: shown by the next showDownloadFails()
    // that names it, as a second line.
    void noteDownloadFailure(quint64 serial, const QString &reason);

private:
    QWidget *page(const QString &name) const;
    void showPage(const QString &name);
    void addResultRow(const QString &text, const QString &styleSheet);

    // Reasons noted for serials whose failed row is still to come.
    QHash<quint64, QString> failureReasons;
};

} // namespace lumatra_swir::gui
