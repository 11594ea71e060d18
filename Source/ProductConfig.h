#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** One supported model: its name, USB identities, file names, pictures and help page. */
struct ProductConfig
{
    struct UsbId
    {
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;

        friend bool operator== (const UsbId&, const UsbId&) = default;
    };

    std::string displayName;
    std::string dfuUsbId;
    std::string cdcPids;
    std::string slug;
    std::string helpUrl;
    std::string dfuPids;
    std::string audioIds;
    std::string mcuFirmwareFile;
    std::string imagePrefix;

    /** Korvan devices have a serial command port; Lumet devices have none. */
    bool isKorvanFamily() const noexcept { return ! cdcPids.empty(); }

    std::vector<UsbId> getAudioIds() const;

    /** The parsed dfuUsbId: the id this model's MCU shows in DFU mode. */
    std::optional<UsbId> getDfuId() const;

    static std::vector<std::string_view> splitList (const std::string& text);
    static std::optional<std::uint16_t> parseHex (std::string_view text);
    static std::vector<std::uint16_t> parsePidList (const std::string& text);
};

/** The detected model's row, or the default Korvan row before a model has been detected. */
const ProductConfig& getProductConfig();

namespace product
{

inline constexpr std::uint16_t kMakerVendorId = 0x2BD9;
inline constexpr std::string_view kHelpCentre = "https://help.tessaline.example";

const ProductConfig& getDefaultConfig();
const ProductConfig& getKorvan50Config();
const ProductConfig& getKorvan100Config();
const ProductConfig& getLumetVantaConfig();
const ProductConfig& getLumetBrynConfig();
const ProductConfig& getLumetCorvoConfig();

/** Whether a model has been detected in this run. */
bool isDetected();

/** The model whose Bluetooth-audio function has this product id, or null. Nothing is logged or changed. */
const ProductConfig* modelForBtAudioPid (std::uint16_t pid);

/** The Lumet model whose USB-audio function has this id, or null. Nothing is logged or changed. */
const ProductConfig* modelForLumetAudioId (ProductConfig::UsbId id);

/** The model whose MCU shows this id in DFU mode (its dfuUsbId: each model has its own), or null. */
const ProductConfig* modelForDfuId (ProductConfig::UsbId id);

/** As detectByBtAudioPid, for a device found in DFU mode with one of the models' own DFU-mode ids. */
void detectByDfuId (ProductConfig::UsbId id);

/** The five model rows, Korvan 50, Korvan 100, Lumet VANTA, Lumet Bryn, Lumet CORVO. */
const std::vector<const ProductConfig*>& getModels();

/**
 * Forgets the detected model, so that the next detection identifies the device attached now; returns the row
 * that was active (null when none was). Used where a run starts anew: a device swapped for another model
 * must not be updated with the first model's images.
 */
const ProductConfig* forgetDetected();

void detectByBtAudioPid (std::uint16_t pid);
void detectByLumetAudioId (ProductConfig::UsbId id);
std::vector<ProductConfig::UsbId> getLumetAudioIds();

namespace detail
{
/** The active row: null until a model is detected; set once by detection and kept until a new start of the
    run forgets it (forgetDetected). */
extern std::atomic<const ProductConfig*> g_detectedConfig;
} // namespace detail

} // namespace product
