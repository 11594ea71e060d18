#include "PictureCache.h"

#include <array>
#include <memory>
#include <utility>

#include "BinaryData.h"
#include "Memory.h"
#include "PictureDecoder.h"
#include "ProductConfig.h"
#include "state/Engine.h"

namespace
{

// connectSource of the composite connect picture: no image prefix looks like it.
constexpr const char* kCompositeSource = "*";

constexpr int kConnectImageSize = 590;
constexpr int kConnectCellSize = 295;

const char* suffixOf (PictureCache::ImageStatus status)
{
    switch (status)
    {
        case PictureCache::ImageStatus::Normal: return "normal";
        case PictureCache::ImageStatus::Repair: return "repair";
        case PictureCache::ImageStatus::Ok: return "ok";
        case PictureCache::ImageStatus::Warning: return "warning";
        case PictureCache::ImageStatus::Connect: return "connect";
    }
    return "";
}

/** The embedded picture named prefix_suffix_png, or an empty image. Nothing is logged. */
juce::Image loadImageByPrefix (const std::string& prefix, const char* suffix)
{
    const auto name = prefix + "_" + suffix + "_png";
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name.c_str(), size);
    if (data == nullptr || size <= 0)
        return {};
    auto image = picture::decodePng (data, static_cast<std::size_t> (size));
    // Decoded, the picture's bytes in the program are not needed until it is decoded again.
    memory::releaseResidentPages (data, static_cast<std::size_t> (size));
    return image;
}

juce::Image tryLoadImageByPrefix (const std::string& prefix)
{
    return loadImageByPrefix (prefix, "connect");
}

} // namespace

PictureCache::PictureCache (std::string prefix)
    : loadedImagePrefix (std::move (prefix)), connectSource (kCompositeSource)
{
}

void PictureCache::makeCompositeOn (Engine& worker)
{
    auto composite = std::make_shared<std::packaged_task<juce::Image()>> ([] { return makeUnifiedConnectImage(); });
    pendingComposite = composite->get_future().share();
    worker.addTask ([composite] { (*composite)(); });
}

juce::Image PictureCache::loadProductImage (const std::string& prefix, ImageStatus status)
{
    return loadImageByPrefix (prefix, suffixOf (status));
}

const juce::Image& PictureCache::get (ImageStatus status) const
{
    if (status == ImageStatus::Connect && pendingComposite.valid())
    {
        auto composite = std::exchange (pendingComposite, {}).get();
        if (composite.isValid())
            return images[ImageStatus::Connect] = std::move (composite);
        connectSource.clear(); // fewer than two models: the model's own connect picture
    }
    auto it = images.find (status);
    if (it == images.end())
        it = images.emplace (status, loadProductImage (loadedImagePrefix, status)).first;
    return it->second;
}

const std::string& PictureCache::connectOrigin() const noexcept
{
    return connectSource.empty() ? loadedImagePrefix : connectSource;
}

void PictureCache::load (const std::string& prefix)
{
    // The other model's pictures are let go; the connect picture stays when it is already this model's.
    const bool keepConnect = images.contains (ImageStatus::Connect) && connectOrigin() == prefix;
    for (auto it = images.begin(); it != images.end();)
        it = keepConnect && it->first == ImageStatus::Connect ? std::next (it) : images.erase (it);
    if (! keepConnect)
    {
        connectSource.clear();
        pendingComposite = {};
    }
    loadedImagePrefix = prefix;
}

void PictureCache::showModel (const ProductConfig* identified)
{
    if (identified != nullptr && identified->imagePrefix != loadedImagePrefix)
        load (identified->imagePrefix);
}

PictureCache::DecodedConnectPicture PictureCache::decodeConnect (const ProductConfig& model)
{
    return {model.imagePrefix, tryLoadImageByPrefix (model.imagePrefix)};
}

void PictureCache::refreshConnect (const ProductConfig* identified, const DecodedConnectPicture& decoded)
{
    if (identified != nullptr)
    {
        const auto& prefix = identified->imagePrefix;
        if (images.contains (ImageStatus::Connect) && connectOrigin() == prefix)
            return; // held already
        auto candidate = decoded.prefix == prefix ? decoded.image : tryLoadImageByPrefix (prefix);
        if (candidate.isValid())
        {
            images[ImageStatus::Connect] = std::move (candidate);
            connectSource = prefix;
            pendingComposite = {};
            return;
        }
    }
    // The composite picture already in place is the one a new composition would draw.
    if (connectSource == kCompositeSource)
        return;
    auto candidate = makeUnifiedConnectImage();
    if (candidate.isValid())
    {
        images[ImageStatus::Connect] = std::move (candidate);
        connectSource = kCompositeSource;
    }
}

juce::Image PictureCache::makeUnifiedConnectImage()
{
    struct Cell
    {
        const char* prefix;
        int x, y;
    };
    static constexpr std::array<Cell, 4> cells{{{"lumet_vanta", 0, 0},
                                                {"lumet_bryn", kConnectCellSize, 0},
                                                {"lumet_corvo", 0, kConnectCellSize},
                                                {"korvan", kConnectCellSize, kConnectCellSize}}};

    // One picture decoded at a time, drawn and let go: the four full-size pictures never sit in memory together.
    juce::Image unified (juce::Image::ARGB, kConnectImageSize, kConnectImageSize, true);
    int valid = 0;
    {
        juce::Graphics g (unified);
        for (const auto& cell : cells)
        {
            // Made on the worker, it gives way between two pictures when the engine goes.
            if (juce::Thread::currentThreadShouldExit())
                return {};
            const auto picture = tryLoadImageByPrefix (cell.prefix);
            if (! picture.isValid())
                continue;
            ++valid;
            g.drawImage (picture, juce::Rectangle<int> (cell.x, cell.y, kConnectCellSize, kConnectCellSize).toFloat(),
                         juce::RectanglePlacement::centred);
        }
    }
    if (valid < 2)
        return {};
    return unified;
}
