#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "FlowEngine.h"
#include "MessageToast.h"
#include "Pages.h"
#include "PreparationView.h"
#include "PressGate.h"
#include "ProductConfig.h"
#include "UpdateView.h"

/** The window content: the screen that shows the pages of the flow engine it runs. */
class MainComponent : public juce::Component, public Pages
{
public:
    using ImageStatus = Pages::ImageStatus;

    static constexpr int kMinimumWidth = 200;
    static constexpr int kMinimumHeight = 400;

    using StateFactory = FlowEngine::StateFactory;

    MainComponent();

    /** Starts the flow in the state the factory makes instead of the connect page. */
    explicit MainComponent (const StateFactory& firstState);

    ~MainComponent() override;

    /** The engine that runs the flow shown here. */
    FlowEngine& getEngine() noexcept { return *engine; }

    // Pages: message thread only.
    void showStartPage (ImageStatus status, const juce::String& title, const juce::String& text,
                        const juce::String& buttonText) override;
    void showCheckPage (const juce::String& text) override;
    void showInfoPage (const juce::String& info, const juce::String& buttonText) override;
    void showUpdatePage (const juce::String& title, const juce::String& subtitle) override;
    void setUpdateProgress (int percent) override;
    /** The update page's note below the percentage (UpdateView::setProgressNote). */
    void setUpdateNote (const juce::String& note) override;
    void popupMessage (const juce::String& text, int milliseconds) override;
    void reloadProductImages() override;
    void identifyAndRefreshConnectPage (bool anew, std::function<void()> onIdentified) override;

    /** The USB look-ups that identify a connected model. */
    struct UsbModelQueries
    {
        std::function<std::optional<std::uint16_t> (std::uint16_t vid)> findBtAudioPid;
        std::function<std::optional<ProductConfig::UsbId>()> findLumetAudioId;
    };

    /** Identifies the model as a task on the worker (the USB look-ups may run a child process) and returns at
        once. Back on the message thread it puts the best connect picture into the Connect entry, then calls
        onIdentified when a model has been identified that was not known when asked, unless the flow has moved on
        to another state meanwhile (or the component is gone). */
    void detectAndRefreshConnectPage (std::function<void()> onIdentified = {});

    /** detectAndRefreshConnectPage(onIdentified) with the given look-ups in place of the USB layer's. */
    void detectAndRefreshConnectPageOnWorker (UsbModelQueries queries, std::function<void()> onIdentified);

    /** Identifies the model with the given look-ups on the calling thread, then refreshes the Connect entry. For
        look-ups that answer at once (tests, the screen renderer). */
    void detectAndRefreshConnectPage (const UsbModelQueries& queries);

    /** As detectAndRefreshConnectPage(onIdentified), where the run starts anew (the connect page): a model identified
        in an earlier attempt gives way to another model attached now, whose pictures and name the page then shows. */
    void identifyAnewAndRefreshConnectPage (std::function<void()> onIdentified = {});
    void identifyAnewAndRefreshConnectPage (const UsbModelQueries& queries);

    // Product pictures: message thread only. Each picture of the current model is decoded when it is first
    // shown or asked for, once, and kept until another model's pictures take its place.
    void setImageStatus (ImageStatus status);
    void loadProductImages (const std::string& prefix);

    /** The composite connect picture of every model, or an empty image when fewer than two exist (or when the
        juce::Thread it is made on is asked to stop). */
    static juce::Image makeUnifiedConnectImage();

    /** The embedded picture of a kind for an image prefix, or an empty image when there is none. */
    static juce::Image loadProductImage (const std::string& prefix, ImageStatus status);

    /** The window's close request (its close button, a window manager's close): ends the application at once,
        except while a flashing program writes the device (the update page), where it asks first. "Keep updating"
        (the default: Return, Escape) leaves the write running; "Close anyway" ends the application. Message
        thread. */
    void requestClose();
    /** The question of requestClose while it waits for an answer, else null. */
    juce::AlertWindow* getCloseQuestion() const noexcept { return closeQuestion.get(); }

    /** Says a text through the screen reader: a new page, or a message (urgent: a failure page). By default the
        accessibility layer's announcement; a test may put its own handler in place. */
    std::function<void (const juce::String& text, bool urgent)> announce;

    /** The millisecond counter key presses are timed with (two presses closer than the double-click time are one
        double press); a test may put its own in place. */
    std::function<std::uint32_t()> keyClock = [] { return juce::Time::getMillisecondCounter(); };

    /** The buttons of the page on screen that the keyboard reaches, in Tab order: the action button (when it can
        be pressed), then "Help Center" (where shown). */
    std::vector<juce::Button*> getPageButtons() const;

