/*
 * Follows the JACK graph through a separate client and turns it into a set of connections that can
 * be made again later. Callbacks from libjack only raise atomic flags; the timer does the reading
 * and connecting once the graph has been quiet for a few ticks. follow() opens the client and
 * starts the timer, release() stops both and moves the last reading into the pending set, and the
 * next settled tick after a new follow() works that set off before it reads the graph again.
 */
#include "plugin/JackConnectionKeeper.h"

#include <jack/jack.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace kelvo::app
{
namespace
{
constexpr int tickMs = 100;
// At 100 ms a tick, the graph is read on the third tick without a change, about 300 ms after the
// tick that saw the last one.
constexpr int quietTicksBeforeReading = 3; // a burst of changes settles before the graph is read
} // namespace

// The few libjack functions the keeper calls, looked up in the library the framework
// also loads. jack_get_client_pid is JACK 2's own and may be missing.
struct JackLibrary
{
    // Owns the loaded library, so the pointers below stay valid only as long as this object;
    // load() keeps it in a static.
    juce::DynamicLibrary handle;
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_activate) activate = nullptr;
    decltype (&::jack_on_shutdown) onShutdown = nullptr;
    decltype (&::jack_set_port_connect_callback) setConnectCallback = nullptr;
    decltype (&::jack_set_port_registration_callback) setRegistrationCallback = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_flags) portFlags = nullptr;
    decltype (&::jack_port_get_all_connections) portConnections = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_get_client_pid) clientPid = nullptr;
    decltype (&::jack_set_error_function) setErrorFunction = nullptr;

    static JackLibrary* load()
    {
        // Both statics are set up once, on the first call. A failed lookup is remembered too, so
        // later calls return null without trying again.
        static JackLibrary library;
        static const bool loaded = library.resolve();
        return loaded ? &library : nullptr;
    }

private:
    template <typename Function>
    bool find (Function& function, const char* name)
    {
        function = reinterpret_cast<Function> (handle.getFunction (name));
        return function != nullptr;
    }

    bool resolve()
    {
        if (! handle.open ("libjack.so.0"))
            return false;
        // The optional functions come first and their results do not count towards success. The
        // error handler is thus silenced even when a required function below turns out to be
        // missing.
        find (clientPid, "jack_get_client_pid");
        if (find (setErrorFunction, "jack_set_error_function"))
            setErrorFunction ([] (const char*) {});
        return find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close") &&
               find (activate, "jack_activate") && find (onShutdown, "jack_on_shutdown") &&
               find (setConnectCallback, "jack_set_port_connect_callback") &&
               find (setRegistrationCallback, "jack_set_port_registration_callback") &&
               find (getPorts, "jack_get_ports") && find (portByName, "jack_port_by_name") &&
               find (portFlags, "jack_port_flags") && find (portConnections, "jack_port_get_all_connections") &&
               find (connect, "jack_connect") && find (free, "jack_free");
    }
};

namespace
{
// A list of names from libjack, freed with its own allocator.
std::vector<std::string> takeNames (const JackLibrary& library, const char** names)
{
    std::vector<std::string> result;
    if (names == nullptr)
        return result;
    for (auto** name = names; *name != nullptr; ++name)
        result.emplace_back (*name);
    // One call frees the whole array, so the names must have been copied into strings before it.
    library.free (static_cast<void*> (names));
    return result;
}

std::string clientOf (const std::string& port)
{
    // "system:playback_1" gives "system"; a name without a colon comes back whole, as find() then
    // returns npos.
    return port.substr (0, port.find (':'));
}
} // namespace

void silenceJackErrors()
{
    JackLibrary::load();
}

JackConnectionKeeper::JackConnectionKeeper (std::string clientName)
    : defaultClientName (std::move (clientName))
{
}

JackConnectionKeeper::~JackConnectionKeeper()
{
    stopTimer();
    closeClient();
}

void JackConnectionKeeper::follow()
{
    if (serverGone)
        return;
    if (client == nullptr && ! openClient())
        return;
    // Looked up on every call, since a new server may have given the app another name.
    ownClient = findOwnClientName();
    // Counts as a change, so that pending connections are tried and the graph is read even if no
    // callback arrives.
    changed = true;
    startTimer (tickMs);
}

void JackConnectionKeeper::release()
{
    stopTimer();
    closeClient();
    // Merged, not assigned: connections still pending from an earlier release stay in the set, and
    // duplicates collapse. The last reading is used because the client is already closed here.
    toRestore.insert (connections.begin(), connections.end());
}

