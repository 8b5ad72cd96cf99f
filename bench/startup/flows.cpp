// Wall time of the two workflow steps on the demo's data: from the click on
// Scan until the panel shows the results and Download is offered, and from
// the click on Download until the result rows stand. The main window runs
// offscreen against the local HTTPS share server, with two simulated cameras
// (one without data on the server, so the scan raises its warning box, which
// is answered at once without being shown).
//
// usage: bench_flows [--rounds N]    (ProgramData must name a scratch folder)
#include "correctionarchive.h"
#include "support/testserver.h"

#include "lumatra_swir/gui/mainwindow.h"
#include "lumatra_swir/gui/messagebox.h"
#include "lumatra_swir/gui/mutableserialwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr quint64 withData = 21040017;
constexpr quint64 offeredOnly = 21040018;
constexpr quint64 withoutData = 21040099;

// Runs the event loop until `done` holds, checking every millisecond.
void runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

double measure(QPushButton *button, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button, Qt::LeftButton);
    runUntil(done);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void report(const char *what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const double median = values.size() % 2
                              ? values[values.size() / 2]
                              : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", what, median,
                values.front(), values.back(), values.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    int rounds = 10;
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--rounds"));
    if (at >= 0 && at + 1 < args.size())
        rounds = std::max(1, args.at(at + 1).toInt());
    if (qEnvironmentVariable("ProgramData").isEmpty()) {
        std::fprintf(stderr, "bench_flows: set ProgramData to a scratch folder\n");
        return 2;
    }

    lumatra_swir::testsupport::trustTestCertificateAuthority();
    lumatra_swir::testsupport::TestServer server;
    for (const quint64 serial : {withData, offeredOnly})
        correctionarchive::write(server.root(), serial);
    qputenv("LUMATRA_SERVER_URL", server.baseUrl().toUtf8());
    qputenv("LUMATRA_SHARE_CODE", server.shareCode().toUtf8());
    qputenv("OLVIX_SIM_CAMERAS", QStringLiteral("%1, %2").arg(withData).arg(withoutData).toUtf8());

    // The warning of each scan, answered before it is raised.
    for (int round = 0; round < rounds; ++round)
        lumatra_swir::gui::MessageBox::setNextAnswer(QMessageBox::Ok);
    lumatra_swir::gui::MainWindow window({QStringLiteral("bench_flows")});
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    const auto idle = [&] {
        return window.threads.isEmpty() && window.workers.isEmpty() &&
               !QApplication::activeModalWidget();
    };
    std::vector<double> scans;
    std::vector<double> downloads;
    for (int round = 0; round < rounds; ++round) {
        scans.push_back(measure(window.scan_button, [&] {
            return idle() && window.scan_button->isEnabled() &&
                   window.mutable_serials->active_widget() == QStringLiteral("automatic");
        }));
        const int rowsBefore = window.mutable_serials->downloads_layout->count();
        downloads.push_back(measure(window.download_button, [&] {
            // One green and one red row per download.
            return idle() && window.mutable_serials->downloads_layout->count() == rowsBefore + 2;
        }));
    }
    report("Scan -> results", scans);
    report("Download -> rows", downloads);
    return 0;
}
