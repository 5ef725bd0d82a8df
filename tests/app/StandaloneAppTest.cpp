#include "XSession.h"
#include "plugin/OrvaneProcessor.h"
#include "standalone/StateFiles.h"
#include "plugin/UserPresets.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

// The real stand-alone binary, started the way a user starts it, on the test run's X server.
// HOME points at a fresh folder, so the user's own settings are never read or written.
// ORVANE_TEST_APP in the environment names another binary than the build's, such as the one a
// package installed.

namespace
{
constexpr juce::uint32 bg = 0xff09080a, panel = 0xff141215, text = 0xffe8e4f0, dim = 0xff8a8396,
                       accent = 0xffff2d4f;
constexpr int designWidth = 1120, designHeight = 720;

// Generous: a loaded CI machine may take a while to start the app; nothing waits this long
// when things work, because every wait below polls.
constexpr int startDeadlineMs = 60000;
constexpr int pollMs = 50;

/** Polls for up to four seconds: long enough for a menu or a dialog on a loaded machine, short
    enough to try a step again when it went unseen. */
bool waitBriefly (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 4000u;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (pollMs);
    return done();
}

std::string appPath()
{
    const auto* installed = std::getenv ("ORVANE_TEST_APP");
    return installed != nullptr && *installed != 0 ? installed : ORVANE_STANDALONE_PATH;
}

bool isNear (juce::uint32 a, juce::uint32 b, int tolerance = 3)
{
    const juce::Colour x (a), y (b);
    return std::abs (x.getRed() - y.getRed()) <= tolerance
           && std::abs (x.getGreen() - y.getGreen()) <= tolerance
           && std::abs (x.getBlue() - y.getBlue()) <= tolerance;
}

juce::uint32 over (juce::uint32 under, juce::uint32 colour, int alpha)
{
    return juce::Colour (under)
        .overlaidWith (juce::Colour (colour).withAlpha ((juce::uint8) alpha))
        .getARGB();
}

/** A folder to stand in for the user's home; removed with everything in it. */
struct TemporaryHome
{
    TemporaryHome()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("orvane-app-test", "", false);
        folder.createDirectory();
    }

    ~TemporaryHome() { folder.deleteRecursively(); }

    juce::File settingsFile() const { return folder.getChildFile (".config/Orvane.settings"); }

    juce::File folder;
};

/** The app as a child process; killed if a failed test leaves it running. */
class AppProcess
{
public:
    /** `display`: another X display than the test run's (":5"), or empty; `extra`: more
        variables for its environment ("NAME=value"). */
    explicit AppProcess (const TemporaryHome& home,
                         const std::string& display = {},
                         const std::vector<std::string>& extra = {})
        : log (home.folder.getChildFile ("app.log"))
    {
        std::vector<std::string> environment;

        // Presets, like settings, go where the home folder says.
        for (auto** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "ORVANE_PRESET_DIR=", 18) != 0
                && std::strncmp (*e, "XDG_DATA_HOME=", 14) != 0
                && (display.empty() || std::strncmp (*e, "DISPLAY=", 8) != 0))
                environment.emplace_back (*e);

        environment.push_back ("HOME=" + home.folder.getFullPathName().toStdString());
        if (! display.empty())
            environment.push_back ("DISPLAY=" + display);
        environment.insert (environment.end(), extra.begin(), extra.end());

        std::vector<char*> envp;

        for (auto& e : environment)
            envp.push_back (e.data());

        envp.push_back (nullptr);

