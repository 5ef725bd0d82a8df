// The stand-alone application object. JUCE's own (juce::StandaloneFilterApp) cannot give its
// window an icon, so this one takes its place; the name, the version, the settings file and its
// keys, the options menu and quitting after saving the state are kept as JUCE's. Its window adds
// the tempo to the title bar, remembers its size with its position, asks before throwing the
// sound away, and saves states as .orvane-state files named after the preset.

#include "StateFiles.h"
#include "TempoBar.h"
#include "WindowIcon.h"
#include "WindowManagerAtoms.h"
#include "plugin/OrvaneProcessor.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// JUCE's stand-alone classes expect the modules above to be in already.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// Our patch to JUCE's JACK device (scripts/juce-patches) hands over what reaches its MIDI port.
namespace juce
{
void setJackMidiInputHandler (void (*) (void*, const uint8*, int, int, int), void*);
}

namespace orvane
{
namespace
{
/** JACK's MIDI goes where the ALSA inputs' goes: into the player's collector, stamped with the
    time of its frame in the cycle. Short messages only (notes, controllers, clock): a long sysex
    would allocate on JACK's thread, and the synth has no use for one. */
void takeJackMidi (void* user, const juce::uint8* data, int size, int frame, int numFrames)
{
    if (user == nullptr || data == nullptr || size < 1 || size > 3)
        return;
    auto& holder = *static_cast<juce::StandalonePluginHolder*> (user);
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    const auto lateBy = rate > 0.0 ? (numFrames - frame) / rate : 0.0;
    holder.player.getMidiMessageCollector().addMessageToQueue (
        juce::MidiMessage (data, size, juce::Time::getMillisecondCounterHiRes() * 0.001 - lateBy));
}

juce::Image windowIcon()
{
    return juce::ImageFileFormat::loadFrom (window_icon::png, window_icon::pngSize);
}

OrvaneProcessor* orvaneProcessorOf (juce::StandalonePluginHolder& holder)
{
    return dynamic_cast<OrvaneProcessor*> (holder.processor.get());
}

std::function<TempoSource*()> tempoSourceOf (juce::StandalonePluginHolder& holder)
{
    return [&holder]() -> TempoSource*
    {
        auto* processor = orvaneProcessorOf (holder);
        return processor != nullptr ? &processor->tempo : nullptr;
    };
}

/** The name of the preset the sound came from: a user preset's, else the factory program's. */
juce::String presetNameOf (OrvaneProcessor& processor)
{
    if (const auto origin = processor.userPresetOrigin())
        return origin->name;
    const auto program = processor.currentProgram.load();
    return program >= 0 && program < processor.getNumPrograms() ? processor.getProgramName (program)
                                                                  : juce::String();
}

/** JUCE's stand-alone window with Orvane's icon, the tempo in its title bar, its size kept in
    the settings ("windowWidth", "windowHeight": the editor's size), and its own answers to the
    options menu's state items. */
class OrvaneWindow final : public juce::StandaloneFilterWindow
{
public:
    OrvaneWindow (const juce::String& title,
                  juce::Colour background,
                  std::unique_ptr<juce::StandalonePluginHolder> holder)
        : juce::StandaloneFilterWindow (title, background, std::move (holder)), icon (windowIcon()),
          tempoBar (tempoSourceOf (*pluginHolder), pluginHolder->settings.get())
    {
        Component::addAndMakeVisible (tempoBar);

        // The base class put the window on the desktop before this object was complete, so
        // the override below missed that first peer.
        showIconOnPeer();
        restoreSize();
        resized(); // the base class laid out its title bar before the tempo was there
    }

    ~OrvaneWindow() override
    {
        if (auto* props = pluginHolder->settings.get())
            if (auto* editor = currentEditor())
            {
                props->setValue ("windowWidth", editor->getWidth());
                props->setValue ("windowHeight", editor->getHeight());
            }
    }

    // A window gets a new peer whenever it is taken off the desktop and put back; the icon is
    // a property of the peer, so every new one needs it again.
    void parentHierarchyChanged() override
    {
        juce::StandaloneFilterWindow::parentHierarchyChanged();
        showIconOnPeer();
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        // Beside JUCE's Options button, which sits at 8..68.
        const auto h = getTitleBarHeight();
        tempoBar.setBounds (76, 4, 210, juce::jmax (0, h - 6));
    }

    void handleMenuResult (int result) override
    {
        switch (result)
        {
            case 2: saveState(); break;
            case 3: loadState(); break;
            case 4: askToReset(); break;
            default: juce::StandaloneFilterWindow::handleMenuResult (result); break;
        }
    }

private:
    juce::AudioProcessorEditor* currentEditor() const
    {
        auto* processor = getAudioProcessor();
        return processor != nullptr ? processor->getActiveEditor() : nullptr;
    }

    // The editor keeps its own shape (its width decides its height) and limits; the window
    // follows the editor and stays on the display it was on.
    void restoreSize()
    {
        auto* props = pluginHolder->settings.get();
        auto* editor = currentEditor();
        if (props == nullptr || editor == nullptr)
            return;

        const auto width = props->getIntValue ("windowWidth", 0);
        const auto height = props->getIntValue ("windowHeight", 0);
        if (width <= 0 || height <= 0)
            return;

        setEditorSize (*editor, width, height);
    }

