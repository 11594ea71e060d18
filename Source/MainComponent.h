#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>

#include <juce_gui_basics/juce_gui_basics.h>

#include "state/State.h"

/** The window content: the flow engine that drives the wizard, and the screen that shows its pages. */
class MainComponent : public juce::Component, public juce::AsyncUpdater, private juce::Thread
{
public:
    enum class ImageStatus
    {
        Normal,
        Repair,
        Ok,
        Warning,
        Connect,
    };

    using StateFactory = std::function<std::unique_ptr<State> (MainComponent*)>;

    MainComponent();

    /** Starts the flow in the state the factory makes instead of the connect page. */
    explicit MainComponent (const StateFactory& firstState);

    ~MainComponent() override;

    // Engine: any thread.
    void triggerWith (std::unique_ptr<Event> event);
    void addTask (std::function<void()> task);

    // Pages: message thread only.
    void showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                        const juce::String& buttonText);
    void showCheckPage (const juce::String& text);
    void showInfoPage (const juce::String& info, const juce::String& buttonText);
    void showUpdatePage (const juce::String& title, const juce::String& subtitle);
    void setUpdateProgress (int percent);
    void popupMessage (const juce::String& text, int milliseconds);
    void detectAndRefreshConnectPage();
    void reloadProductImages();

    /** Ends the application (the Quit buttons); a test harness may put its own handler in place. */
    void quitApplication() const;
    std::function<void()> onQuit;

    /** What the current page shows, as plain texts. */
    struct Page
    {
        enum class Kind
        {
            None,
            Start,
            Check,
            Info,
            Update,
        };

        Kind kind = Kind::None;
        ImageStatus imageStatus = ImageStatus::Connect;
        juce::String title, text, buttonText;
        int progress = 0;
        juce::String toast;
    };

    const Page& getPage() const noexcept { return page; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void handleAsyncUpdate() override;
    void run() override;

    void showPage();

    std::unique_ptr<State> currentState;

    std::mutex eventMutex;
    std::queue<std::unique_ptr<Event>, std::deque<std::unique_ptr<Event>>> events;

    std::mutex taskMutex;
    std::queue<std::function<void()>, std::deque<std::function<void()>>> tasks;

    Page page;
    juce::Label titleLabel, textLabel, toastLabel;
    juce::TextButton actionButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