        auto path = appPath();
        char* argv[] = { path.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto logPath = log.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        if (posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~AppProcess()
    {
        if (isRunning())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool hasStarted() const { return pid > 0; }

    bool isRunning()
    {
        if (pid <= 0 || hasExited)
            return false;

        if (waitpid (pid, &status, WNOHANG) == pid)
            hasExited = true;

        return ! hasExited;
    }

    /** Polls until the process has ended or the deadline has passed; true if it ended. */
    bool waitForExit (int deadlineMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;

        while (isRunning() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (pollMs);

        return ! isRunning();
    }

    bool exitedCleanly() const
    {
        return hasExited && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
    juce::String output() const { return log.loadFileAsString(); }

    pid_t pid = -1;

private:
    juce::File log;
    bool hasExited = false;
    int status = 0;
};

/** What the editor looks like on screen, found inside the app's window. */
struct Screen
{
    juce::uint32 at (int x, int y) const
    {
        x += originX;
        y += originY;
        return (x >= 0 && y >= 0 && x < shot.width && y < shot.height)
                   ? shot.pixels[(size_t) (y * shot.width + x)]
                   : 0;
    }

    int count (juce::Rectangle<int> area, juce::uint32 colour) const
    {
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += isNear (at (x, y), colour, 24) ? 1 : 0;

        return n;
    }

    /** The editor's own background and its first panel, where the design puts them. */
    bool showsEditor() const { return isNear (at (5, 5), bg) && isNear (at (18, 164), panel); }

    /** The editor's timer has run: the browser shows the current program's name. */
    bool showsProgramName() const { return count ({ 780, 24, 220, 16 }, text) > 20; }

    XSession::Capture shot;
    int originX = 0, originY = 0;
};

/** Captures the window until the editor shows in it. The editor fills the window's content at
    the default size; the frame around it is as wide at the sides as at the bottom. */
Screen waitForEditor (const XSession& x, unsigned long window, AppProcess& app)
{
    Screen screen;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;

    while (app.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        screen.shot = x.capture (window);

        if (screen.shot.width >= designWidth && screen.shot.height >= designHeight)
        {
            screen.originX = (screen.shot.width - designWidth) / 2;
            screen.originY = screen.shot.height - designHeight - screen.originX;

            if (screen.showsEditor() && screen.showsProgramName())
                return screen;
        }

        juce::Thread::sleep (pollMs);
    }

    return screen;
}

unsigned long waitForWindow (const XSession& x, AppProcess& app)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;

    while (app.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        if (const auto window = x.findWindow ((int) app.pid, "Orvane"))
            return window;

        juce::Thread::sleep (pollMs);
    }

    return 0;
}

/** Asks the app to close, as a window manager's close button does, and again every two seconds
    until it has: on a loaded machine a first request has been seen to go unanswered, the app
    idle in its event loop with its window up. Ignoring a close for good is still a failure. */
bool closeAndWait (const XSession& x, unsigned long window, AppProcess& app)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;
    while (app.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        x.requestClose (window);
        app.waitForExit (2000);
    }
    return ! app.isRunning();
}

/** The state blob of a processor on `program`, as the app keeps it in its settings. */
juce::String stateOnProgram (int program, int boundController = -1)
{
    OrvaneProcessor processor;
    processor.setCurrentProgram (program);
    processor.midiControl.bind (boundController, orvane::param::cutoff);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob.toBase64Encoding();
}

std::unique_ptr<juce::PropertiesFile> readSettings (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1; // read only
    return std::make_unique<juce::PropertiesFile> (file, options);
}

class StandaloneApp : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (x.isOpen()) << "no X display: run the tests under xvfb-run (make test does)";
        ASSERT_GE (x.screenDepth(), 24) << "colour checks need a 24-bit screen";
        ASSERT_GE (x.screenWidth(), designWidth + 40) << "the window must fit the screen";
        ASSERT_GE (x.screenHeight(), designHeight + 60) << "the window must fit the screen";
    }

    /** Runs the app until its editor shows, checks what it shows, then closes the window. */
    void runOnce (const juce::File& screenshot = {})
    {
        AppProcess app (home);
        ASSERT_TRUE (app.hasStarted()) << appPath();

        const auto window = waitForWindow (x, app);
        ASSERT_NE (window, 0ul) << "no window titled Orvane\n" << app.output();

        const auto screen = waitForEditor (x, window, app);
        ASSERT_TRUE (screen.showsEditor() && screen.showsProgramName())
            << "the window never showed the editor with its program\n"
            << app.output();

        for (const auto& [px, py] : { std::pair{ 284, 150 }, { 700, 622 }, { 1112, 300 } })
            EXPECT_TRUE (isNear (screen.at (px, py), bg)) << px << ", " << py;

        // Every section panel, left of its controls.
        for (int k = 0; k < 12; ++k)
            EXPECT_TRUE (isNear (screen.at (18 + 275 * (k % 4), 164 + 188 * (k / 4)), panel)) << k;

        // Title in text colour and subtitle in accent; the light idles at alpha 0.15 with no
        // sound card to play through.
        EXPECT_GT (screen.count ({ 18, 12, 520, 32 }, text), 100);
        EXPECT_GT (screen.count ({ 20, 42, 520, 14 }, accent), 40);
        EXPECT_TRUE (isNear (screen.at (561, 31), over (bg, accent, 38)));
        EXPECT_TRUE (isNear (screen.at (527, 695), 0xffd9d5e0)); // a white key

        // With the arpeggiator off, its Gate knob's value arc is dim (nine o'clock on its dial).
        EXPECT_TRUE (isNear (screen.at (84, 574), dim));

        if (screenshot != juce::File())
        {
            juce::Image image (juce::Image::RGB, screen.shot.width, screen.shot.height, false);

            for (int y = 0; y < image.getHeight(); ++y)
                for (int px = 0; px < image.getWidth(); ++px)
                    image.setPixelAt (
                        px, y,
                        juce::Colour (screen.shot.pixels[(size_t) (y * image.getWidth() + px)]));

            screenshot.deleteFile();
            juce::FileOutputStream out (screenshot);
            EXPECT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
        }

        ASSERT_TRUE (closeAndWait (x, window, app))
            << "the app did not quit on WM_DELETE_WINDOW\n" << app.output();
        EXPECT_TRUE (app.exitedCleanly()) << app.output();
    }

    XSession x;
    TemporaryHome home;
};
} // namespace

