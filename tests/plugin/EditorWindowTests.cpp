// Drives the editor in a real X window with real mouse events (xdotool through
// the X server). Skipped without a display; run it with:
//   xvfb-run -a zarva_plugin_tests --gtest_filter='EditorWindow*'

#include "EditorProbe.h"

#include <map>

using zarva::test::EditorProbe;
using zarva::test::plainValue;
using zarva::test::pumpMessages;
namespace id = kelvo::ids;

namespace
{
// Runs xdotool while the message loop keeps going, then lets the window take in the events.
bool xdotool (const juce::String& arguments)
{
    juce::ChildProcess process;
    if (! process.start ("xdotool " + arguments, 0))
        return false;
    while (process.isRunning())
        pumpMessages (5);
    pumpMessages (150);
    return process.getExitCode() == 0;
}

// A host keeps running on X errors; the framework installs no handler of its own
// outside a standalone app, and a bare X server without a window manager lacks
// some atoms that it asks about. Xlib stays loaded to the end, as in a host linked
// with it, so that the leak checker still sees Xlib's own allocations at exit.
void carryOnAfterXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    static auto* const x11 = new juce::DynamicLibrary ("libX11.so.6");
    if (auto* set = reinterpret_cast<SetHandler> (x11->getFunction ("XSetErrorHandler")))
        set ([] (void*, void*) { return 0; });
}

// Keeps the message loop going until done () holds or 5 s have passed: a loaded
// machine (the sanitizer stage runs the fuzzers beside this) can take longer than
// xdotool's pause to hand the window its events.
template <typename Done>
void pumpUntil (Done done)
{
    for (int i = 0; i < 100 && ! done(); ++i)
        pumpMessages (50);
}

// Shows the window and keeps the message loop going until the server has mapped it,
// then for `settleMs` more.
void showOnScreen (juce::Component& window, int settleMs)
{
    window.setVisible (true);
    for (int i = 0; i < 100 && ! window.isOnDesktop(); ++i)
        pumpMessages (20);
    pumpMessages (settleMs);
}

juce::String at (juce::Point<int> p)
{
    return juce::String (p.x) + " " + juce::String (p.y);
}

// Counts the gestures the host is told about, per parameter index.
struct GestureCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[index]; }

    std::map<int, int> begun, ended;
};

int indexOf (const char* parameterId)
{
    for (int i = 0; i < 12; ++i)
        if (juce::String (id::all[i]) == parameterId)
            return i;
    return -1;
}
} // namespace

TEST (EditorWindow, RealClicksAndDragsMoveTheParametersAndLeaveTheKeyboardAlone)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";
    if (juce::ChildProcess check;
        ! check.start ("xdotool version") || ! check.waitForProcessToFinish (5000) || check.getExitCode() != 0)
        GTEST_SKIP() << "xdotool is not installed";

    carryOnAfterXErrors();

    GestureCounter gestures; // outlives the processor that reports to it
    KelvoVaporaReverbAudioProcessor processor;
    processor.addListener (&gestures);

    {
        juce::DocumentWindow window ("Zarva Redo", juce::Colours::lightgrey, 0);
        window.setUsingNativeTitleBar (false);
        window.setContentOwned (processor.createEditor(), true);
        window.setTopLeftPosition (40, 40);
        showOnScreen (window, 500);
        ASSERT_TRUE (window.isShowing());

        auto* editor = window.getContentComponent();
        ASSERT_EQ (editor->getBounds().getWidth(), 900);
        const EditorProbe probe (*editor);

        // Click the freeze switch: freeze goes on, and no part of the editor took the keyboard
        // (focus passes up to whatever holds the editor, here the test's own window).
        ASSERT_TRUE (xdotool ("mousemove " + at (probe.freezeButton()->getScreenBounds().getCentre()) + " click 1"));
        pumpUntil ([&] { return juce::exactlyEqual (plainValue (processor, id::freeze), 1.0f); });
        EXPECT_EQ (plainValue (processor, id::freeze), 1.0f);
        EXPECT_TRUE (probe.freezeButton()->getToggleState());
        const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_TRUE (focused == nullptr || ! (focused == editor || editor->isParentOf (focused)))
            << "focus went to " << typeid (*focused).name();

        // Drag the GAIN knob 100 px up: pregain rises within one host gesture.
        const auto gainBefore = plainValue (processor, id::pregain);
        const auto knobCentre = probe.knob ("GAIN")->getScreenBounds().getCentre();
        ASSERT_TRUE (xdotool ("mousemove " + at (knobCentre) + " mousedown 1"));
        for (int step = 1; step <= 10; ++step)
            ASSERT_TRUE (xdotool ("mousemove " + at (knobCentre.translated (0, -10 * step))));
        ASSERT_TRUE (xdotool ("mouseup 1"));
        pumpUntil ([&] { return gestures.ended[indexOf (id::pregain)] != 0; });

        EXPECT_GT (plainValue (processor, id::pregain), gainBefore + 0.5f);
        testing::Test::RecordProperty ("pregain after the drag",
                                       juce::String (plainValue (processor, id::pregain)).toStdString());
        EXPECT_EQ (gestures.begun[indexOf (id::pregain)], 1);
        EXPECT_EQ (gestures.ended[indexOf (id::pregain)], 1);

        // Double-click the knob, now away from its default: it stays where the drag left it.
        const auto gainAfterDrag = plainValue (processor, id::pregain);
        ASSERT_TRUE (xdotool ("mousemove " + at (knobCentre) + " click --repeat 2 --delay 60 1"));
        EXPECT_EQ (plainValue (processor, id::pregain), gainAfterDrag);

        // Open the selector and pick its third item from the popup list.
        ASSERT_TRUE (xdotool ("mousemove " + at (probe.qualityBox()->getScreenBounds().getCentre()) + " click 1"));
        const auto openPopup = [&window]
        {
            juce::Component* popup = nullptr;
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &window && c->isShowing())
                    popup = c;
            return popup;
        };
        pumpUntil ([&] { return openPopup() != nullptr; });
        pumpMessages (300);
        auto* const popup = openPopup();
        ASSERT_NE (popup, nullptr) << "the selector's list did not open";
        ASSERT_EQ (popup->getNumChildComponents(), 4);
        // The list takes a click only once the pointer has rested on an item for a moment.
        ASSERT_TRUE (xdotool ("mousemove " + at (popup->getChildComponent (2)->getScreenBounds().getCentre())));
        pumpMessages (400);
        ASSERT_TRUE (xdotool ("click 1"));
        pumpUntil ([&] { return juce::exactlyEqual (plainValue (processor, id::quality), 2.0f); });
        EXPECT_EQ (plainValue (processor, id::quality), 2.0f);
        EXPECT_EQ (probe.qualityBox()->getText(), "SUNNY TAPE");
    }
}

