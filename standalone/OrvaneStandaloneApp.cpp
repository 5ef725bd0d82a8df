// The stand-alone application object. JUCE's own (juce::StandaloneFilterApp) cannot give its
// window an icon, so this one takes its place; everything else is kept exactly as JUCE's: the
// name, the version, the settings file and its keys, the options menu, the saved window
// position, and quitting after saving the state.

#include "WindowIcon.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

// JUCE's stand-alone classes expect the modules above to be in already.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace orvane
{
namespace
{
juce::Image windowIcon()
{
    return juce::ImageFileFormat::loadFrom (window_icon::png, window_icon::pngSize);
}

/** JUCE's stand-alone window, showing Orvane's icon in the task bar and window switcher. */
class OrvaneWindow final : public juce::StandaloneFilterWindow
{
public:
    OrvaneWindow (const juce::String& title,
                  juce::Colour background,
                  std::unique_ptr<juce::StandalonePluginHolder> holder)
        : juce::StandaloneFilterWindow (title, background, std::move (holder)), icon (windowIcon())
    {
        // The base class put the window on the desktop before this object was complete, so
        // the override below missed that first peer.
        showIconOnPeer();
    }

    // A window gets a new peer whenever it is taken off the desktop and put back; the icon is
    // a property of the peer, so every new one needs it again.
    void parentHierarchyChanged() override
    {
        juce::StandaloneFilterWindow::parentHierarchyChanged();
        showIconOnPeer();
    }

private:
    void showIconOnPeer()
    {
        if (auto* peer = getPeer(); peer != nullptr && icon.isValid())
            peer->setIcon (icon);
    }

    juce::Image icon;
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
            return;
        }

        mainWindow =
            std::make_unique<OrvaneWindow> (getApplicationName(),
                                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                juce::ResizableWindow::backgroundColourId),
                                            createPluginHolder());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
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
};
} // namespace
} // namespace orvane

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new orvane::OrvaneStandaloneApp();
}