TEST_F (StandaloneApp, FirstStartWritesItsSettingsOnQuit)
{
    ASSERT_FALSE (home.settingsFile().exists());
    runOnce();

    ASSERT_TRUE (home.settingsFile().existsAsFile());
    const auto settings = readSettings (home.settingsFile());

    for (const auto* key : { "audioSetup", "shouldMuteInput", "filterState", "windowX", "windowY" })
        EXPECT_TRUE (settings->containsKey (key)) << key;

    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (settings->getValue ("filterState")));
    OrvaneProcessor restored;
    restored.setCurrentProgram (3);
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.getCurrentProgram(), 0);
}

TEST_F (StandaloneApp, LastStateComesBackAtTheNextStart)
{
    // "Cathedral Lead" (program 7): its parameters differ from the defaults, and loading a state
    // never re-applies the preset, so they can only come back from the saved blob.
    {
        auto settings = readSettings (home.settingsFile());
        settings->setValue ("filterState", stateOnProgram (7, 20));
        ASSERT_TRUE (settings->save());
    }

    runOnce (juce::File (ORVANE_SCREENSHOT_PATH));

    const auto settings = readSettings (home.settingsFile());
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (settings->getValue ("filterState")));

    OrvaneProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.getCurrentProgram(), 7);
    EXPECT_NEAR (restored.parameters.getRawParameterValue ("cutoff")->load(), 3500.0f, 0.5f);
    EXPECT_EQ (restored.parameters.getRawParameterValue ("o1wave")->load(), 6.0f);
    EXPECT_EQ (restored.midiControl.parameterFor (20), orvane::param::cutoff) << "the MIDI learn binding";
}

// The icon is packaging/orvane.svg drawn 128 pixels wide, two pixels to a unit of its 64-unit
// grid: a rounded square of the window's black holding one of the panel's knobs, its value arc
// (radius 20 around 32, 32) in accent from the bottom left over the top to two o'clock, the rest
// of the sweep in dim, the knob's body (radius 11) and its pointer as the editor draws them.
TEST_F (StandaloneApp, WindowCarriesOrvanesIcon)
{
    AppProcess app (home);
    ASSERT_TRUE (app.hasStarted()) << appPath();
    const auto window = waitForWindow (x, app);
    ASSERT_NE (window, 0ul) << "no window titled Orvane\n" << app.output();

    // JUCE maps a new window before its owner can give it the icon, so the icon comes a moment
    // later; a task bar hears of it as a property change.
    auto icon = x.icon (window);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;

    while (icon.width == 0 && app.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (pollMs);
        icon = x.icon (window);
    }

    ASSERT_EQ (icon.width, 128);
    ASSERT_EQ (icon.height, 128);
    const auto at = [&icon] (double u, double v)
    { return icon.pixels[(size_t) ((int) (v * 2) * icon.width + (int) (u * 2))]; };

    EXPECT_EQ (at (0.5, 0.5) >> 24, 0u) << "the corners outside the rounded square are clear";
    EXPECT_TRUE (isNear (at (5, 32), bg));
    EXPECT_EQ (at (5, 32) >> 24, 0xffu);

    // Nine o'clock, twelve o'clock, and half past three on the value arc's circle.
    EXPECT_TRUE (isNear (at (12, 32), accent));
    EXPECT_TRUE (isNear (at (32, 12), accent));
    EXPECT_TRUE (isNear (at (51.7, 35.5), dim));

    // The body is the panel colour brightened by 0.15, as on the editor's knobs; the pointer
    // runs from the centre towards two o'clock.
    EXPECT_TRUE (isNear (at (27, 37), 0xff323033));
    EXPECT_TRUE (isNear (at (37.5, 28.5), text));

    ASSERT_TRUE (closeAndWait (x, window, app)) << "the app did not quit on WM_DELETE_WINDOW\n" << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();
}