    void setEditorSize (juce::AudioProcessorEditor& editor, int width, int height)
    {
        const auto before = getBounds();
        if (auto* constrainer = editor.getConstrainer())
        {
            auto bounds = editor.getBounds().withSize (width, height);
            constrainer->checkBounds (bounds, editor.getBounds(), { 0, 0, 1 << 15, 1 << 15 },
                                      false, false, true, true);
            editor.setSize (bounds.getWidth(), bounds.getHeight());
        }
        else
        {
            editor.setSize (width, height);
        }

        const auto& displays = juce::Desktop::getInstance().getDisplays();
        if (auto* display = displays.getDisplayForRect (before))
        {
            const auto area = display->userArea;
            setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), before.getX()),
                                juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()), before.getY()));
        }
    }

    void showIconOnPeer()
    {
        if (auto* peer = getPeer(); peer != nullptr && icon.isValid())
            peer->setIcon (icon);
    }

    juce::String lastStateFile() const
    {
        auto* props = pluginHolder->settings.get();
        return props != nullptr ? props->getValue ("lastStateFile") : juce::String();
    }

    void rememberStateFile (const juce::File& file)
    {
        if (auto* props = pluginHolder->settings.get())
            props->setValue ("lastStateFile", file.getFullPathName());
    }

    void saveState()
    {
        auto* processor = orvaneProcessorOf (*pluginHolder);
        const auto name = processor != nullptr ? presetNameOf (*processor) : juce::String();
        chooser = std::make_unique<juce::FileChooser> ("Save current state",
                                                       suggestedStateFile (lastStateFile(), name),
                                                       juce::String ("*") + stateFileExtension);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode
                                  | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [this] (const juce::FileChooser& fc)
                              {
                                  const auto file = withStateExtension (fc.getResult());
                                  if (file == juce::File())
                                      return;
                                  rememberStateFile (file);

                                  juce::MemoryBlock data;
                                  getAudioProcessor()->getStateInformation (data);
                                  // Through a temporary file beside it, renamed over the target.
                                  if (! file.replaceWithData (data.getData(), data.getSize()))
                                      showProblem ("Error whilst saving",
                                                   "Couldn't write to " + file.getFullPathName());
                              });
    }

    // Any file may be picked: states saved before the extension existed have other names.
    void loadState()
    {
        chooser = std::make_unique<juce::FileChooser> ("Load a saved state",
                                                       stateFolder (lastStateFile()), "*");
        chooser->launchAsync (juce::FileBrowserComponent::openMode
                                  | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& fc)
                              {
                                  const auto file = fc.getResult();
                                  if (file == juce::File())
                                      return;
                                  rememberStateFile (file);

                                  juce::MemoryBlock data;
                                  if (file.loadFileAsData (data))
                                      getAudioProcessor()->setStateInformation (data.getData(), (int) data.getSize());
                                  else
                                      showProblem ("Error whilst loading",
                                                   "Couldn't read " + file.getFullPathName());
                              });
    }

    void askToReset()
    {
        const auto options =
            juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::QuestionIcon,
                                                          "Reset to default state",
                                                          "Throw the current sound away and start "
                                                          "again from the default state?",
                                                          "Reset", "Cancel", this);
        messageBox = juce::AlertWindow::showScopedAsync (options,
                                                         [this] (int answer)
                                                         {
                                                             if (answer == 1)
                                                                 reset();
                                                         });
    }

    // A new plug-in and editor: the tempo goes to the new processor, the window keeps its size.
    void reset()
    {
        const auto* editor = currentEditor();
        const auto width = editor != nullptr ? editor->getWidth() : 0;
        const auto height = editor != nullptr ? editor->getHeight() : 0;
        resetToDefaultState();
        tempoBar.apply();
        if (auto* newEditor = currentEditor(); newEditor != nullptr && width > 0)
            setEditorSize (*newEditor, width, height);
    }

    void showProblem (const juce::String& title, const juce::String& text)
    {
        messageBox = juce::AlertWindow::showScopedAsync (
            juce::MessageBoxOptions::makeOptionsOk (juce::MessageBoxIconType::WarningIcon, title, text),
            nullptr);
    }

    juce::Image icon;
    TempoBar tempoBar;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::ScopedMessageBox messageBox;
};

class OrvaneStandaloneApp final : public juce::JUCEApplication
{
public:
    OrvaneStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted (const juce::String&) override
    {
    }

    void initialise (const juce::String&) override
    {
        // Without a display there is no window to show; the processor still runs, as in
        // JUCE's own application.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            headlessHolder = createPluginHolder();
            headlessTempo = std::make_unique<TempoBar> (tempoSourceOf (*headlessHolder),
                                                        headlessHolder->settings.get());
            juce::setJackMidiInputHandler (takeJackMidi, headlessHolder.get());
            return;
        }

        mainWindow =
            std::make_unique<OrvaneWindow> (getApplicationName(),
                                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                juce::ResizableWindow::backgroundColourId),
                                            createPluginHolder());
        mainWindow->setVisible (true);
        windowManagerAtomsAreInPlace();
        juce::setJackMidiInputHandler (takeJackMidi, mainWindow->pluginHolder.get());
    }

    void shutdown() override
    {
        juce::setJackMidiInputHandler (nullptr, nullptr);
        headlessTempo = nullptr;
        headlessHolder = nullptr;
        mainWindow = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (headlessHolder != nullptr)
            headlessHolder->savePluginState();

        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // An open dialog (the audio settings, a file chooser) closes first; quitting waits for it.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app =
                                                     juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        }
        else
        {
            quit();
        }
    }

private:
    std::unique_ptr<juce::StandalonePluginHolder> createPluginHolder()
    {
        // The plug-in declares its buses itself, and MIDI devices open only when the user picks
        // them in the settings, as with JUCE's own application on a desktop.
        return std::make_unique<juce::StandalonePluginHolder> (
            settings.getUserSettings(), false, juce::String(), nullptr,
            juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<OrvaneWindow> mainWindow;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::unique_ptr<TempoBar> headlessTempo; ///< never shown: gives the processor its tempo
};
} // namespace
} // namespace orvane

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new orvane::OrvaneStandaloneApp();
}
