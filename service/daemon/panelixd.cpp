// panelixd: the station service. Under its own account it alone holds the board, the
// station's state and records and the line's credential; the window and panelix-cli are its
// clients. A user's training service runs the same code on the simulated board with the
// user's own folder and socket or pipe.
#include <iostream>
#include <memory>

#include "base/Sleeper.h"
#include "base/Utf8Path.h"
#include "link/BoardSource.h"
#include "roles/AnchorLocation.h"
#include "service/daemon/ServiceHost.h"
#include "service/setup/StationSettings.h"

int RunService(const StationServiceOptions& options, std::vector<std::string> boardWords,
               const std::function<int()>& usage, const std::function<bool()>& started,
               const std::function<std::string()>& waitForStop) {
    std::string error;
    const std::unique_ptr<HidBackend> backend =
        MakeBoardBackend(options.boardSource, boardWords, error);
    if (!backend) {
        std::cerr << "panelixd: " << error << "\n";
        // In training the board comes from the command line's --sim-... words.
        return options.training ? usage() : 1;
    }
    if (!boardWords.empty()) {
        std::cerr << "panelixd: unknown word " << boardWords.front() << "\n";
        return usage();
    }
    RealSleeper sleeper;
    StationService service(options, *backend, sleeper);
    if (!service.Start(error)) {
        std::cerr << "panelixd: " << error << "\n";
        return 1;
    }
    if (!started()) {
        service.Stop();
        return 1;
    }
    std::cerr << "panelixd: station " << (options.training ? "training service" : "service")
              << " on " << Utf8FromPath(options.server.socketPath) << ", board "
              << options.boardSource << "\n";
    const std::string why = waitForStop();
    std::cerr << "panelixd: stopping (" << why << ")\n";
    service.Stop();
    return 0;
}

bool ReadSystemSettings(
    const std::filesystem::path& settingsFile, const std::filesystem::path& state,
    const std::function<std::vector<std::string>(const ServiceLayout&)>& checkFiles,
    StationServiceOptions& options) {
    StationSettings settings;
    std::string error;
    if (!ReadStationSettings(settingsFile, settings, error)) {
        std::cerr << "panelixd: " << error << "\n";
        return false;
    }
    const std::vector<std::string> problems =
        checkFiles({state, settingsFile, DefaultAnchorFolder()});
    for (const std::string& problem : problems) {
        std::cerr << "panelixd: " << problem << "\n";
    }
    if (!problems.empty()) {
        return false;
    }
    options.stateFolder = state;
    options.stationName = settings.stationName;
    options.boardSource = settings.boardSource;
    options.recordsUrl = settings.recordsUrl;
    return true;
}
