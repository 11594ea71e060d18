#pragma once

#include <algorithm>

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "MainComponent.h"
#include "ProductConfig.h"

namespace ui_testing
{

/** Renders a component on its own, on a transparent background. */
inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true);
}

inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.isValid() != b.isValid())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** Runs the message loop for a while: timers, animations and posted messages. */
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until done() holds; false when limit milliseconds passed first. The limit only tells
    "late" from "never": a test waits for the state it checks, not for a time. */
template <typename Predicate> bool pumpUntil (Predicate done, int limit = 60000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + limit;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        pump (2);
    }
    return true;
}

/** Puts a component in a window of its own on the (virtual) desktop for one test, so that it is on screen. */
struct ScopedOnDesktop
{
    explicit ScopedOnDesktop (juce::Component& c) : component (c)
    {
        component.addToDesktop (0);
        component.setVisible (true);
    }
    ~ScopedOnDesktop() { component.removeFromDesktop(); }
    ScopedOnDesktop (const ScopedOnDesktop&) = delete;
    ScopedOnDesktop& operator= (const ScopedOnDesktop&) = delete;

    juce::Component& component;
};

/** The keyboard focus of the display for one test: a window that must keep the focus (a test of the keyboard) holds
    it, so that two such tests run side by side on one display wait for each other instead of taking the focus from
    each other. Blocks until the test that holds it ends. */
struct ScopedDesktopFocus
{
    ScopedDesktopFocus()
    {
        const auto display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", "none").replaceCharacter ('/', '_');
        const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("korvan-tests-focus" + display + ".lock")
                              .getFullPathName();
        // Held once per process: a click within a test that holds it goes ahead.
        if (holders()++ > 0)
            return;
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::flock (fd, LOCK_EX);
    }
    ~ScopedDesktopFocus()
    {
        --holders();
        if (fd >= 0)
            ::close (fd); // releases the lock
    }

    static int& holders()
    {
        static int count = 0;
        return count;
    }
    ScopedDesktopFocus (const ScopedDesktopFocus&) = delete;
    ScopedDesktopFocus& operator= (const ScopedDesktopFocus&) = delete;

    /** Makes the window of a component on the desktop the active one, as when the user clicks into it (a window
        just put on the desktop takes the focus once it is mapped), and runs the message loop until ready() holds;
        false when limit milliseconds passed first. */
    template <typename Predicate> static bool activate (juce::Component& window, Predicate ready, int limit = 10000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + limit;
        while (! ready())
        {
            if (juce::Time::getMillisecondCounterHiRes() > end)
                return false;
            // The focus of the display first; then, if the window did not hear of it (JUCE may miss the focus event
            // of a window that took the focus while it was being mapped), the window's own, as that event gives it.
            if (auto* peer = window.getPeer(); peer != nullptr && ! peer->isFocused())
                peer->grabFocus();
            else if (peer != nullptr && juce::Component::getCurrentlyFocusedComponent() == nullptr)
                window.grabKeyboardFocus();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    int fd = -1;
};

/** A left click at a point of a component that is in a window of its own (ScopedOnDesktop), delivered through the
    window as the system delivers a real one: the component on top at that point gets it. */
inline void clickAt (juce::Component& window, juce::Point<int> position)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        return;
    // A click gives the clicked window the focus of the display: not while a keyboard test holds it.
    const ScopedDesktopFocus focus;
    const auto at = position.toFloat();
    const auto time = juce::Time::currentTimeMillis();
    for (const auto& [buttons, when] : {std::pair{juce::ModifierKeys::leftButtonModifier, time},
                                        std::pair{juce::ModifierKeys::noModifiers, time + 50}})
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (buttons),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                when);
}

/** The mouse over a component that is in a window of its own (ScopedOnDesktop), pressed and released at given
    moments after it was made, delivered through the window as the system delivers them: the window works out the
    click count of a double click from the times and places of the presses, and the component on top at the point
    gets each event. The moments of all mice of a process follow each other, as the system's do. */
class Mouse
{
public:
    explicit Mouse (juce::Component& window) : target (window) {}

    void down (juce::Point<int> at, int ms) { send (at, juce::ModifierKeys::leftButtonModifier, ms); }
    void up (juce::Point<int> at, int ms) { send (at, juce::ModifierKeys::noModifiers, ms); }

    /** Down at ms, up 60 ms later. */
    void click (juce::Point<int> at, int ms)
    {
        down (at, ms);
        up (at, ms + 60);
    }

private:
    /** The moment of the latest event of any mouse: a new mouse starts well after it, so that its first click is
        never taken for part of an earlier mouse's double click, nor sent before it. */
    static juce::int64& latest()
    {
        static juce::int64 moment = 0;
        return moment;
    }

    void send (juce::Point<int> at, int buttons, int ms)
    {
        latest() = std::max (latest(), start + ms);
        if (auto* peer = target.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(),
                                    juce::ModifierKeys (buttons), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, start + ms);
    }

    juce::Component& target;
    const juce::int64 start = std::max (juce::Time::currentTimeMillis(), latest() + 10000);
};

/** Where the action button of the page a main component shows lies, in the main component. */
inline juce::Rectangle<int> pageButtonBounds (MainComponent& host)
{
    auto& button = host.getPage().kind == MainComponent::Page::Kind::Info ? host.getUpdateView().getActionButton()
                                                                          : host.getPreparationView().getActionButton();
    return host.getLocalArea (&button, button.getLocalBounds());
}

inline juce::Point<int> pageButtonCentre (MainComponent& host)
{
    return pageButtonBounds (host).getCentre();
}

} // namespace ui_testing
