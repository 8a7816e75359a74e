#include "app/CPanelixApp.h"
#ifdef PANELIX_SERVICE_WINDOW
#include "service/setup/ServiceFiles.h"
#include "service/training/TrainingService.h"
#include "service/window/CClientApp.h"
#endif

int main(int argc, char** argv) {
#ifdef PANELIX_SERVICE_WINDOW
    const std::filesystem::path settings = StationSettingsOfThisProgram();
    // The window as the station service's client: no board, records or lock of its own.
    if (AsksForServiceWindow(argc, argv, settings)) {
        return RunServiceWindow(argc, argv, settings);
    }
#endif
    CPanelixApp app(argc, argv);
#ifdef PANELIX_SERVICE_WINDOW
    // The simulated board trains through a private station service, as a station's board
    // goes through its system service.
    app.SetTrainingWindow(
        [](const StationOptions& options, const QString& title, std::string& error) {
            return OpenTrainingWindow(options, TrainingServiceProgram(), title, error);
        });
#endif
    return app.InitInstance();
}
