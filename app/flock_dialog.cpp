/*
 * Runs the flock behind the control window as a DialogHandler. Initialize reads the settings file
 * into the fields; Login creates, logs in and enters each bird in turn, places them and starts the
 * hop and recentre timers; each tick flies the birds, and Watch turns every bird's result into
 * presence changes and status lines. SetStatus feeds the frame, the notifier and Publish, which
 * snapshots every bird that has an instance onto the status board. Apply and the reload change
 * world, avatar and centre in place, while Teardown destroys the instances, saves the settings and
 * ends the library, in that order.
 */
#include "app/flock_dialog.h"

#include "app/chat.h"
#include "app/connect_detail.h"
#include "app/platform.h"
#include "app/settings.h"
#include "worldlink/worldlink.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// Set by each constructor; a destructor clears it only while it still points at its own dialog, so
// a newer dialog's entry survives an older one's end.
FlockDialog* activeDialog = nullptr;

namespace {

constexpr std::size_t CURRENT_DIRECTORY_LIMIT = 512;

// Read buffer sizes of the settings, terminator included.
constexpr std::size_t CENTER_BUFFER = 200;
constexpr std::size_t NUMBER_BUFFER = 10;
constexpr std::size_t WORLD_BUFFER = 10;
constexpr std::size_t HOST_BUFFER = 100;
// The password is read whole, never cut: a cut one would log in wrong and
// be saved back cut. A login takes as much of it as its read buffer always
// held, 19 characters.
constexpr std::size_t WHOLE_VALUE = SIZE_MAX;
// Compared with the whole password read from the file, in OnLogin.
constexpr std::size_t PASSWORD_LONGEST = 19;

constexpr const char* MAIN_SECTION = "Main";
constexpr const char* UNIVERSE_SECTION = "universe";

// "N of M birds in the world.", counting those whose leaving was told as away.
std::string InWorldCount(BirdList& birds) {
    // Three birds, one of them told gone, give "2 of 3 birds in the world."
    std::size_t inWorld = 0;
    for (Bird& bird : birds) {
        inWorld += bird.presence.toldGone ? 0 : 1;
    }
    return std::to_string(inWorld) + " of " + std::to_string(birds.Count()) + " birds in the world.";
}

std::string Bracketed(int code) {
    return std::string(" (") + FlockDialog::ReasonText(code) + ").";
}

// What the file gives the fields and the universe.
struct FileSettings {
    std::string password;
    std::string center;
    std::string world;
    int citizen = 0;
    int avatar = 0;
    int birds = 0;
    std::string host;
    int port = 0;
};

// Keys the file lacks take the defaults listed: three birds, centre "0n 0e 0a", the default host
// and port.
FileSettings ReadFileSettings(const std::string& path) {
    const std::string defaultPort = std::to_string(DEFAULT_PORT);
    const SettingRead reads[] = {
        {MAIN_SECTION, "Password", "", WHOLE_VALUE},
        {MAIN_SECTION, "CenterCoords", "0n 0e 0a", CENTER_BUFFER},
        {MAIN_SECTION, "World", "", WORLD_BUFFER},
        {MAIN_SECTION, "Citizen", "", NUMBER_BUFFER},
        {MAIN_SECTION, "Avatar", "", NUMBER_BUFFER},
        {MAIN_SECTION, "BirdCount", "3", NUMBER_BUFFER},
        {UNIVERSE_SECTION, "host", DEFAULT_HOST, HOST_BUFFER},
        {UNIVERSE_SECTION, "port", defaultPort, NUMBER_BUFFER},
    };
    // Read by position, so the reads above and the fields below must stay in the same order.
    const std::vector<std::string> values = ReadSettings(path, reads);
    return {values[0],
            values[1],
            values[2],
            DecimalValue(values[3]),
            DecimalValue(values[4]),
            DecimalValue(values[5]),
            values[6],
            DecimalValue(values[7])};
}

// "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
    // An empty list gives "", one name stands alone, two give "A and B".
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " and " : ", ";
        }
        text += names[i];
    }
    return text;
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    return std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 0);
}

}  // namespace

