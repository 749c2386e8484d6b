#pragma once

// Keeps the app playing through JACK when its server stops and starts again (at the
// same rate or another), or starts after the app. The framework's JACK device closes
// when its server shuts down and is never reopened; this watches the device manager
// and, while JACK is the type in use and its device is closed, looks for a server
// every so often on the message thread and reopens the last setup when one answers:
// the ports come back, connect to the chosen device's ports as the framework connects
// them, and connections the user made to other clients are made again.

#include "plugin/JackConnectionKeeper.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace kelvo::app
{
class JackRecovery final : private juce::ChangeListener, private juce::Timer
{
public:
    // `showWaiting` is told when the app starts and stops waiting for a server.
    JackRecovery (juce::AudioDeviceManager& devices, juce::PropertiesFile& settings,
                  std::function<void (bool waiting)> showWaiting);
    ~JackRecovery() override;

    // At start-up. On a first start, JACK when a server answers (the framework takes
    // the first type that has devices, and ALSA comes before JACK). Later, when the
    // user's last choice was JACK and no JACK device opened (no server runs yet),
    // JACK, waiting for a server. Otherwise the framework's own choice stands (ALSA
    // when no server runs).
    void chooseStartUpDevice (bool firstStart);

    static constexpr const char* chosenTypeKey = "chosenAudioDeviceType"; // the user's own choice of device type
    static constexpr int retryMs = 1500;                                  // each try opens a short-lived probe client

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;
    void setWaiting (bool shouldWait);
    bool jackInUse() const;
    juce::AudioIODeviceType* jackType() const;
    void rememberUsersChoice (const juce::String& typeName);
    // The app itself is about to open a device of this type: not the user's choice.
    void expectAppChoice (const juce::String& typeName) { knownType = typeName; }
    juce::String reopen (const juce::AudioDeviceManager::AudioDeviceSetup& setup);

    juce::AudioDeviceManager& devices;
    juce::PropertiesFile& settings;
    std::function<void (bool)> showWaiting;
    JackConnectionKeeper connections;
    juce::AudioDeviceManager::AudioDeviceSetup lastOpenSetup;
    juce::String knownType; // the type last opened, by the app or the user
    juce::String lastError; // of the last try to reopen, told once
    bool waiting = false;
};
} // namespace kelvo::app
