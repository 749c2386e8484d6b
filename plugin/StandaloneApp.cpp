// The standalone app: the framework's plug-in window and player, with one change:
// on a first start it plays through JACK when a server runs. The framework's own app
// takes the first device type that has devices, and ALSA comes before JACK.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
constexpr const char* audioSetupKey = "audioSetup"; // where the player keeps its device settings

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
            if (firstStart)
                preferJack (*player);
            return;
        }

        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            createPlayer());
        if (firstStart)
            preferJack (*window->pluginHolder);
        window->setVisible (true);
    }

    // Also reached straight from Ctrl-C, which skips systemRequestedQuit.
    void shutdown() override
    {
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

    // Switches to JACK when a JACK server answers; otherwise the player keeps the
    // device it chose (ALSA when there is a sound card).
    static void preferJack (juce::StandalonePluginHolder& holder)
    {
        auto& devices = holder.deviceManager;
        for (auto* type : devices.getAvailableDeviceTypes())
            if (type->getTypeName() == "JACK")
            {
                type->scanForDevices();
                if (! type->getDeviceNames (false).isEmpty() && devices.getCurrentAudioDeviceType() != "JACK")
                    devices.setCurrentAudioDeviceType ("JACK", true);
            }
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> player; // without a display
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (ZarvaStandaloneApp)
