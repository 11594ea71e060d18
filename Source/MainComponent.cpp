#include "MainComponent.h"

#include <algorithm>
#include <array>
#include <future>
#include <utility>

#include "ConnectedModel.h"
#include "ProductConfig.h"
#include "Style.h"
#include "orn/log/Log.h"
#include "state/State.h"

namespace
{

/** The texts of the visible labels below a component, in the order of its children. */
void collectShownTexts (const juce::Component& parent, juce::StringArray& texts)
{
    for (const auto* child : parent.getChildren())
    {
        if (! child->isVisible())
            continue;
        if (const auto* label = dynamic_cast<const juce::Label*> (child))
        {
            if (label->getText().isNotEmpty())
                texts.add (label->getText());
        }
        else
            collectShownTexts (*child, texts);
    }
}

void announceToScreenReader (const juce::String& text, bool urgent)
{
    juce::AccessibilityHandler::postAnnouncement (text, urgent
                                                            ? juce::AccessibilityHandler::AnnouncementPriority::high
                                                            : juce::AccessibilityHandler::AnnouncementPriority::medium);
}

constexpr float kFocusOutlineGap = 3.0f;
constexpr float kFocusOutlineThickness = 2.0f;
constexpr float kFocusOutlineCorner = 4.0f;

} // namespace

/** The product picture. A picture still being made is waited for when it is first painted or asked for, so that
    making it overlaps everything done before the window's first paint. */
class MainComponent::ProductPicture final : public juce::ImageComponent
{
public:
    void setPicture (const juce::Image& picture)
    {
        pending = {};
        setImage (picture);
    }

    void setPending (std::shared_future<juce::Image> picture)
    {
        pending = std::move (picture);
        repaint();
    }

    const juce::Image& getPicture() const
    {
        if (pending.valid())
        {
            const auto picture = std::exchange (pending, {});
            // Taken in a paint, the picture asks for one more paint of itself: drawn again the same.
            self().juce::ImageComponent::setImage (picture.get());
        }
        return getImage();
    }

    void paint (juce::Graphics& g) override
    {
        getPicture();
        juce::ImageComponent::paint (g);
    }

private:
    ProductPicture& self() const { return const_cast<ProductPicture&> (*this); }

    mutable std::shared_future<juce::Image> pending;
};

/** Tells the press gate about mouse presses on the pages' action buttons. */
class MainComponent::ButtonMouseWatcher final : public juce::MouseListener
{
public:
    explicit ButtonMouseWatcher (MainComponent& host) : owner (host) {}

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (isActionButton (e.originalComponent))
            owner.pressGate.mouseDown (e.getNumberOfClicks());
    }

    // Listeners hear of the release after the button has handled its click.
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (isActionButton (e.originalComponent))
            owner.pressGate.mouseUp();
    }

private:
    bool isActionButton (const juce::Component* c) const
    {
        return c == &owner.preparationView->getActionButton() || c == &owner.updateView->getActionButton();
    }

    MainComponent& owner;
};

/** The pages' keys. Return and Space press the focused page button (the action button while the focus is elsewhere on
    the page) through the press gate; Tab and Shift-Tab move between the page's buttons; Escape does nothing. The
    focus is outlined only while the keyboard moves it, and comes back to the page when the window gets it. */
class MainComponent::KeyboardControl final : public juce::KeyListener,
                                             public juce::MouseListener,
                                             private juce::FocusChangeListener
{
public:
    explicit KeyboardControl (MainComponent& host) : owner (host)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
    }

    ~KeyboardControl() override { juce::Desktop::getInstance().removeFocusChangeListener (this); }

    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
    {
        const auto modifiers = key.getModifiers();
        const bool plain = ! (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown());
        // Taken also with a modifier held, which presses nothing: the button's own key handling never sees them.
        if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::spaceKey))
        {
            if (plain)
                owner.pressWithKey (key.getKeyCode(), origin);
            return true;
        }
        if (plain && key.isKeyCode (juce::KeyPress::tabKey))
        {
            owner.moveFocus (! modifiers.isShiftDown());
            return true;
        }
        // No page has anything for Escape to cancel: the key is taken, so that nothing else acts on it.
        return key.isKeyCode (juce::KeyPress::escapeKey);
    }

    // Comes before every key press and after every release: a pressing key no longer down is released.
    bool keyStateChanged (bool, juce::Component*) override
    {
        for (const int code : {juce::KeyPress::returnKey, juce::KeyPress::spaceKey})
            if (! juce::KeyPress::isKeyCurrentlyDown (code))
                owner.pressGate.keyUp (code);
        return false;
    }

    void mouseDown (const juce::MouseEvent&) override { owner.setFocusOutline (false); }

