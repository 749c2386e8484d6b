#include "plugin/JackRecovery.h"

#include <iostream>

namespace kelvo::app
{
namespace
{
const juce::String jack { "JACK" };
}

JackRecovery::JackRecovery (juce::AudioDeviceManager& deviceManager, juce::PropertiesFile& appSettings,
                            std::function<void (bool)> onWaitingChanged)
    : devices (deviceManager),
      settings (appSettings),
      showWaiting (std::move (onWaitingChanged)),
      connections (JUCE_JACK_CLIENT_NAME),
      knownType (deviceManager.getCurrentAudioDeviceType()) // what the framework opened is not the user's choice
{
    devices.addChangeListener (this);
    changeListenerCallback (nullptr);
}

JackRecovery::~JackRecovery()
{
    devices.removeChangeListener (this);
}

void JackRecovery::chooseStartUpDevice (bool firstStart)
{
    auto* type = jackType();
    if (type == nullptr || jackInUse())
        return;
    if (firstStart)
    {
        type->scanForDevices();
        if (! type->getDeviceNames (false).isEmpty())
        {
            expectAppChoice (jack);
            devices.setCurrentAudioDeviceType (jack, true);
        }
        return;
    }
    if (settings.getValue (chosenTypeKey) != jack)
        return;
    expectAppChoice (jack);
    devices.closeAudioDevice(); // so that switching the type does not pause for the old device
    devices.setCurrentAudioDeviceType (jack, false);
    setWaiting (true);
}

void JackRecovery::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* device = devices.getCurrentAudioDevice();
    const auto type = devices.getCurrentAudioDeviceType();

    if (device != nullptr && device->isOpen())
    {
        rememberUsersChoice (type);
        setWaiting (false);
        if (type == jack)
        {
            lastOpenSetup = devices.getAudioDeviceSetup();
            connections.follow();
        }
        else
            connections.release();
        return;
    }

    if (type != jack)
    {
        setWaiting (false);
        connections.release();
    }
    else if (device != nullptr) // closed under the app: its server has gone
    {
        // libjack keeps one connection to a server for all of a process's clients and
        // makes a new one only once every client is closed: the dead ones go now,
        // before a new server is looked for.
        connections.release();
        devices.closeAudioDevice();
        setWaiting (true);
    }
}

// Looks for a server; when one answers, reopens the last setup (or the server's
// default ports when none was open yet). A new rate reaches the player, which
// prepares the processor again; the same rate keeps the tail.
void JackRecovery::timerCallback()
{
    auto* type = jackType();
    if (type == nullptr || devices.getCurrentAudioDeviceType() != jack)
        return;

    silenceJackErrors(); // each try prints why it failed, every time, while no server runs
    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    const auto inputs = type->getDeviceNames (true);
    if (outputs.isEmpty() && inputs.isEmpty())
        return;

    auto defaults = lastOpenSetup;
    defaults.outputDeviceName = outputs[juce::jmax (0, type->getDefaultDeviceIndex (false))];
    defaults.inputDeviceName = inputs[juce::jmax (0, type->getDefaultDeviceIndex (true))];

    const bool hadSetup = lastOpenSetup.outputDeviceName.isNotEmpty() || lastOpenSetup.inputDeviceName.isNotEmpty();
    auto error = hadSetup ? reopen (lastOpenSetup) : juce::String ("no setup yet");
    if (error.isNotEmpty())
        error = reopen (defaults);
    if (error.isEmpty())
        connections.serverIsBack();
    else if (error != lastError)
        std::cerr << "zarva-redo: a JACK server answers, but its device did not open: " << error << std::endl;
    lastError = error;
}

juce::String JackRecovery::reopen (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    expectAppChoice (jack);
    devices.closeAudioDevice(); // a setup that failed may leave a device behind
    return devices.setAudioDeviceSetup (setup, true);
}

void JackRecovery::setWaiting (bool shouldWait)
{
    if (shouldWait == waiting)
        return;
    waiting = shouldWait;
    lastError.clear();
    // Told once each way, for a user watching the terminal the app runs in.
    if (waiting)
    {
        startTimer (retryMs);
        std::cerr << "zarva-redo: no JACK server; waiting for one" << std::endl;
    }
    else
    {
        stopTimer();
        if (auto* device = devices.getCurrentAudioDevice())
            std::cerr << "zarva-redo: playing through " << device->getTypeName() << " at "
                      << device->getCurrentSampleRate() << " Hz" << std::endl;
    }
    if (showWaiting != nullptr)
        showWaiting (waiting);
}

bool JackRecovery::jackInUse() const
{
    auto* device = devices.getCurrentAudioDevice();
    return devices.getCurrentAudioDeviceType() == jack && device != nullptr && device->isOpen();
}

juce::AudioIODeviceType* JackRecovery::jackType() const
{
    for (auto* type : devices.getAvailableDeviceTypes())
        if (type->getTypeName() == jack)
            return type;
    return nullptr;
}

// A device type that opens while the app did not ask for it is the user's choice.
void JackRecovery::rememberUsersChoice (const juce::String& typeName)
{
    if (typeName == knownType)
        return;
    knownType = typeName;
    settings.setValue (chosenTypeKey, typeName);
}
} // namespace kelvo::app
