// The standalone app: the framework's plug-in window and player, with three changes:
// on a first start it plays through JACK when a server runs (the framework's own app
// takes the first device type that has devices, and ALSA comes before JACK); it keeps
// playing through JACK when the server stops and starts again (JackRecovery); and its
// options menu offers the presets of the user's VST3 preset folder and the factory
// bank, with the loaded preset's name beside the Options button.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "plugin/BuildTreePath.h"
#include "plugin/JackRecovery.h"
#include "plugin/Vst3PresetFile.h"

#include <utility>
#include <vector>

namespace
{
constexpr const char* audioSetupKey = "audioSetup"; // where the player keeps its device settings

// The factory bank beside the app in the build tree (the build writes it there), then
// the shared folders a package or a hand installation fills.
juce::Array<juce::File> factoryPresetFolders()
{
    juce::Array<juce::File> folders;
#ifdef ZARVA_APP_BUILD_TREE_PRESETS
    if (const auto built = kelvo::paths::inBuildTree (ZARVA_APP_BUILD_TREE_ROOT, ZARVA_APP_BUILD_TREE_PRESETS);
        built != juce::File())
        folders.add (built);
#endif
    folders.addArray (kelvo::presets::sharedPresetFolders());
    return folders;
}

// The window's title while the JACK server is away.
juce::String windowTitle (bool waitingForJack)
{
    const juce::String name = juce::CharPointer_UTF8 (JucePlugin_Name);
    return waitingForJack ? name + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 JACK server gone, waiting"))
                          : name;
}

// Every parameter's value, to tell whether a knob moved since a preset was loaded.
std::vector<float> parameterValues (const juce::AudioProcessor* processor)
{
    std::vector<float> values;
    if (processor != nullptr)
        for (auto* parameter : processor->getParameters())
            values.push_back (parameter->getValue());
    return values;
}

// The framework's window with the presets under its options menu: the user's folder
// merged with the factory bank (kelvo::presets::listPresets). A factory preset (one
// with our description) leaves the mix alone, since its state has no dry and wet; a
// user's preset is applied as saved. The loaded preset's name shows beside the
// Options button, marked once a knob moves, and the menu ticks it.
class PresetMenuWindow final : public juce::StandaloneFilterWindow, private juce::Timer
{
public:
    PresetMenuWindow (const juce::String& title, juce::Colour background,
                      std::unique_ptr<juce::StandalonePluginHolder> holder)
        : StandaloneFilterWindow (title, background, std::move (holder))
    {
        presetLabel.setJustificationType (juce::Justification::centredLeft);
        presetLabel.setInterceptsMouseClicks (false, false);
        Component::addAndMakeVisible (presetLabel);
    }

    void resized() override
    {
        StandaloneFilterWindow::resized();
        presetLabel.setBounds (76, 4, 260, getTitleBarHeight() - 4);
    }

private:
    static constexpr int firstPresetItem = 1000; // after the framework's own items
    static constexpr int resetItem = 4;          // the framework's "Reset to default state"