    /** Whether the focused page button is outlined: after Tab moved the focus, until the mouse is used. */
    bool isFocusOutlineShown() const noexcept { return focusOutline; }

    /** Ends the application (the Quit buttons); a test harness may put its own handler in place. */
    void quitApplication() const override;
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
        juce::String note;
    };

    const Page& getPage() const noexcept { return page; }

    // For tests and the screen renderer: what the screen holds.
    const juce::Image& getShownImage() const;
    /** The picture of a kind of the current model, decoded now if it has not been yet. */
    juce::Image getLoadedImage (ImageStatus status) const;
    /** Whether the picture of a kind is held decoded (without decoding it). */
    bool isImageDecoded (ImageStatus status) const noexcept { return images.contains (status); }
    const std::string& getLoadedImagePrefix() const noexcept { return loadedImagePrefix; }
    PreparationView& getPreparationView() noexcept { return *preparationView; }
    UpdateView& getUpdateView() noexcept { return *updateView; }
    MessageToast& getToast() noexcept { return *toast; }
    juce::ImageComponent& getProductImageComponent() noexcept;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void parentHierarchyChanged() override;

private:
    /** A layout box for screen readers: the picture, the page and the toast within are the elements. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void initViews();
    /** A page's button was pressed: posts ButtonClicked when the press counts (PressGate). */
    void onPageButton();
    /** A new page is on screen: the press gate hears of it, the keyboard focus goes to the page, and the page's texts
        are announced. */
    void pageShown (bool urgent = false);
    /** The page's action button when it can be pressed, or null. */
    juce::Button* shownActionButton() const;
    /** Puts the keyboard focus on the page's action button (on this component when the page has none), if the
        window has the focus; otherwise the focus comes back to the page when the window gets it. */
    void focusPage();
    /** Return or Space went down (or repeats) with the focus on origin: presses the focused page button through
        the press gate. */
    void pressWithKey (int keyCode, juce::Component* origin);
    /** Tab and Shift-Tab: the focus moves to the next (previous) page button, outlined. */
    void moveFocus (bool forward);
    void setFocusOutline (bool shown);
    /** The components the pages' keys reach: this one and the pages' buttons. */
    std::array<juce::Component*, 4> keyTargets();
    /** identifyModel on the worker; back on the message thread, the connect picture and onIdentified. */
    void identifyOnWorker (UsbModelQueries queries, bool anew, std::function<void()> onIdentified);
    /** A model's connect picture, decoded on the worker along with identifying the model. */
    struct DecodedConnectPicture
    {
        std::string prefix;
        juce::Image image;
    };
    /** The message-thread half of identifying the model: the best connect picture into the Connect entry, taken
        from decoded when it is the identified model's. */
    void refreshConnectImage (const DecodedConnectPicture& decoded = {});
    /** The picture of a kind, decoded on first use (an entry is kept even for a picture that does not exist). */
    const juce::Image& imageFor (ImageStatus status) const;
    /** Where images[Connect] comes from: connectSource, or loadedImagePrefix when that is empty. */
    const std::string& connectOrigin() const noexcept;

    class ProductPicture;
    std::unique_ptr<ProductPicture> productImage;
    // The composite connect picture while it is being made on the worker; images[Connect] once it is taken.
    mutable std::shared_future<juce::Image> pendingComposite;
    // The pictures decoded so far; a kind not here is decoded from loadedImagePrefix when first needed.
    mutable std::map<ImageStatus, juce::Image> images;
    std::string loadedImagePrefix;
    // What images[Connect] holds: the prefix of the model whose connect picture it is, kCompositeSource for the
    // composite of every model's connect picture, or empty when it is decoded from loadedImagePrefix.
    mutable std::string connectSource;
    std::unique_ptr<PreparationView> preparationView;
    std::unique_ptr<UpdateView> updateView;
    std::unique_ptr<MessageToast> toast;

    // Mouse presses on the pages' buttons, for the press gate.
    class ButtonMouseWatcher;
    PressGate pressGate{juce::MouseEvent::getDoubleClickTimeout()};
    std::unique_ptr<ButtonMouseWatcher> buttonMouseWatcher;
    // The pages' keys and the keyboard focus.
    class KeyboardControl;
    std::unique_ptr<KeyboardControl> keyboardControl;
    // The window this component is in, which hears the keys while nothing in it has the focus.
    juce::Component::SafePointer<juce::Component> keyWindow;
    bool focusOutline = false;

    std::unique_ptr<juce::AlertWindow> closeQuestion;

    Page page;

    // Made before the views and ended before them: no task, event or answer of the flow outlives the window's parts.
    std::unique_ptr<FlowEngine> engine;

    // The background, made from the size at the first paint and kept afterwards.
    std::optional<juce::ColourGradient> background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
