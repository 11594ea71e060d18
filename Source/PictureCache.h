#pragma once

#include <future>
#include <map>
#include <string>

#include <juce_graphics/juce_graphics.h>

#include "Pages.h"

class Engine;
struct ProductConfig;

/** The product pictures the pages show: the current model's pictures, each decoded when it is first asked for, once,
    and kept until another model's pictures take its place; the composite connect picture of every model, made on the
    engine's worker while the window is built; and the connect picture of the model identified on the connect page.
    Message thread, but for the static functions. */
class PictureCache
{
public:
    using ImageStatus = Pages::ImageStatus;

    /** A model's connect picture, decoded off the message thread (on the worker, along with identifying the model). */
    struct DecodedConnectPicture
    {
        std::string prefix;
        juce::Image image;
    };

    /** Holds the pictures of prefix, none decoded yet, with the composite connect picture (made on the worker, see
        makeCompositeOn) in place of the model's own. */
    explicit PictureCache (std::string prefix);

    /** Makes the composite connect picture as a task on the engine's worker; asked for before it is made, it is
        waited for. */
    void makeCompositeOn (Engine& worker);

    /** The composite connect picture while it is being made on the worker, else an invalid future. */
    std::shared_future<juce::Image> getPendingComposite() const { return pendingComposite; }

    /** The picture of a kind of the current model, decoded now if it has not been yet (an empty picture where there
        is none; the entry is kept even then). */
    const juce::Image& get (ImageStatus status) const;

    /** Whether the picture of a kind is held decoded (without decoding it). */
    bool isDecoded (ImageStatus status) const noexcept { return images.contains (status); }

    /** The image prefix whose pictures are held. */
    const std::string& getPrefix() const noexcept { return loadedImagePrefix; }

    /** Another model's pictures in place of these: the ones held are let go (the connect picture stays when it is
        already this model's), and the new ones are decoded when asked for. */
    void load (const std::string& prefix);

    /** The identified model's pictures from now on (load), unless they are held already; nothing while no model is
        identified (identified null). */
    void showModel (const ProductConfig* identified);

    /** The best connect picture into the Connect entry: the identified model's own (taken from decoded when it is
        that model's), else the composite of every model's. */
    void refreshConnect (const ProductConfig* identified, const DecodedConnectPicture& decoded = {});

    /** The model's connect picture, decoded on the calling thread. */
    static DecodedConnectPicture decodeConnect (const ProductConfig& model);

    /** The composite connect picture of every model, or an empty image when fewer than two exist (or when the
        juce::Thread it is made on is asked to stop). */
    static juce::Image makeUnifiedConnectImage();

    /** The embedded picture of a kind for an image prefix, or an empty image when there is none. */
    static juce::Image loadProductImage (const std::string& prefix, ImageStatus status);

private:
    /** Where images[Connect] comes from: connectSource, or loadedImagePrefix when that is empty. */
    const std::string& connectOrigin() const noexcept;

    // The composite connect picture while it is being made on the worker; images[Connect] once it is taken.
    mutable std::shared_future<juce::Image> pendingComposite;
    // The pictures decoded so far; a kind not here is decoded from loadedImagePrefix when first needed.
    mutable std::map<ImageStatus, juce::Image> images;
    std::string loadedImagePrefix;
    // What images[Connect] holds: the prefix of the model whose connect picture it is, kCompositeSource for the
    // composite of every model's connect picture, or empty when it is decoded from loadedImagePrefix.
    mutable std::string connectSource;
};