// The working directory, the platform's separator ("\" on Windows, "/" on
// POSIX) and the file name. A drive root such as "C:\" gives two separators
// in a row, which Windows reads as one.
std::string SettingsPathHere() {
    if (std::optional<std::string> directory = CurrentDirectory(CURRENT_DIRECTORY_LIMIT)) {
        std::string path = std::move(*directory);
        path += DirectorySeparator();
        path += SETTINGS_FILE_NAME;
        return path;
    }
    // Too deep for the limit, or gone: the name alone still means the
    // working directory.
    return SETTINGS_FILE_NAME;
}

// An empty path is resolved later, in Initialize.
FlockDialog::FlockDialog(std::string settingsFile) : settingsPath(std::move(settingsFile)) {
    activeDialog = this;
}

FlockDialog::~FlockDialog() {
    if (activeDialog == this) {
        activeDialog = nullptr;
    }
}

// Each binding fills exactly one of the int and string pointers; ShowFields and TakeFields share
// this one table, so a field added here is both shown and taken.
std::array<FieldBinding, 6> FlockDialog::Fields() {
    return {{
        {ID_CITIZEN, &citizenNumber, nullptr},
        {ID_PASSWORD, nullptr, &privilegePassword},
        {ID_WORLD, nullptr, &worldName},
        {ID_AVATAR, &avatarType, nullptr},
        {ID_CENTER, nullptr, &centerText},
        {ID_BIRDS, &birdCount, nullptr},
    }};
}

bool FlockDialog::Initialize(DialogFrame& window) {
    frame = &window;
    frame->SetIcon(PROGRAM_ICON);
    frame->GreyMaximizeAndSize();
    running = false;
    versionReplyFormat = VERSION_REPLY_FORMAT;
    ownerReplyFormat = OWNER_REPLY_FORMAT;
    // The chat handler is registered with the library before any bird exists.
    wl_event_set(EVENT_CHAT, ChatHandler);
    // The pump timer runs from the start, so the library is polled even before Login.
    frame->StartTimer(TIMER_PUMP, PUMP_PERIOD_MS);
    if (settingsPath.empty()) {
        settingsPath = SettingsPathHere();
    }
    RemoveLeftoverTemporaries(settingsPath);
    LoadSettings();
    return true;
}

void FlockDialog::LoadSettings() {
    const FileSettings file = ReadFileSettings(settingsPath);
    privilegePassword = file.password;
    centerText = file.center;
    worldName = file.world;
    citizenNumber = file.citizen;
    avatarType = file.avatar;
    birdCount = file.birds;
    ShowFields(*frame, Fields());
    // Host and port have no field; they are kept only here.
    universeHost = file.host;
    universePort = file.port;
}

void FlockDialog::Teardown() {
    // Order matters: the "stopping" state is published while the instances still exist, the
    // instances go before the save, the list is cleared after it, and wl_term comes after
    // everything that touches a bird.
    notifier.Stopping();
    stateWord = "stopping";
    Publish();
    birds.DestroyInstances();
    SaveSettings();
    birds.Clear();
    wl_term();
    running = false;
    // Cleared last, so a Publish after teardown shows an empty status text.
    frame = nullptr;
}

void FlockDialog::SaveSettings() {
    const std::string citizen = std::to_string(citizenNumber);
    const std::string avatar = std::to_string(avatarType);
    const std::string count = std::to_string(birdCount);
    std::vector<Setting> keys = {{"Citizen", citizen},         {"Avatar", avatar}, {"Password", privilegePassword},
                                 {"CenterCoords", centerText}, {"World", worldName}, {"BirdCount", count}};
    // A reloaded flight, when there is one, is what gets written, so the file's edits wait for the
    // restart instead of being overwritten by the flight in force.
    const auto flightTexts = FlightSettingTexts(reloadedFlight.value_or(flight));
    for (const auto& [key, value] : flightTexts) {
        keys.push_back({key, value});
    }
    if (int error = WriteSettings(settingsPath, MAIN_SECTION, keys); error != 0) {
        // Only recorded here: FlockApp::Run shows it after the window is gone and returns a
        // failure status.
        saveFailure = "could not save settings to " + settingsPath + ": " + SystemErrorText(error);
    }
}

