#pragma once

// Remembers the connections between the app's JACK ports and other clients' ports and
// makes them again once the server has come back and the app's ports exist again. It
// follows the graph through a JACK client of its own, without ports, which libjack
// tells of every connection change and every new port. libjack is loaded at run time,
// as the framework loads it, so that the app still starts where JACK is not installed.

#include <jack/types.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <set>
#include <string>
#include <tuple>

namespace kelvo::app
{
// One connection, named by the app's port within its client ("in_1") and the other
// port in full, so that it survives the app's client being renamed by a new server.
struct JackConnection
{
    std::string ownPort;
    std::string otherPort;
    bool ownPortIsInput = false;

    bool operator<(const JackConnection& other) const
    {
        return std::tie (ownPort, otherPort, ownPortIsInput) <
               std::tie (other.ownPort, other.otherPort, other.ownPortIsInput);
    }
};

struct JackLibrary; // the libjack functions the app calls itself, loaded at run time

// Stops libjack printing its errors (a failed connection to a server that is not
// running, say); the framework's JACK device does the same once it exists.
void silenceJackErrors();

class JackConnectionKeeper final : private juce::Timer
{
public:
    explicit JackConnectionKeeper (std::string defaultClientName);
    ~JackConnectionKeeper() override;

    // The app's JACK device is open: follow its ports, and make the remembered
    // connections whose ports exist, now or as soon as they appear. Nothing is
    // opened once the keeper has seen its server go, until serverIsBack(): libjack
    // frees a process's clients of a dead server when another client opens, and the
    // framework's device may not have closed its own yet.
    void follow();

    // The app has reopened its device on a new server.
    void serverIsBack() { serverGone = false; }

    // The app's device has gone (its server stopped, or another type was chosen):
    // stop following and keep what was remembered.
    void release();

private:
    void timerCallback() override;
    bool openClient();
    void closeClient();
    std::string findOwnClientName() const;
    std::set<JackConnection> readConnections() const;
    void restorePending();

    static void graphChanged (void* keeper);

    const std::string defaultClientName;
    JackLibrary* library = nullptr;  // loaded on first use, kept for the process's life
    jack_client_t* client = nullptr; // the keeper's own, without ports
    std::string ownClient;           // the name the server gave the app's client
    std::set<JackConnection> connections, toRestore;
    std::atomic<bool> changed { false }, serverGone { false };
    int quietTicks = 0;
};
} // namespace kelvo::app
