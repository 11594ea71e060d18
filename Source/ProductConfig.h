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

void detectByBtAudioPid (std::uint16_t pid);
void detectByLumetAudioId (ProductConfig::UsbId id);
std::vector<ProductConfig::UsbId> getLumetAudioIds();

namespace detail
{
/** The active row: null until a model is detected, then set once and never changed. */
extern std::atomic<const ProductConfig*> g_detectedConfig;
} // namespace detail

} // namespace product