void FlockDialog::OnCommand(int id) {
    if (id == ID_LOGIN) {
        OnLogin();
    } else if (id == ID_APPLY) {
        OnApply();
    }
}

void FlockDialog::OnTextChanged(int id) {
    if (id == ID_WORLD || id == ID_AVATAR || id == ID_CENTER) {
        OnFieldChanged();
    }
}

void FlockDialog::OnTimer(int id) {
    if (id == TIMER_PUMP) {
        // Polls the library without blocking, then tells the notifier the loop is alive.
        wl_wait(0);
        notifier.Alive();
    } else if (id == TIMER_HOP && running) {
        FlyOneTick();
        Publish();
    } else if (id == TIMER_RECENTER && running && flight.mode == FlightMode::Hop) {
        // Only hops need bringing back: the flock flight keeps near the
        // centre by itself.
        for (Bird& bird : birds) {
            Watch(bird, bird.Place(centerX, centerY, centerZ), 0);
        }
    }
}

// The ticks are the flock's clock, one period each, so frames and tests
// drive it; a recentring looks without taking time.
void FlockDialog::FlyOneTick() {
    if (flight.mode == FlightMode::Flock) {
        // The flock reports each bird's result through the callback, which counts it as one hop
        // period of flight.
        flock.Tick(birds, [this](Bird& bird, int result) { Watch(bird, result, HOP_PERIOD_MS); });
        return;
    }
    for (Bird& bird : birds) {
        Watch(bird, bird.Hop(), HOP_PERIOD_MS);
    }
}

// Every bird at the centre: the hop puts them all on it; the flock flight
// starts there at the login and flies there, or is moved there, on apply.
void FlockDialog::PlaceFlock(bool starting) {
    const Vec3 centre{static_cast<double>(centerX), static_cast<double>(centerY), static_cast<double>(centerZ)};
    if (flight.mode == FlightMode::Hop) {
        birds.PlaceAll(centerX, centerY, centerZ);
    } else if (starting) {
        flock.Start(birds, flight.flock, centre);
    } else {
        flock.MoveCentre(birds, centre);
    }
}

void FlockDialog::Watch(Bird& bird, int result, int elapsedMs) {
    // The state change left the bird's instance current.
    PresenceReport report = ObservePresence(bird.presence, result, wl_int(ATTR_WORLD_DISCONNECT_REASON), elapsedMs);
    if (report.change == PresenceChange::Left) {
        bird.lastLeftReason = report.reason;
        // Counted per reason and published as dropsByReason.
        ++drops[report.reason];
        SetStatus(bird.name + " left the world" + Bracketed(report.reason), StatusWeight::Warning);
    } else if (report.change == PresenceChange::Back) {
        ++bird.returns;
        // Restarted so the published inWorldMs counts from the return.
        bird.inWorldSince = std::chrono::steady_clock::now();
        // A window's one line must also say whether anyone is still away.
        SetStatus(frame->KeepsStatusLines() ? bird.name + " is back in the world." : InWorldCount(birds),
                  StatusWeight::Notice);
    }
}

void FlockDialog::SetStatus(const std::string& text, StatusWeight weight) {
    frame->SetStatus(text, weight);
    if (notifier.Wanted()) {
        // Once the flock flies, the manager's one line leads with the count.
        const std::string count = InWorldCount(birds);
        // For example, while running, "Bird2 left the world (...)." reaches the notifier as "2 of
        // 3 birds in the world. Bird2 left the world (...)."; a text that is the count itself is
        // not doubled.
        notifier.Status(!running || text == count ? text : count + " " + text);
    }
    Publish();
}

