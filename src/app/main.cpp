#include "app/CPanelixApp.h"
#ifdef PANELIX_SERVICE_WINDOW
#include "service/window/CClientApp.h"
#endif

int main(int argc, char** argv) {
#ifdef PANELIX_SERVICE_WINDOW
    // The window as the station service's client: no board, records or lock of its own.
    if (AsksForServiceWindow(argc, argv)) {
        return RunServiceWindow(argc, argv);
    }
#endif
    CPanelixApp app(argc, argv);
    return app.InitInstance();
}