bool JackConnectionKeeper::openClient()
{
    library = JackLibrary::load();
    if (library == nullptr)
        return false;

    jack_status_t status {};
    auto* jack = library->clientOpen ((defaultClientName + " connections").c_str(), JackNoStartServer, &status);
    if (jack == nullptr)
        return false;

    // The callbacks are registered before activation, as JACK requires. They may run on a libjack
    // thread, so they touch nothing but the atomic flags.
    library->onShutdown (
        jack, [] (void* keeper) { static_cast<JackConnectionKeeper*> (keeper)->serverGone = true; }, this);
    library->setConnectCallback (
        jack, [] (jack_port_id_t, jack_port_id_t, int, void* keeper) { graphChanged (keeper); }, this);
    library->setRegistrationCallback (
        jack, [] (jack_port_id_t, int, void* keeper) { graphChanged (keeper); }, this);
    if (library->activate (jack) != 0)
    {
        // The member is still null at this point, so the next follow() starts over with a new
        // client.
        library->clientClose (jack);
        return false;
    }
    client = jack;
    return true;
}

// The server may be gone already; libjack then only frees the client's side.
void JackConnectionKeeper::closeClient()
{
    if (client != nullptr)
        library->clientClose (client);
    client = nullptr;
}

void JackConnectionKeeper::graphChanged (void* keeper)
{
    static_cast<JackConnectionKeeper*> (keeper)->changed = true;
}

// The server names a second client "Zarva Redo-01" and so on: the app's own is the
// one whose process is this one.
std::string JackConnectionKeeper::findOwnClientName() const
{
    if (library->clientPid == nullptr)
        return defaultClientName;

    // The keeper's own client shares the process ID but has no ports, so it cannot turn up in this
    // list.
    for (const auto& port : takeNames (*library, library->getPorts (client, nullptr, nullptr, 0)))
        if (const auto name = clientOf (port); library->clientPid (name.c_str()) == ::getpid())
            return name;
    return defaultClientName;
}

std::set<JackConnection> JackConnectionKeeper::readConnections() const
{
    std::set<JackConnection> found;
    for (const auto& port : takeNames (*library, library->getPorts (client, nullptr, nullptr, 0)))
    {
        // The length test skips a name equal to the client name, without a colon, for which the
        // substr below would start past the end. With client "app", "app:in_1" is cut at 3 + 1 and
        // leaves "in_1".
        if (clientOf (port) != ownClient || port.size() <= ownClient.size())
            continue;
        auto* handle = library->portByName (client, port.c_str());
        if (handle == nullptr)
            continue;
        const bool isInput = (library->portFlags (handle) & JackPortIsInput) != 0;
        for (auto& other : takeNames (*library, library->portConnections (client, handle)))
            found.insert ({ port.substr (ownClient.size() + 1), std::move (other), isInput });
    }
    return found;
}

void JackConnectionKeeper::restorePending()
{
    for (auto it = toRestore.begin(); it != toRestore.end();)
    {
        const auto own = ownClient + ":" + it->ownPort;
        // Either port may not have appeared yet; the entry then waits for a later graph change.
        if (library->portByName (client, own.c_str()) == nullptr ||
            library->portByName (client, it->otherPort.c_str()) == nullptr)
        {
            ++it;
            continue;
        }
        // jack_connect takes the output port first, so an own input such as "in_1" is the
        // destination and the other port the source.
        const auto& source = it->ownPortIsInput ? it->otherPort : own;
        const auto& destination = it->ownPortIsInput ? own : it->otherPort;
        const int result = library->connect (client, source.c_str(), destination.c_str());
        // EEXIST means that the connection is already there, which is as good as made. Any other
        // failure keeps the entry pending.
        if (result == 0 || result == EEXIST)
            it = toRestore.erase (it);
        else
            ++it;
    }
}

// Reads the graph once a burst of changes has settled; a server that went away in the
// meantime leaves the last reading as it was.
void JackConnectionKeeper::timerCallback()
{
    if (serverGone)
    {
        release();
        return;
    }
    // Clears the flag in the same step as it is read, so that a change arriving in between is not
    // lost.
    if (changed.exchange (false))
    {
        quietTicks = 0;
        return;
    }
    // Equality, not "at least": the counter runs on past 3 while the graph stays quiet, so each
    // burst is read once.
    if (++quietTicks != quietTicksBeforeReading)
        return;

    // Restoring comes before reading, so that the new reading can include what was just connected.
    if (! toRestore.empty())
        restorePending();
    connections = readConnections();
}
} // namespace kelvo::app