private:
    void globalFocusChanged (juce::Component* focused) override
    {
        // The window (or this component) took the focus as the window became active: the page's button takes it.
        if (focused != nullptr && (focused == &owner || focused == owner.getTopLevelComponent()))
            owner.focusPage();
        if (owner.focusOutline)
            owner.repaint();
    }

    MainComponent& owner;
};

MainComponent::MainComponent (const StateFactory& firstState)
    : pictures (product::getDefaultConfig().imagePrefix), engine (std::make_unique<FlowEngine> (*this))
{
    // The first page's picture, the composite, is made on the worker while the views and the window are built.
    pictures.makeCompositeOn (*engine);
    initViews();
    setSize (375, 667);
    engine->start (firstState);
}

MainComponent::~MainComponent()
{
    // The current state is left and the worker ends (the running task gives way) while the pages are all here.
    engine.reset();
    setLookAndFeel (nullptr);
    preparationView->getActionButton().removeMouseListener (buttonMouseWatcher.get());
    updateView->getActionButton().removeMouseListener (buttonMouseWatcher.get());
    removeMouseListener (keyboardControl.get());
    for (auto* c : keyTargets())
        c->removeKeyListener (keyboardControl.get());
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (keyboardControl.get());
}

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::ignored);
}

void MainComponent::initViews()
{
    // Only the picture the first page shows is decoded before it is painted: the composite of every model's connect
    // picture, in place of the default model's own (pictures). The default model's other pictures wait for their
    // pages.
    productImage = std::make_unique<ProductPicture>();
    addAndMakeVisible (*productImage);

    const auto onAction = [this] { onPageButton(); };

    preparationView = std::make_unique<PreparationView> (onAction);
    addAndMakeVisible (*preparationView);
    preparationView->modelNow = [this] { return engine->context().model(); };

    updateView = std::make_unique<UpdateView> (onAction);
    addChildComponent (*updateView);
    updateView->modelNow = [this] { return engine->context().model(); };

    buttonMouseWatcher = std::make_unique<ButtonMouseWatcher> (*this);
    preparationView->getActionButton().addMouseListener (buttonMouseWatcher.get(), false);
    updateView->getActionButton().addMouseListener (buttonMouseWatcher.get(), false);

    // The keys reach the page from its buttons, or from here when none of them has the focus.
    setWantsKeyboardFocus (true);
    announce = announceToScreenReader;
    keyboardControl = std::make_unique<KeyboardControl> (*this);
    addMouseListener (keyboardControl.get(), true);
    for (auto* c : keyTargets())
    {
        c->addKeyListener (keyboardControl.get());
        // A click leaves the keyboard focus where it is (on the page's action button), as a mouse user expects of a
        // page with one default button.
        c->setMouseClickGrabsKeyboardFocus (false);
    }
    // A picture of the device beside the page's text: decoration for screen readers.
    productImage->setAccessible (false);

    // Last, so that it lies above the picture and the pages.
    toast = std::make_unique<MessageToast>();
    addAndMakeVisible (*toast);
}

void MainComponent::onPageButton()
{
    if (pressGate.accept())
        engine->triggerWith (std::make_unique<ButtonClicked>());
}

void MainComponent::pageShown (bool urgent)
{
    pressGate.pageShown();
    focusPage();
    auto* view = preparationView->isVisible() ? static_cast<juce::Component*> (preparationView.get())
                                              : static_cast<juce::Component*> (updateView.get());
    juce::StringArray texts;
    collectShownTexts (*view, texts);
    if (announce && ! texts.isEmpty())
        announce (texts.joinIntoString ("\n"), urgent);
}

juce::Button* MainComponent::shownActionButton() const
{
    juce::Button* action = nullptr;
    if (preparationView->isVisible())
        action = &preparationView->getActionButton();
    else if (updateView->isVisible())
        action = &updateView->getActionButton();
    return action != nullptr && action->isVisible() && action->isEnabled() ? action : nullptr;
}

std::array<juce::Component*, 4> MainComponent::keyTargets()
{
    return {this, &preparationView->getActionButton(), &preparationView->getHelpButton(),
            &updateView->getActionButton()};
}

std::vector<juce::Button*> MainComponent::getPageButtons() const
{
    std::vector<juce::Button*> buttons;
    if (auto* action = shownActionButton())
        buttons.push_back (action);
    if (preparationView->isVisible())
        buttons.push_back (&preparationView->getHelpButton());
    return buttons;
}

void MainComponent::focusPage()
{
    // Never takes the focus from another window: only moves it within this one.
    auto* peer = getPeer();
    if (peer == nullptr || ! peer->isFocused())
        return;
    juce::Component* target = shownActionButton();
    if (target == nullptr)
        target = this;
    if (target->isShowing() && ! target->hasKeyboardFocus (false))
        target->grabKeyboardFocus();
}