namespace
{
// Xlib through the loader, as above: the test links no X library of its own.
struct Xlib
{
    using Display = void;
    using Atom = unsigned long;

    // XClientMessageEvent, as Xlib lays it out on LP64.
    struct ClientMessage
    {
        int type;
        unsigned long serial;
        int sendEvent;
        Display* display;
        unsigned long window;
        Atom messageType;
        int format;
        long data[5];
        long padding[24 - 12];
    };

    Xlib()
        : library ("libX11.so.6")
    {
    }

    template <typename Function>
    Function* get (const char* name)
    {
        return reinterpret_cast<Function*> (library.getFunction (name));
    }

    juce::DynamicLibrary library;
};

// The framework asks the server for the window manager's atoms only if they exist
// already, which on a bare virtual screen they do not; a window manager makes them
// before any app starts, so do the same before the first window opens. The connection
// stays open: a server whose last client leaves resets, and its atoms go with it.
struct WindowManagerAtoms final : testing::Environment
{
    void SetUp() override
    {
        const auto open = x.get<void*(const char*)> ("XOpenDisplay");
        const auto intern = x.get<unsigned long (void*, const char*, int)> ("XInternAtom");
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! open || ! intern)
            return;
        if ((display = open (nullptr)) != nullptr)
            for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW" })
                intern (display, name, 0);
    }

    void TearDown() override
    {
        if (display != nullptr)
            x.get<int (void*)> ("XCloseDisplay") (display);
    }

    Xlib x;
    void* display = nullptr;
};

[[maybe_unused]] auto* const windowManagerAtoms = testing::AddGlobalTestEnvironment (new WindowManagerAtoms);

// A window that counts its close requests.
struct CountingWindow final : juce::DocumentWindow
{
    CountingWindow()
        : juce::DocumentWindow ("close me", juce::Colours::lightgrey, 0)
    {
    }
    void closeButtonPressed() override { ++closeRequests; }
    int closeRequests = 0;
};
} // namespace

// An event the X library has already read from the socket sits in its queue, where
// waiting on the socket alone never finds it. Here a close request from another
// client arrives while the app makes a round trip of its own (asking where the
// mouse is), and nothing else comes after it.
TEST (EditorWindow, ACloseRequestTheXLibraryHasAlreadyReadIsHandled)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";

    carryOnAfterXErrors();
    Xlib x;
    const auto open = x.get<void*(const char*)> ("XOpenDisplay");
    const auto close = x.get<int (void*)> ("XCloseDisplay");
    const auto intern = x.get<unsigned long (void*, const char*, int)> ("XInternAtom");
    const auto send = x.get<int (void*, unsigned long, int, long, void*)> ("XSendEvent");
    const auto sync = x.get<int (void*, int)> ("XSync");
    ASSERT_TRUE (open && close && intern && send && sync);

    CountingWindow window;
    window.setUsingNativeTitleBar (true);
    window.setSize (200, 100);
    showOnScreen (window, 300);
    ASSERT_TRUE (window.isShowing());

    auto* other = open (nullptr);
    ASSERT_NE (other, nullptr);
    Xlib::ClientMessage request {};
    request.type = 33; // ClientMessage
    request.window = reinterpret_cast<unsigned long> (window.getWindowHandle());
    request.messageType = intern (other, "WM_PROTOCOLS", 0);
    request.format = 32;
    request.data[0] = static_cast<long> (intern (other, "WM_DELETE_WINDOW", 0));
    ASSERT_NE (send (other, request.window, 0, 0, &request), 0);
    sync (other, 0); // the server has handed the event to the app's connection
    juce::Thread::sleep (50);

    // A round trip on the app's connection reads the waiting event into the queue.
    juce::ignoreUnused (juce::Desktop::getInstance().getMousePosition());
    pumpUntil ([&] { return window.closeRequests != 0; });
    close (other);

    EXPECT_EQ (window.closeRequests, 1);
}