    void buttonClicked (juce::Button*) override
    {
        presets = kelvo::presets::listPresets (kelvo::presets::userPresetFolder(), factoryPresetFolders()).presets;

        juce::PopupMenu menu;
        menu.addItem (1, TRANS ("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem (2, TRANS ("Save current state..."));
        menu.addItem (3, TRANS ("Load a saved state..."));
        menu.addSeparator();
        menu.addItem (4, TRANS ("Reset to default state"));
        addPresetSection (menu, "Factory presets", true);
        addPresetSection (menu, "Your presets", false);

        menu.showMenuAsync (juce::PopupMenu::Options(), juce::ModalCallbackFunction::forComponent (menuChosen, this));
    }

    void addPresetSection (juce::PopupMenu& menu, const juce::String& title, bool factory) const
    {
        bool first = true;
        for (size_t i = 0; i < presets.size(); ++i)
        {
            const auto& listed = presets[i];
            if (listed.isFactory() != factory)
                continue;
            if (std::exchange (first, false))
                menu.addSectionHeader (title);
            menu.addItem (firstPresetItem + static_cast<int> (i),
                          listed.preset.name +
                              (listed.replacesFactory ? " (yours, in place of the factory preset)" : ""),
                          true, listed.file == loadedFile);
        }
    }

    static void menuChosen (int result, PresetMenuWindow* window)
    {
        if (window == nullptr || result == 0)
            return;
        if (result == resetItem)
            window->showLoadedPreset ({}, {});
        if (result < firstPresetItem)
            window->handleMenuResult (result);
        else if (static_cast<size_t> (result - firstPresetItem) < window->presets.size())
            window->applyPreset (window->presets[static_cast<size_t> (result - firstPresetItem)]);
    }

    void applyPreset (const kelvo::presets::ListedPreset& listed)
    {
        auto* processor = pluginHolder->processor.get();
        if (processor == nullptr)
            return;
        processor->setStateInformation (listed.preset.componentState.getData(),
                                        static_cast<int> (listed.preset.componentState.getSize()));
        showLoadedPreset (listed.preset.name, listed.file);
    }

    void showLoadedPreset (const juce::String& name, const juce::File& file)
    {
        loadedName = name;
        loadedFile = file;
        valuesAsLoaded = parameterValues (pluginHolder->processor.get());
        presetLabel.setText (name, juce::dontSendNotification);
        if (name.isEmpty())
            stopTimer();
        else
            startTimer (250);
    }

    // Marks the preset as changed once any parameter differs from its loaded value.
    void timerCallback() override
    {
        if (parameterValues (pluginHolder->processor.get()) == valuesAsLoaded)
            return;
        presetLabel.setText (loadedName + " (changed)", juce::dontSendNotification);
        stopTimer();
    }

    std::vector<kelvo::presets::ListedPreset> presets;
    juce::Label presetLabel;
    juce::String loadedName;
    juce::File loadedFile;
    std::vector<float> valuesAsLoaded;
};

class ZarvaStandaloneApp final : public juce::JUCEApplication
{
public:
    ZarvaStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        settings.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const bool firstStart = settings.getUserSettings()->getXmlValue (audioSetupKey) == nullptr;

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            player = createPlayer();
            watchJack (*player, firstStart);
            return;
        }

        window = std::make_unique<PresetMenuWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            createPlayer());
        watchJack (*window->pluginHolder, firstStart);
        window->setVisible (true);
    }

    // Also reached straight from Ctrl-C, which skips systemRequestedQuit.
    void shutdown() override
    {
        jackRecovery = nullptr;
        saveState();
        player = nullptr;
        window = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        saveState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay (100,
                                         []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit();
                                         });
        else
            quit();
    }

private:
    void saveState()
    {
        for (auto* holder : { player.get(), window != nullptr ? window->pluginHolder.get() : nullptr })
            if (holder != nullptr)
                holder->savePluginState();
    }

    std::unique_ptr<juce::StandalonePluginHolder> createPlayer()
    {
        return std::make_unique<juce::StandalonePluginHolder> (settings.getUserSettings(), false);
    }

    // Plays through JACK on a first start when a server runs, keeps JACK playing across
    // restarts of its server, and waits for one at start-up when JACK was the user's
    // last choice; the window's title says when it waits.
    void watchJack (juce::StandalonePluginHolder& holder, bool firstStart)
    {
        jackRecovery = std::make_unique<kelvo::app::JackRecovery> (holder.deviceManager, *settings.getUserSettings(),
                                                                   [this] (bool waiting)
                                                                   {
                                                                       if (window != nullptr)
                                                                           window->setName (windowTitle (waiting));
                                                                   });
        jackRecovery->chooseStartUpDevice (firstStart);
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> player;   // without a display
    std::unique_ptr<kelvo::app::JackRecovery> jackRecovery; // declared last: gone before the player
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (ZarvaStandaloneApp)
