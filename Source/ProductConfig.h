#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** One supported model: its name, USB identities, file names, pictures and help page. The rows are built once
    from the product table's texts; the id fields hold the parsed values, so no user parses them again. */
struct ProductConfig
{
    struct UsbId
    {
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;

        friend bool operator== (const UsbId&, const UsbId&) = default;

        /** The id as the DFU tool takes and lists it: "2bd9:0504" (lower-case hex, four digits each). */
        std::string text() const;
    };

    /** Product ids under the maker's vendor id, in the table's order. */
    using PidList = std::vector<std::uint16_t>;
    using IdList = std::vector<UsbId>;

    std::string displayName;
    /** The id this model's MCU shows in DFU mode; each model has its own. */
    UsbId dfuUsbId;
    /** The command port's product ids, in the order they are looked for; empty in the Lumet family. */
    PidList cdcPids;
    std::string slug;
    std::string helpUrl;
    /** The product ids that the family's MCUs show in DFU mode. */
    PidList dfuPids;
    /** The ids of the model's USB audio function (Lumet family). */
    IdList audioIds;
    std::string mcuFirmwareFile;
    std::string imagePrefix;
    /** The product id of the Bluetooth-audio function that tells this Korvan model from the other; none on the
        Lumet rows and on the default row, which stands for no device of its own. */
    std::optional<std::uint16_t> btAudioPid;

    /** Korvan devices have a serial command port; Lumet devices have none. */
    bool isKorvanFamily() const noexcept { return ! cdcPids.empty(); }

    static std::vector<std::string_view> splitList (const std::string& text);
    static std::optional<std::uint16_t> parseHex (std::string_view text);
    static PidList parsePidList (const std::string& text);

    /** One id: a hex vendor id, a colon and a hex product id, or a bare hex product id under the maker's vendor
        id. Nothing when a part fails to parse (parseHex has logged it). */
    static std::optional<UsbId> parseUsbId (std::string_view item);

    /** The ids of a comma-separated list, each item read by parseUsbId; items that fail are left out. */
    static IdList parseIdList (const std::string& text);
};

namespace product
{

/** The maker's USB vendor id: command ports, DFU-mode devices and most audio functions. */
inline constexpr std::uint16_t kMakerVendorId = 0x2BD9;

/** A further product id (maker's vendor id) under which a Korvan command port can appear: the high-speed one. */
inline constexpr std::uint16_t kHighSpeedCdcPid = 0x0901;

/** The ESP32-S3 module's own USB serial function. Its vendor id alone marks a wireless module port. */
inline constexpr ProductConfig::UsbId kEspModuleId{0x303A, 0x1001};

inline constexpr std::string_view kHelpCentre = "https://help.tessaline.example";

/** The family's generic row: no model of its own. What names the family where no model is known yet (the log
    file's name, the connect page's texts before a device is attached); never a device's row. */
const ProductConfig& getDefaultConfig();

/** The row a page names: model, or where none is identified yet, the family's generic row. */
const ProductConfig& namedRow (const ProductConfig* model);
const ProductConfig& getKorvan50Config();
const ProductConfig& getKorvan100Config();
const ProductConfig& getLumetVantaConfig();
const ProductConfig& getLumetBrynConfig();
const ProductConfig& getLumetCorvoConfig();

/** The Bluetooth-audio product ids of the Korvan family in the order they are looked for: the models' order. */
const ProductConfig::PidList& getBtAudioPids();

/** The model whose Bluetooth-audio function has this product id, or null. Nothing is logged or changed. */
const ProductConfig* modelForBtAudioPid (std::uint16_t pid);

/** The Lumet model whose USB-audio function has this id, or null. Nothing is logged or changed. */
const ProductConfig* modelForLumetAudioId (ProductConfig::UsbId id);

/** Whether a USB function with this id belongs to one of the supported devices, in either mode: a model's command
    port (the high-speed one too), Bluetooth-audio or USB-audio function, or its MCU in DFU mode. The ESP32-S3's own
    id is not one of them: other makers' boards show it as well. */
bool isOwnId (ProductConfig::UsbId id);

/** The model whose MCU shows this id in DFU mode (its dfuUsbId: each model has its own), or null. */
const ProductConfig* modelForDfuId (ProductConfig::UsbId id);

/** A device that the wrappers look for and talk to: its model's row and the hub its functions hang off (empty
    where it is not known: then the first of the model's found is taken). */
struct Device
{
    const ProductConfig& model;
    std::string hubId;
};

/** The five model rows, Korvan 50, Korvan 100, Lumet VANTA, Lumet Bryn, Lumet CORVO. */
const std::vector<const ProductConfig*>& getModels();

/** Every Lumet audio id, in the order USB enumeration looks for them: the maker's own ids first. */
std::vector<ProductConfig::UsbId> getLumetAudioIds();

} // namespace product
