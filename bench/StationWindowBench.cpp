// panelix-window-bench: what the station window costs while tests run back to back.
//
// Runs RUNS tests (20 unless a count is given) through the station window on the simulated
// board with a full-speed USB link's latency (1000 us a report each way), each started from
// the event loop as soon as the last has ended, on the offscreen platform unless
// QT_QPA_PLATFORM names another. Prints one line per test and at the end the UI thread's CPU
// time per test and over the wall time, and the whole process's CPU over the wall time, in
// percent of one core.
//   panelix-window-bench [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>

#include <sys/resource.h>

#include "app/CPanelixDlg.h"
#include "base/Sleeper.h"
#include "sim/SimBackend.h"
#include "station/Station.h"

namespace {

constexpr int kLatencyUs = 1000;
constexpr int kBringUpMs = 20000;
constexpr int kTestMs = 35000;
const std::string kConfig = PANELIX_SOURCE_DIR "/examples/panel-32x52.txt";

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    if (argc > 2 || (argc == 2 && (runs = std::atoi(argv[1])) <= 0)) {
        std::cerr << "usage: panelix-window-bench [RUNS]\n";
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QTemporaryDir folder;
    SimBackend backend;
    backend.SetLatencyUs(kLatencyUs);
    RealSleeper sleeper;
    StationWindowOptions options;
    options.screenSize = QSize(1920, 1080);
    CPanelixDlg window(backend, sleeper, folder.path().toStdString(), options);
    Station& station = window.station();
    if (!station.judging.AcceptTestConfigFile(kConfig)) {
        std::cerr << "error: cannot load " << kConfig << "\n";
        return 1;
    }
    window.show();
    if (!QTest::qWaitFor([&] { return station.controllerReady; }, kBringUpMs)) {
        std::cerr << "error: the simulated board did not come up\n";
        return 1;
    }
    // What the bring-up left to draw is not the tests' cost.
    QTest::qWait(500);

    QElapsedTimer wall;
    QElapsedTimer one;
    int run = 0;
    // The next test starts from the event loop once the last one has handed back its end, as
    // an operator's next press would; the loop only waits in between. The loop is left by
    // exit, not quit, which would first ask the window to close.
    std::function<void()> next = [&] {
        if (run == runs) {
            QCoreApplication::exit(0);
            return;
        }
        ++run;
        one.start();
        const bool started = station.StartTest(TestKind::Production, [&](TestOutcome) {
            std::cout << "test " << run << " " << one.elapsed() << " ms\n";
            QTimer::singleShot(0, &app, next);
        });
        if (!started) {
            std::cerr << "error: test " << run << " did not start\n";
            QCoreApplication::exit(1);
        }
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &app, [&] {
        std::cerr << "error: test " << run << " did not run to its end\n";
        QCoreApplication::exit(1);
    });
    deadline.start(kTestMs * runs);
    wall.start();
    const double uiStart = ThreadCpuSeconds();
    const double processStart = ProcessCpuSeconds();
    QTimer::singleShot(0, &app, next);
    if (app.exec() != 0) {
        return 1;
    }
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const double ui = ThreadCpuSeconds() - uiStart;
    const double process = ProcessCpuSeconds() - processStart;
    std::cout << "ui_ms_per_test=" << ui * 1000.0 / runs << " ui_cpu_pct=" << 100.0 * ui / seconds
              << " process_cpu_pct=" << 100.0 * process / seconds << "\n";
    return 0;
}