// A preset saved from the header's menu, as a user saves one: the name typed into the dialog,
// the file in the user's folder, and after a restart the browser has it (the "<" arrow steps
// from Init, the first preset, round to the last one, which is the new preset).
TEST_F (StandaloneApp, APresetSavedFromTheMenuIsThereAfterARestart)
{
    const auto presets = home.folder.getChildFile (".local/share/Orvane/Presets");
    const auto saved = presets.getChildFile ("E2E Lead.orvpreset");
    const auto waitFor = [] (const std::function<bool()>& done)
    {
        // Asked once a round: a check may act (click) as well as look.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;
        bool isDone = false;
        while (! (isDone = done()) && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (pollMs);
        return isDone;
    };
    const auto clickAt = [this] (unsigned long window, const Screen& screen, int x, int y)
    { this->x.click (window, screen.originX + x, screen.originY + y); };

    {
        AppProcess app (home);
        const auto window = waitForWindow (x, app);
        ASSERT_NE (window, 0ul) << app.output();
        const auto screen = waitForEditor (x, window, app);
        ASSERT_TRUE (screen.showsEditor()) << app.output();

        // Each step waits for the window it opens: on a loaded machine a menu or a dialog can
        // take far longer than a person would notice. A menu that opens but never hears its
        // keys (seen now and then on a loaded test server) is closed and opened again.
        x.focus (window); // as a window manager does with a new window
        bool hasDialog = false;
        for (int attempt = 0; attempt < 8 && ! hasDialog && app.isRunning(); ++attempt)
        {
            clickAt (window, screen, 1091, 32); // the "..." button beside the arrows
            if (! waitBriefly ([&] { return x.countWindows ((int) app.pid) > 1; }))
                continue;
            x.pressKeys ({ "Down", "Return" }); // "Save" waits for a preset of your own: "Save As..."
            hasDialog = waitBriefly ([&] { return x.findWindow ((int) app.pid, "Save As") != 0; });
            if (! hasDialog)
            {
                x.pressKeys ({ "Escape" });
                waitBriefly ([&] { return x.countWindows ((int) app.pid) == 1; });
            }
        }
        ASSERT_TRUE (hasDialog) << "no \"Save As\" dialog\n" << app.output();
        juce::Thread::sleep (300); // the dialog gives its name field the focus once it is shown
        x.pressKeys ({ "ctrl+a" });
        x.type ("E2E Lead");
        x.pressKeys ({ "Return" });
        EXPECT_TRUE (waitFor ([&] { return saved.existsAsFile(); })) << "no preset file in " << presets.getFullPathName();

        ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
        EXPECT_TRUE (app.exitedCleanly()) << app.output();
    }

    const auto preset = orvane::readPresetFile (saved);
    ASSERT_TRUE (preset.has_value());
    EXPECT_EQ (preset->name, "E2E Lead");
    EXPECT_NEAR (preset->values[orvane::param::cutoff], 2500.0f, 0.01f) << "Init's cutoff";

    // The song moves on to Init, so that only the folder can bring the preset back.
    {
        auto settings = readSettings (home.settingsFile());
        settings->setValue ("filterState", stateOnProgram (0));
        ASSERT_TRUE (settings->save());
    }

    {
        AppProcess app (home);
        const auto window = waitForWindow (x, app);
        ASSERT_NE (window, 0ul) << app.output();
        const auto screen = waitForEditor (x, window, app);
        clickAt (window, screen, 753, 32); // "<"
        juce::Thread::sleep (500);
        ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
    }

    const auto settings = readSettings (home.settingsFile());
    juce::MemoryBlock blob;
    ASSERT_TRUE (blob.fromBase64Encoding (settings->getValue ("filterState")));
    OrvaneProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto origin = restored.userPresetOrigin();
    ASSERT_TRUE (origin.has_value()) << "the arrow did not reach the saved preset";
    EXPECT_EQ (origin->name, "E2E Lead");
}

// The computer keys play whenever the window has the focus: after start-up, after the preset
// arrows, a preset picked in the browser and a knob. A held key shows on the on-screen keyboard,
// which draws the keyboard state: the key turns the accent colour and back when let go.
TEST_F (StandaloneApp, ComputerKeysPlayAfterTheArrowsTheBrowserAndAKnob)
{
    AppProcess app (home);
    const auto window = waitForWindow (x, app);
    ASSERT_NE (window, 0ul) << app.output();
    auto screen = waitForEditor (x, window, app);
    ASSERT_TRUE (screen.showsEditor()) << app.output();

    // White keys from note 24 at x 14, 21.84 wide; below the black keys at y 692.
    const auto keyX = [] (int whiteIndex) { return 14 + (int) (21.84 * whiteIndex + 10.9); };
    const auto isHeld = [&] (int px)
    {
        screen.shot = x.capture (window);
        const auto colour = juce::Colour (screen.at (px, 692));
        return colour.getRed() > colour.getBlue() + 80;
    };
    const auto waitUntil = [&] (const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000u;
        while (! done() && juce::Time::getMillisecondCounter() < end && app.isRunning())
            juce::Thread::sleep (pollMs);
        return done();
    };
    const auto playsKey = [&] (const char* key, int whiteIndex)
    {
        x.holdKey (key, true);
        const bool shown = waitUntil ([&] { return isHeld (keyX (whiteIndex)); });
        x.holdKey (key, false);
        const bool released = waitUntil ([&] { return ! isHeld (keyX (whiteIndex)); });
        return shown && released;
    };
    const auto clickAt = [&] (int px, int py) { x.click (window, screen.originX + px, screen.originY + py); };

    x.focus (window);
    EXPECT_TRUE (playsKey ("a", 28)) << "after start-up: a plays note 72";

    clickAt (1057, 32); // ">"
    juce::Thread::sleep (300);
    EXPECT_TRUE (playsKey ("s", 29)) << "after the arrow: s plays note 74";

    // The browser's list opens and a preset is picked from it. As with the presets menu, a list
    // that opens but never hears its keys (seen now and then on a loaded test server) is closed
    // and opened again.
    const auto isClosed = [&] { return x.countWindows ((int) app.pid) == 1; };
    bool hasPicked = false;
    for (int attempt = 0; attempt < 6 && ! hasPicked && app.isRunning(); ++attempt)
    {
        clickAt (905, 32);
        if (! waitBriefly ([&] { return x.countWindows ((int) app.pid) > 1; }))
            continue;
        x.pressKeys ({ "Down", "Return" });
        hasPicked = waitBriefly (isClosed);
        if (! hasPicked)
        {
            x.pressKeys ({ "Escape" });
            if (! waitBriefly (isClosed))
                clickAt (905, 32);
            waitBriefly (isClosed);
        }
    }
    ASSERT_TRUE (hasPicked) << "no preset picked from the browser";
    x.focus (window);
    EXPECT_TRUE (playsKey ("d", 30)) << "after the browser: d plays note 76";

    clickAt (955, 160); // the filter's Cutoff knob
    juce::Thread::sleep (300);
    EXPECT_TRUE (playsKey ("f", 31)) << "after a knob: f plays note 77";

    ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();
}

// The size the window had, and where it was, come back at the next start; the editor keeps its
// shape, so the window is the editor's 840 x 540 plus JUCE's title bar and frame.
TEST_F (StandaloneApp, WindowSizeAndPositionComeBack)
{
    {
        auto settings = readSettings (home.settingsFile());
        settings->setValue ("windowX", 100);
        settings->setValue ("windowY", 80);
        settings->setValue ("windowWidth", 840);
        settings->setValue ("windowHeight", 540);
        ASSERT_TRUE (settings->save());
    }

    AppProcess app (home);
    const auto window = waitForWindow (x, app);
    ASSERT_NE (window, 0ul) << app.output();
    auto placed = x.geometry (window);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;
    // The window may show at some other size for a moment before the editor has taken its own.
    while (! (placed.width >= 840 && placed.width < designWidth && placed.x == 100) && app.isRunning()
           && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (pollMs);
        placed = x.geometry (window);
    }

    EXPECT_EQ (placed.x, 100);
    EXPECT_EQ (placed.y, 80);
    EXPECT_GE (placed.width - 840, 0);
    EXPECT_LE (placed.width - 840, 16);
    EXPECT_GE (placed.height - 540, 20);
    EXPECT_LE (placed.height - 540, 60);

    ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();

    const auto settings = readSettings (home.settingsFile());
    EXPECT_EQ (settings->getIntValue ("windowWidth"), 840);
    EXPECT_EQ (settings->getIntValue ("windowHeight"), 540);
    EXPECT_EQ (settings->getIntValue ("windowX"), 100);
    EXPECT_EQ (settings->getIntValue ("windowY"), 80);
}

// A menu or a dialog that closes leaves the panel under it as it was, while the mouse stays
// still. The test server has no compositor, as a bare desktop has none: the server leaves the
// closed window's pixels where they were until the app draws the uncovered area again.
TEST_F (StandaloneApp, AClosedMenuOrDialogLeavesNoPictureBehind)
{
    AppProcess app (home);
    const auto window = waitForWindow (x, app);
    ASSERT_NE (window, 0ul) << app.output();
    const auto screen = waitForEditor (x, window, app);
    ASSERT_TRUE (screen.showsEditor()) << app.output();
    x.focus (window);

    const auto isClosed = [&] { return x.countWindows ((int) app.pid) == 1; };
    const auto menuButton = juce::Point<int> (screen.originX + 1091, screen.originY + 32); // "..."

    struct Case
    {
        const char* what;
        std::vector<const char*> keysInTheMenu; // none: the menu itself is closed
    };
    for (const auto& c : { Case { "the presets menu", {} }, Case { "the Save As dialog", { "Down", "Return" } } })
    {
        // The pointer rests where it will be when the picture is taken again.
        x.movePointer (window, menuButton.x, menuButton.y);
        juce::Thread::sleep (500);
        const auto before = x.capture (window);
        const auto frame = x.geometry (window);

        // Where the app's other windows were, in the main window's pixels.
        std::vector<juce::Rectangle<int>> covered;
        const auto noteOtherWindows = [&]
        {
            for (const auto other : x.windows ((int) app.pid))
                if (other != window)
                {
                    const auto g = x.geometry (other);
                    covered.emplace_back (g.x - frame.x, g.y - frame.y, g.width, g.height);
                }
        };

        bool isOpen = false;
        for (int attempt = 0; attempt < 6 && ! isOpen && app.isRunning(); ++attempt)
        {
            x.click (window, menuButton.x, menuButton.y);
            if (! waitBriefly ([&] { return x.countWindows ((int) app.pid) > 1; }))
                continue;
            juce::Thread::sleep (300); // drawn in full
            noteOtherWindows();
            if (c.keysInTheMenu.empty())
            {
                isOpen = true;
                break;
            }
            x.pressKeys (c.keysInTheMenu);
            isOpen = waitBriefly ([&] { return x.findWindow ((int) app.pid, "Save As") != 0; });
            if (! isOpen)
            {
                // A menu that never heard its keys (seen on a loaded test server) goes again.
                x.pressKeys ({ "Escape" });
                waitBriefly (isClosed);
            }
        }
        ASSERT_TRUE (isOpen) << c.what << " never opened\n" << app.output();
        juce::Thread::sleep (300);
        noteOtherWindows();

        x.pressKeys ({ "Escape" });
        ASSERT_TRUE (waitBriefly (isClosed)) << c.what << " did not close";
        juce::Thread::sleep (1000); // far longer than a redraw takes; the mouse stays still

        const auto after = x.capture (window);
        ASSERT_EQ (after.width, before.width);
        ASSERT_EQ (after.height, before.height);
        const auto bounds = juce::Rectangle<int> (before.width, before.height);
        int changed = 0, compared = 0;
        for (const auto& area : covered)
        {
            const auto inside = area.getIntersection (bounds);
            for (int py = inside.getY(); py < inside.getBottom(); ++py)
                for (int px = inside.getX(); px < inside.getRight(); ++px)
                {
                    const auto i = (size_t) (py * before.width + px);
                    changed += isNear (before.pixels[i], after.pixels[i]) ? 0 : 1;
                    ++compared;
                }
        }
        EXPECT_GT (compared, 10000) << c.what << ": its window did not cover the panel";
        EXPECT_EQ (changed, 0) << c.what << " left " << changed << " of " << compared
                               << " pixels behind";
    }

    ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();
}

namespace
{
/** An X server of the test's own, as a fresh login has it before its window manager starts:
    no client has created the window manager's atoms yet. */
struct PrivateDisplay
{
    PrivateDisplay()
    {
        for (int n = 91; n < 140 && name.empty(); ++n)
            if (! juce::File ("/tmp/.X" + juce::String (n) + "-lock").exists()
                && ! juce::File ("/tmp/.X11-unix/X" + juce::String (n)).exists())
                if (server.start (juce::StringArray { "Xvfb", ":" + juce::String (n), "-screen", "0",
                                                      "1400x900x24", "-nolisten", "tcp" },
                                  0))
                    name = ":" + std::to_string (n);
    }

    ~PrivateDisplay() { server.kill(); }

    juce::ChildProcess server;
    std::string name;
};
} // namespace

// The settings dialog is the one window with the window manager's own title bar. Closed with
// that bar's button under a window manager that started after the app, it used to end the app
// with status 1 and lose its settings: JUCE had found no WM_DELETE_WINDOW on the fresh display,
// so its windows did not announce the protocol and the manager killed the client instead.
TEST_F (StandaloneApp, ClosingTheSettingsDialogThroughALateWindowManagerKeepsTheAppRunning)
{
    PrivateDisplay display;
    ASSERT_FALSE (display.name.empty()) << "no Xvfb";
    XSession fresh (display.name.c_str());
    ASSERT_TRUE (fresh.isOpen()) << display.name;

    AppProcess app (home, display.name);
    const auto window = waitForWindow (fresh, app);
    ASSERT_NE (window, 0ul) << app.output();
    ASSERT_TRUE (waitForEditor (fresh, window, app).showsEditor()) << app.output();

    juce::ChildProcess manager;
    ASSERT_TRUE (manager.start (juce::StringArray { "env", juce::String ("DISPLAY=") + display.name,
                                                    "openbox", "--sm-disable" },
                                0));
    const auto waitFor = [] (const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;
        while (! done() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (pollMs);
        return done();
    };
    ASSERT_TRUE (waitFor ([&] { return fresh.hasWindowManager(); })) << "openbox did not start";

    // The app draws its own title bar; the late manager adds none above it.
    ASSERT_TRUE (waitFor ([&] { return fresh.frameTop (window) >= 0; })) << "openbox did not frame the window";
    EXPECT_EQ (fresh.frameTop (window), 0) << "a second title bar above the app's own";

    // "Options" in the window's own title bar, then its first item, "Audio/MIDI Settings...", a
    // few pixels below the menu's top edge. The menu lights an item once it has seen the pointer
    // over it, and only a lit item takes a click; on a busy machine a click can go unseen, so
    // the whole round is tried again until the dialog shows.
    unsigned long dialog = 0;
    const auto openSettings = [&]
    {
        const auto waitUntil = [] (int ms, const std::function<bool()>& done)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
            while (! done() && juce::Time::getMillisecondCounter() < end)
                juce::Thread::sleep (pollMs);
            return done();
        };
        if (fresh.countWindows ((int) app.pid) < 2)
            fresh.click (window, 30, 14);
        if (! waitUntil (3000, [&] { return fresh.countWindows ((int) app.pid) > 1; }))
            return false;
        for (const auto menu : fresh.windows ((int) app.pid))
            if (menu != window)
            {
                fresh.movePointer (menu, fresh.geometry (menu).width / 2, 12);
                juce::Thread::sleep (400);
                fresh.click (menu, fresh.geometry (menu).width / 2, 12);
            }
        return waitUntil (3000, [&] { return (dialog = fresh.findWindow ((int) app.pid, "Audio/MIDI Settings")) != 0; });
    };
    ASSERT_TRUE (waitFor (openSettings)) << "no settings dialog\n" << app.output();

    fresh.closeThroughWindowManager (dialog);
    EXPECT_TRUE (waitFor ([&] { return ! app.isRunning() || fresh.findWindow ((int) app.pid, "Audio/MIDI Settings") == 0; }));
    juce::Thread::sleep (500);
    ASSERT_TRUE (app.isRunning()) << "the app ended when its settings dialog was closed\n" << app.output();

    ASSERT_TRUE (closeAndWait (fresh, window, app)) << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();
    EXPECT_TRUE (home.settingsFile().existsAsFile());
    manager.kill();
}

// Where the state dialogs open and the name the save dialog suggests.
TEST (StateFiles, OpenInTheLastFolderAndSuggestThePresetsName)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const TemporaryHome folder;
    const auto last = folder.folder.getChildFile ("Old Song.orvane-state");

    struct Case
    {
        juce::String lastStateFile, presetName;
        juce::File expected;
    };
    for (const auto& c : { Case { "", "Cold Bass Machine", documents.getChildFile ("Cold Bass Machine.orvane-state") },
                           Case { last.getFullPathName(), "Init", folder.folder.getChildFile ("Init.orvane-state") },
                           Case { folder.folder.getFullPathName(), "Init", folder.folder.getChildFile ("Init.orvane-state") },
                           Case { "/no/such/folder/x.orvane-state", "Init", documents.getChildFile ("Init.orvane-state") },
                           Case { "relative/x", "Init", documents.getChildFile ("Init.orvane-state") },
                           Case { "", "Bass: Deep/Low?", documents.getChildFile ("Bass DeepLow.orvane-state") },
                           Case { "", "..", documents.getChildFile ("Orvane.orvane-state") },
                           Case { "", "  ", documents.getChildFile ("Orvane.orvane-state") } })
        EXPECT_EQ (orvane::suggestedStateFile (c.lastStateFile, c.presetName), c.expected)
            << c.lastStateFile << " / " << c.presetName;

    EXPECT_EQ (orvane::withStateExtension (juce::File ("/tmp/a")), juce::File ("/tmp/a.orvane-state"));
    EXPECT_EQ (orvane::withStateExtension (juce::File ("/tmp/a.bin")), juce::File ("/tmp/a.bin"));
    EXPECT_EQ (orvane::withStateExtension (juce::File()), juce::File());
}