void FlockDialog::Publish() {
    if (statusBoard == nullptr) {
        return;
    }
    FlockStatus status;
    status.state = stateWord;
    status.world = currentWorld;
    status.avatar = avatarType;
    status.center = centerText;
    status.flight = FlightModeName(flight.mode);
    status.birdsConfigured = birdCount;
    status.lastStatus = frame != nullptr ? frame->Text(ID_STATUS) : std::string();
    status.logins = logins;
    status.dropsByReason = drops;
    status.links = {wl_counter(WL_COUNTER_MESSAGES_SENT),  wl_counter(WL_COUNTER_MESSAGES_RECEIVED),
                    wl_counter(WL_COUNTER_BYTES_SENT),     wl_counter(WL_COUNTER_BYTES_RECEIVED),
                    wl_counter(WL_COUNTER_PASSES),         wl_counter(WL_COUNTER_PASS_MICROSECONDS)};
    // Reading a bird's position makes its instance current, so the one current before is restored
    // afterwards; with none before, the last bird read stays current.
    Instance* current = wl_instance();
    for (Bird& bird : birds) {
        if (bird.instance == nullptr) {
            continue;
        }
        BirdStatus& shown = status.birds.emplace_back();
        shown.name = bird.name;
        wl_instance_set(bird.instance);
        shown.x = wl_int(ATTR_MY_X);
        shown.y = wl_int(ATTR_MY_Y);
        shown.z = wl_int(ATTR_MY_Z);
        shown.yaw = wl_int(ATTR_MY_YAW);
        // A bird that never entered has no inWorldSince and is not shown in the world.
        shown.inWorld = !bird.presence.toldGone && bird.inWorldSince != std::chrono::steady_clock::time_point{};
        shown.lastReason = bird.lastLeftReason;
        shown.inWorldMs = shown.inWorld ? MillisecondsSince(bird.inWorldSince) : 0;
        shown.reconnects = bird.returns;
        status.reconnects += bird.returns;
    }
    if (current != nullptr) {
        wl_instance_set(current);
    }
    // Uptime only once the flock first flew.
    if (flyingSince != std::chrono::steady_clock::time_point{}) {
        status.upMs = MillisecondsSince(flyingSince);
    }
    statusBoard->Publish(std::move(status));
}

void FlockDialog::EnableAll(std::initializer_list<int> ids, bool enabled) {
    for (int id : ids) {
        frame->Enable(id, enabled);
    }
}

void FlockDialog::Report(const std::string& text) {
    frame->ShowMessage(text, MESSAGE_CAPTION, MessageIcon::None, true);
}

void FlockDialog::EndRun(const std::string& text) {
    Report(text);
    // The message box comes first; the run ends once this handler returns.
    frame->PostQuit();
}

// A failed step ends the run with its message and the reason; a step
// canceled because the window is closing (wl_cancel) shows nothing and
// leaves the end to the close.
void FlockDialog::EndRunUnlessClosing(const std::string& text, int code, const std::string& detail) {
    if (code != REASON_CANCELED) {
        EndRun(WithDetail(text + Bracketed(code), detail));
    }
}

// Brings every bird into worldName, Bird1 first. A failure ends the run
// during the start (fatal) and stops the flock during an apply; a cancel
// means the window is closing either way.
bool FlockDialog::EnterAll(bool fatal) {
    for (Bird& bird : birds) {
        notifier.Alive();
        int code = bird.Enter(worldName);
        if (code != 0) {
            std::string message = bird.name + " is unable to enter the world";
            std::string detail = WorldUnreachable(worldName, code);
            // A cancel during an apply also goes through EndRunUnlessClosing, which shows nothing
            // for it.
            if (fatal || code == REASON_CANCELED) {
                EndRunUnlessClosing(message, code, detail);
            } else {
                Report(WithDetail(message + Bracketed(code), detail));
                EnableAll({ID_AVATAR, ID_CENTER, ID_WORLD}, true);
                stateWord = "changes failed";
                SetStatus("Changes failed.", StatusWeight::Warning);
            }
            // The first failing bird stops the loop; the birds after it are not tried.
            return false;
        }
        // Entry time kept for the published inWorldMs.
        bird.inWorldSince = std::chrono::steady_clock::now();
        SetStatus(bird.name + " entered the world.");
    }
    return true;
}

