/*
 * Starts the program in a fixed order and stops at the first failure: the settings file is checked
 * and its flight keys read, then the library and the sockets start, then the dialog runs modal on
 * the frame. Each failure is shown in an unowned message box first, and a save failure that the
 * dialog's teardown records replaces the frame's status.
 */
#include "app/flock_app.h"

#include "app/flock_dialog.h"
#include "app/platform.h"
#include "worldlink/worldlink.h"

namespace {

constexpr int EXIT_START_FAILED = 1;
constexpr int EXIT_SAVE_FAILED = 1;
constexpr int EXIT_REFUSED_SETTINGS = 2;

}  // namespace

int FlockApp::Run(DialogFrame& frame) {
    const std::string settingsPath = settingsFile.empty() ? SettingsPathHere() : settingsFile;
    if (std::string refusal = SettingsFileRefusal(settingsPath); !refusal.empty()) {
        frame.ShowMessage(refusal, MESSAGE_CAPTION, MessageIcon::Error, false);
        return EXIT_REFUSED_SETTINGS;
    }
    FlightSettings flight;
    if (flightMode) {
        flight.mode = *flightMode;
        flight.named = true;
        flight.modeFromCommandLine = true;
    }
    // The file's Flight key is read only when the command line named no mode.
    if (std::string refusal = ReadFlightSettings(settingsPath, flight, !flightMode); !refusal.empty()) {
        frame.ShowMessage(refusal, MESSAGE_CAPTION, MessageIcon::Error, false);
        return EXIT_REFUSED_SETTINGS;
    }
    if (wl_init(LIBRARY_BUILD) != 0) {
        frame.ShowMessage("Unable to initialize world API.", MESSAGE_CAPTION, MessageIcon::Error, false);
        return EXIT_START_FAILED;
    }
    if (!StartSocketLayer()) {
        frame.ShowMessage("Can't initialize Winsock", MESSAGE_CAPTION, MessageIcon::Warning, false);
        return EXIT_START_FAILED;
    }
    FlockDialog dialog(settingsPath);
    dialog.flight = flight;
    const int status = frame.RunModal(dialog);
    if (!dialog.saveFailure.empty()) {
        // The window is gone: the box has no owner.
        frame.ShowMessage(dialog.saveFailure, MESSAGE_CAPTION, MessageIcon::Error, false);
        return EXIT_SAVE_FAILED;
    }
    return status;
}