namespace
{
/** A program of the JACK tools, started with the private server's name in its environment;
    asked to end (SIGTERM) when it goes, as a user's Ctrl-C would, so that jackd cleans up. */
class JackProgram
{
public:
    JackProgram (const std::string& server, std::vector<std::string> args, const juce::File& log)
    {
        std::vector<std::string> environment;
        for (auto** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "JACK_", 5) != 0)
                environment.emplace_back (*e);
        for (const auto* v : { "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1" })
            environment.emplace_back (v);
        environment.push_back ("JACK_DEFAULT_SERVER=" + server);

        std::vector<char*> envp, argv;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto logPath = log.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~JackProgram()
    {
        if (pid > 0 && ! hasEnded)
        {
            kill (pid, SIGTERM);
            if (! waitForExit (5000))
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }
    }

    /** True once it has ended, with its exit status 0. */
    bool waitForExit (int deadlineMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) deadlineMs;
        while (pid > 0 && ! hasEnded && juce::Time::getMillisecondCounter() < end)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
                hasEnded = true;
            else
                juce::Thread::sleep (pollMs);
        }
        return hasEnded && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }

    pid_t pid = -1;

private:
    bool hasEnded = false;
    int status = 0;
};
} // namespace

// The app on a JACK server of the test's own with the dummy backend, so no sound card and no
// running JACK are needed: its two outputs and its MIDI input appear, and a note played into
// that input by a JACK client (jack_midiseq: A4 for half a second, every second) comes back as
// sound on both outputs, recorded by another (jack_rec).
TEST_F (StandaloneApp, PlaysThroughJack)
{
    const auto server = "orvane-app-test-" + std::to_string (getpid());
    const auto log = home.folder.getChildFile ("jack.log");
    JackProgram jackd (server, { "jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "512" }, log);
    ASSERT_GT (jackd.pid, 0) << "jackd did not start";
    ASSERT_TRUE (JackProgram (server, { "jack_wait", "-s", server, "-w", "-t", "30" }, log).waitForExit (35000))
        << log.loadFileAsString();

    {
        auto settings = readSettings (home.settingsFile());
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioOutputDeviceName", "system");
        setup.setAttribute ("audioInputDeviceName", "");
        setup.setAttribute ("audioDeviceRate", 48000);
        setup.setAttribute ("audioDeviceBufferSize", 512);
        settings->setValue ("audioSetup", &setup);
        ASSERT_TRUE (settings->save());
    }

    AppProcess app (home, {}, { "JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1" });
    const auto window = waitForWindow (x, app);
    ASSERT_NE (window, 0ul) << app.output();

    const auto ports = home.folder.getChildFile ("ports.txt");
    const auto listPorts = [&]
    {
        ports.deleteFile();
        JackProgram (server, { "jack_lsp" }, ports).waitForExit (10000);
        return juce::StringArray::fromLines (ports.loadFileAsString().trim());
    };
    juce::StringArray seen;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) startDeadlineMs;
    while (! seen.contains ("Orvane:midi_in") && app.isRunning() && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep (200);
        seen = listPorts();
    }
    for (const auto* port : { "Orvane:out_1", "Orvane:out_2", "Orvane:midi_in" })
        EXPECT_TRUE (seen.contains (port)) << port << "\n" << seen.joinIntoString ("\n") << "\n" << app.output();

    const auto recording = home.folder.getChildFile ("out.wav");
    JackProgram recorder (server, { "jack_rec", "-f", recording.getFullPathName().toStdString(), "-d", "3",
                                    "Orvane:out_1", "Orvane:out_2" }, log);
    JackProgram sequencer (server, { "jack_midiseq", "orvseq", "48000", "0", "69", "24000" }, log);
    juce::Thread::sleep (500);
    EXPECT_TRUE (JackProgram (server, { "jack_connect", "orvseq:out", "Orvane:midi_in" }, log).waitForExit (10000))
        << log.loadFileAsString();
    EXPECT_TRUE (recorder.waitForExit (20000)) << log.loadFileAsString();

    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (recording.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << log.loadFileAsString();
    ASSERT_EQ (reader->numChannels, 2u);
    juce::Range<float> levels[2];
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT (std::max (-levels[c].getStart(), levels[c].getEnd()), 0.05f) << "channel " << c;

    ASSERT_TRUE (closeAndWait (x, window, app)) << app.output();
    EXPECT_TRUE (app.exitedCleanly()) << app.output();
}