void FlockDialog::OnLogin() {
    TakeFields(*frame, Fields());
    // Every input is disabled for the start; each refusal below gives back Login and only the
    // field at fault, which also tells the console frame the start did not go on.
    EnableAll({ID_LOGIN, ID_AVATAR, ID_CENTER, ID_CITIZEN, ID_PASSWORD, ID_WORLD, ID_BIRDS}, false);
    // Only the file gives one this long: the field takes fewer.
    if (privilegePassword.size() > PASSWORD_LONGEST) {
        std::string text = "The privilege password in ";
        text += settingsPath;
        text += " is longer than ";
        text += std::to_string(PASSWORD_LONGEST);
        text += " characters, which Skyflit cannot log in with; the file keeps it as it is.";
        Report(text);
        EnableAll({ID_LOGIN, ID_PASSWORD}, true);
        return;
    }
    if (worldName.empty()) {
        Report("You must enter in a world name.");
        EnableAll({ID_LOGIN, ID_WORLD}, true);
        return;
    }
    // Reset first, so any coordinate ParseCenter does not set stays 0; its arguments come in the
    // order z, x, y.
    centerX = centerY = centerZ = 0;
    ParseCenter(centerText, centerZ, centerX, centerY);
    SetStatus("Connecting to universe...");
    // A count of 0 or less creates no bird, and the run starts with none.
    for (int i = 1; i <= birdCount; ++i) {
        notifier.Alive();
        // Appended before Create, so a bird that fails still sits in the list; DestroyInstances
        // skips it when it got no instance.
        Bird& bird = birds.Append();
        int code = bird.Create(universeHost, universePort);
        if (code != 0) {
            EndRunUnlessClosing("Unable to create bot instance", code,
                                UniverseUnreachable(universeHost, universePort, code));
            return;
        }
        // Bird1, Bird2 and so on, by loop position.
        std::string name = "Bird" + std::to_string(i);
        code = bird.Login(citizenNumber, privilegePassword, name);
        if (code != 0) {
            EndRunUnlessClosing("Unable to login " + name, code);
            return;
        }
        ++logins;
        SetStatus(name + " logged in.");
    }
    if (!EnterAll(true)) {
        return;
    }
    birds.SetAvatarAll(avatarType);
    PlaceFlock(true);
    // running is set only after every bird is placed, so the tick timers started below find a
    // complete flock.
    running = true;
    currentWorld = worldName;
    frame->StartTimer(TIMER_HOP, HOP_PERIOD_MS);
    frame->StartTimer(TIMER_RECENTER, RECENTER_PERIOD_MS);
    EnableAll({ID_AVATAR, ID_CENTER, ID_WORLD}, true);
    stateWord = "running";
    flyingSince = std::chrono::steady_clock::now();
    SetStatus("Skyflit now running.", StatusWeight::Notice);
    notifier.Ready(InWorldCount(birds));
}

void FlockDialog::OnApply() {
    TakeFields(*frame, Fields());
    EnableAll({ID_APPLY, ID_AVATAR, ID_CENTER, ID_WORLD}, false);
    // Cleared for the whole apply, so hop and recentre ticks skip flying and Apply stays disabled
    // while fields change.
    running = false;
    // Birds re-enter only when the world changed; a failed entry returns with running still false,
    // which later reloads treat as a failed change.
    if (worldName != currentWorld && !EnterAll(false)) {
        return;
    }
    centerX = centerY = centerZ = 0;
    ParseCenter(centerText, centerZ, centerX, centerY);
    birds.SetAvatarAll(avatarType);
    PlaceFlock(false);
    EnableAll({ID_AVATAR, ID_CENTER, ID_WORLD}, true);
    currentWorld = worldName;
    running = true;
    stateWord = "running";
    SetStatus("Changes successful.", StatusWeight::Notice);
}