void MainComponent::pressWithKey (int keyCode, juce::Component* origin)
{
    if (! pressGate.keyDown (keyCode, keyClock()))
        return;
    auto& help = preparationView->getHelpButton();
    if (origin == &help)
    {
        if (help.isShowing())
            help.triggerClick();
        return;
    }
    if (shownActionButton() != nullptr)
        onPageButton();
}

void MainComponent::moveFocus (bool forward)
{
    const auto buttons = getPageButtons();
    if (buttons.empty())
        return;
    const auto count = buttons.size();
    const auto at = static_cast<std::size_t> (
        std::find (buttons.begin(), buttons.end(), juce::Component::getCurrentlyFocusedComponent()) - buttons.begin());
    const auto next = at == count ? (forward ? 0 : count - 1) : (at + (forward ? 1 : count - 1)) % count;
    setFocusOutline (true);
    buttons[next]->grabKeyboardFocus();
}

void MainComponent::setFocusOutline (bool shown)
{
    if (focusOutline == shown)
        return;
    focusOutline = shown;
    repaint();
}

void MainComponent::showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                                   const juce::String& buttonText)
{
    page = {Page::Kind::Start, status, title, text, buttonText, 0, page.toast, {}};
    setImageStatus (status);
    updateView->setVisible (false);
    preparationView->showStartPage (title, text, buttonText);
    preparationView->setVisible (true);
    resized();
    pageShown (status == ImageStatus::Warning);
}

void MainComponent::showCheckPage (const juce::String& text)
{
    // The picture of the page before stays; a first page shows the model's picture.
    if (page.kind == Page::Kind::None)
        setImageStatus (ImageStatus::Normal);
    page = {Page::Kind::Check, page.imageStatus, {}, text, {}, 0, page.toast, {}};
    updateView->setVisible (false);
    preparationView->showCheckPage (text);
    preparationView->setVisible (true);
    resized();
    pageShown();
}

void MainComponent::showInfoPage (const juce::String& info, const juce::String& buttonText)
{
    page = {Page::Kind::Info, ImageStatus::Normal, {}, info, buttonText, 0, page.toast, {}};
    preparationView->setVisible (false);
    updateView->showInfoPage (info, buttonText);
    updateView->setVisible (true);
    setImageStatus (ImageStatus::Normal);
    resized();
    pageShown();
}

void MainComponent::showUpdatePage (const juce::String& title, const juce::String& subtitle)
{
    page = {Page::Kind::Update, ImageStatus::Normal, title, subtitle, {}, 0, page.toast, {}};
    preparationView->setVisible (false);
    updateView->showUpdatePage (title, subtitle);
    updateView->setVisible (true);
    setImageStatus (ImageStatus::Normal);
    resized();
    pageShown();
}

void MainComponent::setUpdateProgress (int percent)
{
    page.progress = percent;
    updateView->setProgressPercent (percent);
}

void MainComponent::setUpdateNote (const juce::String& note)
{
    page.note = note;
    updateView->setProgressNote (note);
}

void MainComponent::popupMessage (const juce::String& text, int milliseconds)
{
    page.toast = text;
    toast->setMessage (text);
    toast->show (milliseconds);
    if (announce)
        announce (text, false);
}

const juce::Image& MainComponent::getShownImage() const
{
    return productImage->getPicture();
}

juce::ImageComponent& MainComponent::getProductImageComponent() noexcept
{
    return *productImage;
}

void MainComponent::setImageStatus (ImageStatus status)
{
    page.imageStatus = status;
    if (const auto composite = pictures.getPendingComposite(); status == ImageStatus::Connect && composite.valid())
        productImage->setPending (composite);
    else
        productImage->setPicture (pictures.get (status));
    resized();
}

void MainComponent::reloadProductImages()
{
    pictures.showModel (connected_model::identified (engine->context()));
}

void MainComponent::identifyAndRefreshConnectPage (bool anew, std::function<void()> onIdentified)
{
    identifyOnWorker (connected_model::systemQueries(), anew, std::move (onIdentified));
}

void MainComponent::detectAndRefreshConnectPageOnWorker (UsbModelQueries queries, std::function<void()> onIdentified)
{
    identifyOnWorker (std::move (queries), false, std::move (onIdentified));
}

