// Looks at and closes a real application window on an X display, for the walkthrough that drives the
// updater as a person would. Usage:
//
//   korvan_window wm-atoms                   creates the atoms a window manager would (see below)
//   korvan_window shot WINDOW FILE.png       saves what the window shows
//   korvan_window close WINDOW               asks the window to close, as its title bar's close button does
//                                            (a WM_DELETE_WINDOW message; not a kill)
//   korvan_window wait WINDOW REFERENCES EXPECTED SHOTS TIMEOUT_MS
//                                            watches the window until it shows the page EXPECTED (a reference
//                                            picture of korvan_screens --references); saves a picture into
//                                            SHOTS each time the page shown changes; 0 when seen, 1 when the
//                                            time ran out, 3 when the window went away
//
// Pages are told apart by the page area below the product picture (from y = 336 down), outside the
// regions that move on their own (listed in each reference's .txt file).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// JUCE first: X11's headers define macros (None, Bool, Status) that its headers would trip over.
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

constexpr int kPageTop = 336;
constexpr int kChannelTolerance = 48;    // anti-aliasing may differ a little between two renderings
constexpr double kMatchFraction = 0.002; // at most this share of compared pixels may differ
constexpr int kShift = 3;                // how far (in pixels, up or down) a part of the page may sit

bool g_xError = false;

int onXError (Display*, XErrorEvent*)
{
    g_xError = true;
    return 0;
}

std::optional<Window> parseWindow (const char* text)
{
    char* end = nullptr;
    const auto value = std::strtoul (text, &end, 0);
    if (end == text || *end != '\0' || value == 0)
        return std::nullopt;
    return static_cast<Window> (value);
}

/** Whether the window still exists. */
bool exists (Display* display, Window window)
{
    g_xError = false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes (display, window, &attributes) != 0 && ! g_xError;
}

/** What the window shows; nothing while it is gone or not (yet) on the screen. */
std::optional<juce::Image> grab (Display* display, Window window)
{
    g_xError = false;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || g_xError || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage* x = XGetImage (display, window, 0, 0, static_cast<unsigned> (attributes.width),
                           static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap);
    XSync (display, False);
    if (x == nullptr || g_xError)
    {
        if (x != nullptr)
            XDestroyImage (x);
        return std::nullopt;
    }

    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return std::uint8_t{0};
        int shift = 0;
        while (((mask >> shift) & 1u) == 0)
            ++shift;
        const auto max = mask >> shift;
        return static_cast<std::uint8_t> (((pixel & mask) >> shift) * 255u / max);
    };

    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    for (int y = 0; y < attributes.height; ++y)
        for (int x0 = 0; x0 < attributes.width; ++x0)
        {
            const auto pixel = XGetPixel (x, x0, y);
            image.setPixelAt (x0, y,
                              juce::Colour (channel (pixel, x->red_mask), channel (pixel, x->green_mask),
                                            channel (pixel, x->blue_mask)));
        }
    XDestroyImage (x);
    return image;
}

bool savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

struct Reference
{
    juce::String name; // the page, then after "~" the variant (the same page after another history)
    juce::String page() const { return name.upToFirstOccurrenceOf ("~", false, false); }
    juce::Image image;
    std::vector<juce::Rectangle<int>> ignored;
};

/** The references of one model: the pictures whose names start with prefix. */
std::vector<Reference> loadReferences (const juce::File& folder, const juce::String& prefix)
{
    std::vector<Reference> references;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, prefix + "*.png"))
    {
        Reference r{file.getFileNameWithoutExtension(), juce::ImageFileFormat::loadFrom (file), {}};
        juce::StringArray lines;
        lines.addLines (file.withFileExtension ("txt").loadFileAsString());
        for (const auto& line : lines)
        {
            auto tokens = juce::StringArray::fromTokens (line, " ", "");
            if (tokens.size() == 5 && tokens[0] == "ignore")
                r.ignored.emplace_back (tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue(),
                                        tokens[4].getIntValue());
        }
        if (r.image.isValid())
            references.push_back (std::move (r));
    }
    return references;
}

bool near (juce::Colour p, juce::Colour q)
{
    return std::abs (p.getRed() - q.getRed()) <= kChannelTolerance &&
           std::abs (p.getGreen() - q.getGreen()) <= kChannelTolerance &&
           std::abs (p.getBlue() - q.getBlue()) <= kChannelTolerance;
}

/** Whether the pixel of a at (x, y) appears in b at (x, y) or a little beside it: the page layout may
    settle a few pixels differently depending on the pages shown before. */
bool foundNearby (const juce::Image::BitmapData& a, const juce::Image::BitmapData& b, int x, int y)
{
    const auto colour = a.getPixelColour (x, y);
    for (int dy = 0; dy <= kShift; dy = dy > 0 ? -dy : 1 - dy) // 0, 1, -1, 2, -2, ...
        for (int dx = -1; dx <= 1; ++dx)
        {
            const int bx = x + dx;
            const int by = y + dy;
            if (bx >= 0 && by >= 0 && bx < b.width && by < b.height && near (colour, b.getPixelColour (bx, by)))
                return true;
        }
    return false;
}

/** The share of compared pixels that differ (in either direction), or 1 when the sizes differ; stops
    counting above giveUpAt. */
