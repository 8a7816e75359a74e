// panelix-statistics-bench: how long the statistics window takes to open and fill its map
// over a large store.
//
// Fills a SQLite store with generated records (100 000 unless a count is given) as
// panelix-records-bench does, then times, on the offscreen platform unless QT_QPA_PLATFORM
// names another: opening the window on this shift of one station, choosing the whole day
// (every record), narrowing the map to one cause, painting the map, and painting the whole
// window (its charts, map and lists) 20 times over. With SCREENSHOT the window is saved there
// as it ends, its map narrowed.
//   panelix-statistics-bench [COUNT [SCREENSHOT.png]]
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <cstdlib>
#include <ctime>

#include "GeneratedStore.h"
#include "statistics/CFailureMapView.h"
#include "statistics/CStatisticsDlg.h"

int main(int argc, char** argv) {
    const std::optional<int> count =
        RecordCount(argc, argv, "panelix-statistics-bench [COUNT [SCREENSHOT.png]]");
    if (!count) {
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The generated records fall on one UTC day.
    setenv("TZ", "UTC", 1);
    tzset();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    GeneratedStore generated(*count);
    std::unique_ptr<SqliteRecordStore> store;
    SqliteRecordStore::Options options;
    options.readOnly = true;
    if (!generated.filled() ||
        !SqliteRecordStore::Open(generated.path().string(), options, store).ok) {
        return 1;
    }

    BenchClock::time_point start = BenchClock::now();
    CStatisticsDlg window(
        std::move(store), "S1", "panel-a.ini",
        [](const std::string&) { return std::optional(generated::Panel()); },
        generated.path().string());
    window.resize(1500, 980);
    window.show();
    app.processEvents();
    std::cout << "opened on this shift of S1 (" << window.session().Statistics().total
              << " tests) in " << SecondsSince(start) << " s\n";

    window.FromDate()->setDate(QDate(2026, 12, 1));
    window.ToDate()->setDate(QDate(2026, 12, 1));
    start = BenchClock::now();
    window.PeriodChoice()->setCurrentIndex(2);
    app.processEvents();
    std::cout << "the whole day (" << window.session().Statistics().total << " tests, "
              << window.session().Map().nodes.size() << " failing nodes) in " << SecondsSince(start)
              << " s\n";

    start = BenchClock::now();
    window.PickCause(1);
    app.processEvents();
    std::cout << "narrowed to " << window.session().PickedCause() << " in " << SecondsSince(start)
              << " s\n";

    start = BenchClock::now();
    const QImage map = window.Map()->grab().toImage();
    std::cout << "painted the map (" << map.width() << " x " << map.height() << ") in "
              << SecondsSince(start) << " s\n";
    constexpr int kRepaints = 20;
    QImage whole;
    start = BenchClock::now();
    for (int i = 0; i < kRepaints; ++i) {
        whole = window.grab().toImage();
    }
    std::cout << "painted the window (" << whole.width() << " x " << whole.height() << ") "
              << kRepaints << " times in " << SecondsSince(start) << " s\n";
    app.processEvents();
    if (argc > 2 && !window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::cerr << "error: cannot save " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
