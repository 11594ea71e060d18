#pragma once

#include <functional>
#include <string>

#include <juce_core/juce_core.h>

#include "ErrorCode.h"

/** How a run ended: on the finish page, or on a page the run stops on. */
struct RunEnd
{
    enum class Kind
    {
        Updated,
        /** A failure page: its code and hint. */
        Failed,
        /** More than one supported device attached. */
        SeveralDevices,
        /** The device attached is no supported model. */
        UnsupportedDevice,
        /** On battery below the level a write may start at: the charger is needed. */
        ChargerNeeded,
    };

    Kind kind = Kind::Updated;
    ErrorCode code{};
    std::string hint;
};

/** What the flow's states show: the window's pages, or the command line's lines. The states see nothing else of the
    screen. Message thread. */
class Pages
{
public:
    /** Which of the model's pictures a page shows. */
    enum class ImageStatus
    {
        Normal,
        Repair,
        Ok,
        Warning,
        Connect,
    };

    virtual ~Pages() = default;

    /** A page with a picture, a title, a text and one button. */
    virtual void showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                                const juce::String& buttonText) = 0;
    /** A page that says what is being checked, while a task runs. */
    virtual void showCheckPage (const juce::String& text) = 0;
    /** The device and the version to install, and one button. */
    virtual void showInfoPage (const juce::String& info, const juce::String& buttonText) = 0;
    /** A write under way: a title, a subtitle and the progress. */
    virtual void showUpdatePage (const juce::String& title, const juce::String& subtitle) = 0;
    virtual void setUpdateProgress (int percent) = 0;
    /** The update page's note below the percentage. */
    virtual void setUpdateNote (const juce::String& note) = 0;
    /** A short message over the page. */
    virtual void popupMessage (const juce::String& text, int milliseconds) = 0;

    /** The model may have changed: the pictures shown are the identified model's from now on. */
    virtual void reloadProductImages() = 0;
    /** Identifies the model attached now without holding the message thread; then calls onIdentified when a model
        was identified that was not known when asked, unless the flow has moved on meanwhile. anew: a model
        identified earlier gives way to another model attached now (the connect page). */
    virtual void identifyAndRefreshConnectPage (bool anew, std::function<void()> onIdentified) = 0;

    // Marks of the flow for a face that does not wait for a person (the command line); the window shows the pages
    // alone.
    /** Which write the update page about to be shown is. */
    enum class Write
    {
        Module,
        Firmware,
    };
    virtual void writeStarting (Write) {}
    /** The page shown asks the owner to do something with the device by hand (the button sequence) before "Next". */
    virtual void ownerActionRequested() {}
    /** The page shown is the run's last: the finish page, or one it stops on. */
    virtual void runEnded (const RunEnd&) {}

    /** Ends the application (the Quit buttons). */
    virtual void quitApplication() const = 0;
};