double difference (const juce::Image& shot, const Reference& reference, double giveUpAt = 1.0)
{
    if (shot.getBounds() != reference.image.getBounds())
        return 1.0;
    long compared = 0;
    long differing = 0;
    const juce::Image::BitmapData a (shot, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (reference.image, juce::Image::BitmapData::readOnly);
    const long area = static_cast<long> (shot.getWidth()) * (shot.getHeight() - kPageTop);
    const auto limit = static_cast<long> (giveUpAt * static_cast<double> (area));
    for (int y = kPageTop; y < shot.getHeight() && differing <= limit; ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
        {
            bool skip = false;
            for (const auto& r : reference.ignored)
                skip = skip || r.expanded (1, kShift).contains (x, y);
            if (skip)
                continue;
            ++compared;
            if (! foundNearby (a, b, x, y) || ! foundNearby (b, a, x, y))
                ++differing;
        }
    return compared == 0 ? 1.0 : static_cast<double> (differing) / static_cast<double> (compared);
}

/** The reference the shot shows, if any, and its difference. */
std::pair<juce::String, double> recognise (const juce::Image& shot, const std::vector<Reference>& references)
{
    juce::String best;
    double bestDifference = 1.0;
    for (const auto& r : references)
        if (const auto d = difference (shot, r, 2 * kMatchFraction); d < bestDifference)
        {
            bestDifference = d;
            best = r.page();
        }
    return {bestDifference <= kMatchFraction ? best : juce::String(), bestDifference};
}

int waitForPage (Display* display, Window window, const juce::File& referenceFolder, const juce::String& expected,
                 const juce::File& shots, int timeoutMs)
{
    // The model's pages: the name up to the second dash ("korvan-50", "lumet-bryn").
    const auto model = expected.upToFirstOccurrenceOf ("-", true, false) +
                       expected.fromFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf ("-", false, false);
    const auto references = loadReferences (referenceFolder, model);
    bool known = false;
    for (const auto& r : references)
        known = known || r.page() == expected;
    if (! known)
    {
        std::cerr << "korvan_window: no reference picture named " << expected << " in "
                  << referenceFolder.getFullPathName() << '\n';
        return 2;
    }
    shots.createDirectory();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    juce::String shown = "-";
    juce::File lastShot;
    for (;;)
    {
        const auto shot = grab (display, window);
        if (! shot)
        {
            if (! exists (display, window))
            {
                std::cerr << "walkthrough: the window went away while waiting for the page " << expected << '\n';
                return 3;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                std::cerr << "walkthrough: expected the page " << expected << ", the window is not on the screen\n";
                return 1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            continue;
        }
        const auto [page, diff] = recognise (*shot, references);
        const auto label = page.isEmpty() ? juce::String ("unrecognised") : page;
        if (label != shown)
        {
            shown = label;
            const int number = shots.findChildFiles (juce::File::findFiles, false, "*.png").size() + 1;
            lastShot = shots.getChildFile (juce::String (number).paddedLeft ('0', 2) + "-" + label + ".png");
            savePng (*shot, lastShot);
            std::cout << "  page: " << label << '\n' << std::flush;
        }
        if (page == expected)
            return 0;
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::cerr << "walkthrough: expected the page " << expected << ", the window shows " << label
                      << " (difference to the expected page: "
                      << juce::String (
                             100.0 *
                                 [&]
                                 {
                                     for (const auto& r : references)
                                         if (r.name == expected)
                                             return difference (*shot, r);
                                     return 1.0;
                                 }(),
                             2)
                      << "%); see " << lastShot.getFullPathName() << '\n';
            savePng (*shot, shots.getChildFile ("timeout-expected-" + expected + ".png"));
            return 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
}

bool requestClose (Display* display, Window window)
{
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    g_xError = false;
    XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    return ! g_xError;
}

int usage()
{
    std::cerr << "usage: korvan_window wm-atoms\n"
                 "       korvan_window shot WINDOW FILE.png\n"
                 "       korvan_window close WINDOW\n"
                 "       korvan_window wait WINDOW REFERENCES EXPECTED SHOTS TIMEOUT_MS\n";
    return 2;
}

} // namespace

/** Creates the atoms a window manager announces. JUCE asks for the close protocol's atoms only if they
    exist when it starts, so on a display without a window manager (Xvfb) its windows would not take
    close requests; run this first, on a display started with -noreset so the atoms stay. */
int createWindowManagerAtoms()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "korvan_window: cannot open the display\n";
        return 2;
    }
    for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
        XInternAtom (display, name, False);
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc == 2 && std::string (argv[1]) == "wm-atoms")
        return createWindowManagerAtoms();
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const auto window = parseWindow (argv[2]);
    if (! window)
        return usage();

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "korvan_window: cannot open the display\n";
        return 2;
    }
    XSetErrorHandler (onXError);
    const juce::ScopedJuceInitialiser_GUI juce; // image formats

    int result = 2;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (command == "shot" && argc == 4)
    {
        const auto shot = grab (display, *window);
        result = shot && savePng (*shot, cwd.getChildFile (argv[3])) ? 0 : 1;
    }
    else if (command == "close" && argc == 3)
        result = requestClose (display, *window) ? 0 : 1;
    else if (command == "wait" && argc == 7)
        result = waitForPage (display, *window, cwd.getChildFile (argv[3]), argv[4], cwd.getChildFile (argv[5]),
                              std::atoi (argv[6]));
    else
        result = usage();
    XCloseDisplay (display);
    return result;
}
