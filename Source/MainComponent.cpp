#include "MainComponent.h"

#include "state/CoreStates.h"

namespace
{
// How long the destructor waits for a running task: the usual wait, then a grace period for a task
// that is ending its child process or its sleep after the exit request.
constexpr int kTaskStopWaitMs = 100;
constexpr int kTaskStopGraceMs = 900;
} // namespace

MainComponent::MainComponent()
    : MainComponent ([] (MainComponent* host) { return std::make_unique<StartUpdateCoreState> (host); })
{
}

MainComponent::MainComponent (const StateFactory& firstState) : juce::Thread ("task")
{
    currentState = firstState (this);
    startThread();

    for (auto* label : {&titleLabel, &textLabel, &toastLabel})
    {
        label->setJustificationType (juce::Justification::centred);
        addAndMakeVisible (*label);
    }
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    addChildComponent (actionButton);
    actionButton.onClick = [this] { triggerWith (std::make_unique<ButtonClicked>()); };

    setSize (375, 667);
    currentState->enter();
}

MainComponent::~MainComponent()
{
    currentState->leave();
    setLookAndFeel (nullptr);

    // A running task sees the exit request through juce::Thread::currentThreadShouldExit() and ends
    // its waits and child processes early; only a task that ignores it is stopped by force.
    signalThreadShouldExit();
    notify();
    if (! waitForThreadToExit (kTaskStopWaitMs))
        waitForThreadToExit (kTaskStopGraceMs);
    stopThread (0);

    // Tasks still queued never run; events still queued are dropped without a transition.
    {
        const std::scoped_lock lock (taskMutex);
        tasks = {};
    }
    {
        const std::scoped_lock lock (eventMutex);
        events = {};
    }
    cancelPendingUpdate();
}

void MainComponent::triggerWith (std::unique_ptr<Event> event)
{
    {
        const std::scoped_lock lock (eventMutex);
        events.push (std::move (event));
    }
    triggerAsyncUpdate();
}

void MainComponent::addTask (std::function<void()> task)
{
    {
        const std::scoped_lock lock (taskMutex);
        tasks.push (std::move (task));
    }
    notify();
}

void MainComponent::handleAsyncUpdate()
{
    for (;;)
    {
        std::unique_ptr<Event> event;
        {
            const std::scoped_lock lock (eventMutex);
            if (events.empty())
                return;
            event = std::move (events.front());
            events.pop();
        }

        if (auto next = currentState->transition (*event))
        {
            currentState->leave();
            currentState = std::move (next);
            reloadProductImages();
            currentState->enter();
        }
    }
}

void MainComponent::run()
{
    // The exit request is checked before every task, so nothing queued starts once the window closes.
    while (! threadShouldExit())
    {
        std::function<void()> task;
        {
            const std::scoped_lock lock (taskMutex);
            if (! tasks.empty())
            {
                task = std::move (tasks.front());
                tasks.pop();
            }
        }

        if (task)
            task();
        else
            wait (-1);
    }
}

void MainComponent::showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                                   const juce::String& buttonText)
{
    page = {Page::Kind::Start, status, title, text, buttonText, 0, page.toast};
    showPage();
}

void MainComponent::showCheckPage (const juce::String& text)
{
    page = {Page::Kind::Check, page.imageStatus, {}, text, {}, 0, page.toast};
    showPage();
}

void MainComponent::showInfoPage (const juce::String& info, const juce::String& buttonText)
{
    page = {Page::Kind::Info, ImageStatus::Normal, {}, info, buttonText, 0, page.toast};
    showPage();
}

void MainComponent::showUpdatePage (const juce::String& title, const juce::String& subtitle)
{
    page = {Page::Kind::Update, ImageStatus::Normal, title, subtitle, {}, 0, page.toast};
    showPage();
}

void MainComponent::setUpdateProgress (int percent)
{
    page.progress = percent;
    textLabel.setText (page.text + " " + juce::String (percent) + "%", juce::dontSendNotification);
}

void MainComponent::popupMessage (const juce::String& text, int)
{
    page.toast = text;
    toastLabel.setText (text, juce::dontSendNotification);
}

void MainComponent::detectAndRefreshConnectPage() {}

void MainComponent::reloadProductImages() {}

void MainComponent::quitApplication() const
{
    if (onQuit)
        onQuit();
    else
        juce::JUCEApplicationBase::quit();
}

void MainComponent::showPage()
{
    titleLabel.setText (page.title, juce::dontSendNotification);
    textLabel.setText (page.text, juce::dontSendNotification);
    actionButton.setButtonText (page.buttonText);
    actionButton.setVisible (page.buttonText.isNotEmpty());
}

void MainComponent::resized()
{
    auto area = getLocalBounds().reduced (24);
    toastLabel.setBounds (area.removeFromTop (40));
    titleLabel.setBounds (area.removeFromTop (60));
    actionButton.setBounds (area.removeFromBottom (48));
    textLabel.setBounds (area);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2b2b));
}