void MainComponent::identifyOnWorker (UsbModelQueries queries, bool anew, std::function<void()> onIdentified)
{
    // On macOS each look-up runs the registry tool: the message thread never waits for it.
    engine->askWorker (
        // The run's context, not the window's pointer to the engine: the window lets go of that pointer while the
        // engine's destructor still waits for this task. The context lives in the engine, which outlives its tasks.
        [this, run = &engine->context(), knownBefore = connected_model::identified (engine->context()),
         queries = std::move (queries), anew, onIdentified = std::move (onIdentified)]() -> std::function<void (bool)>
        {
            const auto* identified = connected_model::identify (*run, queries, anew);
            const bool newlyIdentified = identified != knownBefore;
            // A newly identified model's connect picture is decoded here, off the message thread.
            PictureCache::DecodedConnectPicture decoded;
            if (newlyIdentified && identified != nullptr)
                decoded = PictureCache::decodeConnect (*identified);
            // The engine, and so this window, exists while the answer runs.
            return [this, newlyIdentified, onIdentified, decoded = std::move (decoded)] (bool sameState)
            {
                pictures.refreshConnect (connected_model::identified (engine->context()), decoded);
                if (newlyIdentified && sameState && onIdentified)
                    onIdentified();
            };
        });
}

void MainComponent::detectAndRefreshConnectPage (const UsbModelQueries& queries)
{
    pictures.refreshConnect (connected_model::identify (engine->context(), queries, false));
}

void MainComponent::requestClose()
{
    if (page.kind != Page::Kind::Update)
    {
        quitApplication();
        return;
    }
    if (closeQuestion != nullptr)
    {
        closeQuestion->toFront (true);
        return;
    }
    ORN_LOG_INFO ("Close requested during the update: asking first");
    constexpr int kKeepUpdating = 0;
    constexpr int kCloseAnyway = 1;
    closeQuestion = std::make_unique<juce::AlertWindow> (
        "Update in Progress",
        "An update is in progress. Closing now can leave your device unusable until you run the update again.",
        juce::MessageBoxIconType::WarningIcon, this);
    closeQuestion->addButton ("Keep updating", kKeepUpdating, juce::KeyPress (juce::KeyPress::returnKey),
                              juce::KeyPress (juce::KeyPress::escapeKey));
    closeQuestion->addButton ("Close anyway", kCloseAnyway);
    closeQuestion->enterModalState (true,
                                    juce::ModalCallbackFunction::create (
                                        [safe = SafePointer<MainComponent> (this)] (int answer)
                                        {
                                            if (safe == nullptr)
                                                return;
                                            safe->closeQuestion.reset();
                                            if (answer == kCloseAnyway)
                                            {
                                                ORN_LOG_WARN ("Closed during the update");
                                                safe->quitApplication();
                                            }
                                            else
                                                ORN_LOG_INFO ("Update goes on");
                                        }),
                                    false);
}

void MainComponent::quitApplication() const
{
    if (onQuit)
        onQuit();
    else
        juce::JUCEApplicationBase::quit();
}

void MainComponent::resized()
{
    if (getWidth() < kMinimumWidth)
    {
        setSize (kMinimumWidth, getHeight());
        return;
    }
    if (getHeight() < kMinimumHeight)
    {
        setSize (getWidth(), kMinimumHeight);
        return;
    }
    if (productImage == nullptr)
        return; // not built yet

    auto* pageView = preparationView->isVisible() ? static_cast<juce::Component*> (preparationView.get())
                                                  : static_cast<juce::Component*> (updateView.get());

    juce::StretchableLayoutManager layout;
    layout.setItemLayout (0, 250, 400, 360);
    layout.setItemLayout (1, 20, 60, 30);
    layout.setItemLayout (2, 300, 500, 450);
    juce::Component* items[] = {productImage.get(), nullptr, pageView};
    layout.layOutComponents (items, 3, 40, 50, getWidth() - 80, getHeight() - 50, true, true);

    toast->setBounds (40, 40, getWidth() - 80, 80);
}

void MainComponent::paint (juce::Graphics& g)
{
    if (! background)
        background =
            juce::ColourGradient (juce::Colour (60, 60, 60), 0.0f, 0.0f, juce::Colour (23, 23, 23),
                                  static_cast<float> (getWidth()), 0.3f * static_cast<float> (getHeight()), true);
    g.setGradientFill (*background);
    g.fillAll();
}

void MainComponent::parentHierarchyChanged()
{
    // Keys go to the focused component, or to the window when nothing in it has the focus (the window has just become
    // the active one): the window passes them on to the page too.
    auto* window = getTopLevelComponent();
    if (window == keyWindow.getComponent())
        return;
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (keyboardControl.get());
    keyWindow = window != this ? window : nullptr;
    if (keyWindow != nullptr)
        keyWindow->addKeyListener (keyboardControl.get());
}

void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (! focusOutline)
        return;
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    for (auto* button : getPageButtons())
        if (button == focused)
        {
            const auto area = getLocalArea (button, button->getLocalBounds()).toFloat().expanded (kFocusOutlineGap);
            // The action button is a pill; the help link a flat row.
            const auto corner = button == shownActionButton() ? area.getHeight() / 2.0f : kFocusOutlineCorner;
            g.setColour (style::TITLE_TEXT_COLOUR);
            g.drawRoundedRectangle (area, corner, kFocusOutlineThickness);
        }
}
