/*
 * Builds a stack of four pages and switches between them as scans and downloads end.
 * showScanResults() reads the shared scan results, raises the boxes they call for, and ends on the
 * manual page when no camera was found or on the automatic page otherwise. For downloads,
 * noteDownloadFailure() stores reasons first, showDownloadResults() then adds the successes and
 * turns to the downloads page, and showDownloadFails() adds the failed rows, using up the stored
 * reasons.
 */
#include "lumatra_swir/gui/mutableserialwidget.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/formats/serialnumber.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/scanresults.h"
#include "lumatra_swir/gui/serialvalidator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace lumatra_swir::gui {

namespace {

// These names are the keys of the page table: page() looks them up and active_widget() returns
// them.
const QString idlePage = QStringLiteral("idle");
const QString automaticPage = QStringLiteral("automatic");
const QString manualPage = QStringLiteral("manual");
const QString downloadsPage = QStringLiteral("downloads");

// Angle brackets are part of several texts and must stay visible, so no
// label may guess rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

MutableSerialWidget::MutableSerialWidget(QWidget *parent) : QWidget(parent)
{
    main_layout = new QStackedLayout(this);

    auto *idle = new QWidget(this);
    auto *idleLayout = new QVBoxLayout(idle);
    idleLayout->addWidget(plainLabel(QStringLiteral("olvix.lumatra"), idle));

    auto *automatic = new QWidget(this);
    auto *automaticLayout = new QHBoxLayout(automatic);
    automaticLayout->addWidget(
        plainLabel(QStringLiteral("Connected camera(s) / serial no.: "), automatic));
    // A placeholder until a scan finds a camera; showScanResults() then swaps in a new label.
    found_cameras = plainLabel(QStringLiteral("< >"), automatic);
    automaticLayout->addWidget(found_cameras);

    auto *manual = new QWidget(this);
    auto *manualLayout = new QVBoxLayout(manual);
    auto *infoRow = new QHBoxLayout;
    infoRow->addWidget(plainLabel(
        QStringLiteral("No <olvix.lumatra> camera found!\n"
                       "Check the USB connection and click \"Rescan\".") +
            QString(27, QLatin1Char(' ')) +
            QStringLiteral("\nAlternatively, enter the serial number of your camera manually."),
        manual));
    auto *entryRow = new QHBoxLayout;
    entryRow->addWidget(plainLabel(QStringLiteral("Enter serial number: "), manual));
    user_input = new QLineEdit(manual);
    // The field is also the validator's parent, so the two are freed together.
    user_input->setValidator(new SerialValidator(user_input));
    entryRow->addWidget(user_input);
    // Both rows were made without a parent; adding them here hands their ownership to the column
    // layout.
    manualLayout->addLayout(infoRow);
    manualLayout->addLayout(entryRow);

    auto *downloads = new QWidget(this);
    downloads_layout = new QVBoxLayout(downloads);
    downloads_layout->addWidget(plainLabel(QStringLiteral("[ Download results ]"), downloads));

    // page() stops at the first match, so each name may stand here only once.
    widgets = {{idlePage, idle},
               {automaticPage, automatic},
               {manualPage, manual},
               {downloadsPage, downloads}};
    for (const auto &[name, widget] : std::as_const(widgets))
        main_layout->addWidget(widget);
    // The first page added is the current one: the model name.
}

std::optional<QString> MutableSerialWidget::active_widget() const
{
    for (const auto &[name, widget] : widgets) {
        // isVisible() is also false while a parent is hidden, so before the window is shown no
        // page counts as active and the result is empty.
        if (widget->isVisible())
            return name;
    }
    return std::nullopt;
}

std::optional<quint64> MutableSerialWidget::getUserInputSerial() const
{
    const QString text = user_input->text();
    if (text.isEmpty())
        return std::nullopt;
    LUMATRA_INFO(QStringLiteral("User input: ") + text);
    // The validator restrains typing, but a text set by code bypasses it, so the parser has the
    // last word on what is a number.
    return formats::parseSerial(text);
}

void MutableSerialWidget::showScanResults()
{
    // The boxes below run nested event loops in which a new scan could
    // replace the shared lists; this call shows what it was started for.
    const QList<quint64> connected = connected_serials;
    const QList<quint64> offered = server_serials;
    const QString listingFailure = listing_failure;
    const QString cameraFailure = camera_scan_failure;

    LUMATRA_DEBUG(QStringLiteral("SERVER: ") + core::render::list(offered));
    // An empty listing does not end the call: the camera page is still chosen below, so a
    // connection box and a camera box can follow each other.
    if (offered.isEmpty()) {
        // The reason (an untrusted certificate, a proxy, a time-out) behind
        // "Show Details...", for whoever helps the user.
        MessageBox::critical(
            this, QStringLiteral("Connection failed"),
            QStringLiteral("Server with correction data can not be reached. Please check "
                           "your Internet connection.\n\n"
                           "If no Internet access can be provided, run this program from "
                           "a different PC and transfer the downloaded correction data "
                           "back to the operating PC."),
            listingFailure);
        LUMATRA_INFO(QStringLiteral("Could not connect to the Server"));
    } else {
        LUMATRA_INFO(QStringLiteral("Successfully Received Server Response"));
    }

    // A failed scan and one that simply found nothing both end on the manual page; only the failed
    // one raises a box first.
    if (connected.isEmpty()) {
        // Not the USB hint alone: a scan that failed says why, and the file
        // its reason names.
        if (!cameraFailure.isEmpty())
            MessageBox::critical(
                this, QStringLiteral("Camera scan failed"),
                QStringLiteral("The cameras could not be scanned:\n\n") + cameraFailure +
                    QStringLiteral("\n\nClose the program that holds the file named above, or "
                                   "check that file, then click \"Rescan\"."));
        LUMATRA_INFO(QStringLiteral("Could not connect to camera"));
        showPage(manualPage);
        return;
    }

    LUMATRA_INFO(QStringLiteral("CONNECTED: ") + core::render::list(connected));
    // Each piece carries its own trailing space, so the serials 101 and 102 are shown as "<101> ,
    // <102> ".
    QStringList pieces;
    for (const quint64 serial : connected)
        pieces.append(QLatin1Char('<') + QString::number(serial) + QLatin1String("> "));

    QWidget *automatic = page(automaticPage);
    QLabel *replacement = plainLabel(pieces.join(QLatin1String(", ")), automatic);
    QLabel *previous = found_cameras;
    // replaceWidget() returns the layout item that held the old label and leaves it to the caller,
    // hence the delete. It frees the item, not the label, which is dealt with next.
    delete automatic->layout()->replaceWidget(previous, replacement);
    // The old label has left the layout but is still a child of the page, so it would stay painted
    // until the event loop deletes it.
    previous->hide();
    previous->deleteLater();
    // The member must follow the swap: the next scan replaces whatever it points to, and the old
    // label is about to be deleted.
    found_cameras = replacement;

    // Without a listing nothing is known about any camera's data: the
    // connection box said so already.
    for (const quint64 serial : connected) {
        // With 101 and 102 connected and only 101 offered, one box appears, for 102.
        if (offered.isEmpty() || offered.contains(serial))
            continue;
        MessageBox::warning(
            this, QStringLiteral("No Correction Data Available"),
            QStringLiteral("The connected olvix.lumatra with Serial Number <") +
                QString::number(serial) +
                QStringLiteral("> has not been calibrated yet.\n\n"
                               "Please ask for support at Norvane Olvix GmbH and "
                               "provide the camera for correction data generation."));
    }
    // Runs after the last warning has been closed, so the former page stays behind the boxes until
    // then.
    showPage(automaticPage);
}

void MutableSerialWidget::showDownloadResults(const core::DownloadResults &paths)
{
    // Lifts a disabling set from outside; this class never disables itself.
    setEnabled(true);
    LUMATRA_INFO(QStringLiteral("show results: ") + core::render::map(paths));
    // With no serial in the results no row is added, yet the page is still shown, ready for the
    // failed rows.
    for (const quint64 serial : paths.serials())
        addResultRow(QStringLiteral("Download succeeded for Serial Number: ") +
                         QString::number(serial),
                     QStringLiteral("QLabel { background-color : green; color : black; }"));
    showPage(downloadsPage);
}

void MutableSerialWidget::showDownloadFails(const QList<quint64> &fails)
{
    LUMATRA_INFO(QStringLiteral("Failed to Download: ") + core::render::list(fails));
    // No page switch: the results, which arrive first, already showed the page.
    for (const quint64 serial : fails) {
        QString text =
            QStringLiteral("Download failed for Serial Number: ") + QString::number(serial);
        // take() also removes the reason, so a later failure of the same serial cannot show an
        // outdated one. A serial without a note gets a single line.
        if (const QString reason = failureReasons.take(serial); !reason.isEmpty())
            text += QLatin1Char('\n') + reason;
        addResultRow(text, QStringLiteral("QLabel { background-color : red; color : black; }"));
    }
}

void MutableSerialWidget::noteDownloadFailure(quint64 serial, const QString &reason)
{
    // Holds one reason per serial, a newer one replacing the older. It has to be noted before the
    // list of failures arrives, or the row is built without it.
    failureReasons.insert(serial, reason);
}

QWidget *MutableSerialWidget::page(const QString &name) const
{
    for (const auto &[pageName, widget] : widgets) {
        if (pageName == name)
            return widget;
    }
    // Not reached for the four names above, the only ones used here, so callers take the result
    // without a null check.
    return nullptr;
}

void MutableSerialWidget::showPage(const QString &name)
{
    main_layout->setCurrentWidget(page(name));
}

void MutableSerialWidget::addResultRow(const QString &text, const QString &styleSheet)
{
    QWidget *downloads = page(downloadsPage);
    QLabel *row = plainLabel(text, downloads);
    row->setStyleSheet(styleSheet);
    // Nothing in this class removes rows: those of later downloads are added below the earlier
    // ones.
    downloads_layout->addWidget(row);
}

} // namespace lumatra_swir::gui