// Returns "" when the file passes SettingsFileRefusal and can be read; a read that finds no file
// is refused too.
std::string FlockDialog::ReloadRefusal() {
    if (std::string refusal = SettingsFileRefusal(settingsPath); !refusal.empty()) {
        return refusal;
    }
    FileContent content;
    if (int error = ReadFileContent(settingsPath, content); error != 0 || !content.exists) {
        std::string text = "Could not read ";
        text += settingsPath;
        text += ": ";
        text += error != 0 ? SystemErrorText(error) : "there is no such file";
        text += ".";
        return text;
    }
    return {};
}

void FlockDialog::OnReload() {
    notifier.Reloading();
    stateWord = "reloading";
    Publish();
    std::string refusal = ReloadRefusal();
    FileSettings file;
    FlightSettings fileFlight;
    if (refusal.empty()) {
        file = ReadFileSettings(settingsPath);
        // Starts from defaults, carrying only the command line's mode, so flight keys the file
        // dropped fall back to defaults instead of keeping old values.
        if (flight.modeFromCommandLine) {
            fileFlight.mode = flight.mode;
            fileFlight.named = true;
            fileFlight.modeFromCommandLine = true;
        }
        refusal = ReadFlightSettings(settingsPath, fileFlight, !flight.modeFromCommandLine);
    }
    // An empty world is refused here, as Login refuses one.
    if (refusal.empty() && file.world.empty()) {
        refusal = "World in " + settingsPath + " is empty.";
    }
    if (!refusal.empty()) {
        Report(refusal + " The flock flies on as it was.");
        stateWord = running ? "running" : "changes failed";
        notifier.Ready(InWorldCount(birds));
        Publish();
        return;
    }
    // Those a restart takes are kept for the next save, not lost to it.
    std::vector<std::string> later;
    if (file.citizen != citizenNumber) later.push_back("Citizen");
    if (file.password != privilegePassword) later.push_back("Password");
    if (file.birds != birdCount) later.push_back("BirdCount");
    if (file.host != universeHost || file.port != universePort) later.push_back("the universe");
    // Compared as they would be written, against the last reload's flight if there was one.
    if (FlightSettingTexts(fileFlight) != FlightSettingTexts(reloadedFlight.value_or(flight))) {
        later.push_back("the flight");
    }
    citizenNumber = file.citizen;
    privilegePassword = file.password;
    birdCount = file.birds;
    universeHost = file.host;
    universePort = file.port;
    reloadedFlight = fileFlight;
    if (!later.empty()) {
        SetStatus(Listed(later) + " in " + settingsPath + " change only at a restart.", StatusWeight::Warning);
    }
    const bool changed = file.world != currentWorld || file.avatar != avatarType || file.center != centerText;
    // Not running means an earlier change failed, so the fields are applied again even when they
    // are equal.
    if (changed || !running) {
        worldName = file.world;
        avatarType = file.avatar;
        centerText = file.center;
        // Shown first, because OnApply takes its values back from the fields.
        ShowFields(*frame, Fields());
        // A failed change left some birds behind: they all enter again.
        if (!running) {
            currentWorld.clear();
        }
        OnApply();
    } else if (later.empty()) {
        SetStatus("Reloaded " + settingsPath + ": nothing to change.", StatusWeight::Notice);
    }
    stateWord = running ? "running" : "changes failed";
    notifier.Ready(InWorldCount(birds));
    Publish();
}

void FlockDialog::OnFieldChanged() {
    // Apply stays off until the flock runs; a start in progress or a failed change keeps it
    // disabled.
    if (running) {
        frame->Enable(ID_APPLY, true);
    }
}
