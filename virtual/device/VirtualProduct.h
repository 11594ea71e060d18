#pragma once

// One simulated product of the range, with the USB functions of each of its modes taken from the
// updater's product table, moving between normal mode and DFU mode as the real device does:
//
//   normal mode: the MCU's command port (Korvan only) with the MCU answering on it, the
//                Bluetooth-audio (Korvan) or USB-audio (Lumet) function, the ESP32-S3's serial port;
//   DFU mode:    the DFU-mode device (with a DFU interface, so dfu-util lists it) and the ESP32-S3,
//                which stays powered.
//
// The enter-DFU command (or, standing in for the user, enterDfuByButtons()) takes the device from
// normal mode to DFU mode. There the MCU is a DfuseDevice that a real dfu-util writes through libusb;
// its leave request brings the device back to normal mode with the version of the image, once the
// flash holds exactly the image the updater carries (ProductOptions::mcuImage). A "leave" event of the
// stand-in dfu-util (ToolEvents.h) does the same for tests that use the stand-in. Faults are chosen
// through ProductOptions. All functions sit below the product's own hub.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ProductConfig.h"
#include "virtual/device/DeviceSimulator.h"
#include "virtual/device/DfuseDevice.h"
#include "virtual/device/UsbTestbed.h"

namespace virtual_device
{

enum class Model
{
    korvan50,
    korvan100,
    lumetVanta,
    lumetBryn,
    lumetCorvo,
};

/** A model's USB identities, read from its row of the product table. */
struct ModelIdentity
{
    const ProductConfig* config = nullptr;
    std::optional<std::uint16_t> commandPid;        // first of cdcPids; Korvan only
    std::optional<std::uint16_t> btAudioPid;        // Korvan only
    std::optional<ProductConfig::UsbId> usbAudioId; // first of audioIds; Lumet only
    ProductConfig::UsbId dfuId;                     // dfuUsbId
    bool isKorvan() const { return commandPid.has_value(); }
};

ModelIdentity identityOf (Model model);
std::vector<Model> allModels();
/** The model whose row has this slug ("korvan-50", "lumet-bryn", ...). */
std::optional<Model> modelBySlug (std::string_view slug);

enum class Mode
{
    off,       // nothing of the product on the bus
    normal,    // the normal-mode functions and the ESP32-S3
    resetting, // between the modes: only the ESP32-S3 (and there it stays when no DFU device appears)
    dfu,       // the DFU-mode device and the ESP32-S3
};

/** How long the device takes for its moves. */
struct ProductTiming
{
    std::chrono::milliseconds resetAfterDfuCommand{100}; // from the acknowledgement to leaving the bus
    std::chrono::milliseconds dfuDeviceAppears{300};     // from leaving normal mode to the DFU device
    std::chrono::milliseconds normalModeReturns{300};    // from the leave request to the normal-mode functions
};

struct ProductOptions
{
    Mode startMode = Mode::normal;
    bool withCommandPort = true;  // Korvan only
    bool withAudio = true;        // false: no Bluetooth-audio (Korvan) or USB-audio (Lumet) function
    bool withEsp = true;          // false: no ESP32-S3 port in any mode
    bool dfuDeviceAppears = true; // false: after leaving normal mode only the ESP32-S3 stays
    /** A device of the maker that no row of the product table knows: its Bluetooth-audio (Korvan) or USB-audio
        (Lumet) function and its DFU-mode device carry the maker's ids that no model has (UnknownIds); its command
        port and its ESP32-S3 are the model's. */
    bool unknownModel = false;
    std::string mcuVersion = "1.2.0";
    std::string espVersion = "2.1.0";
    Fault queryFault = Fault::none; // how the MCU answers version queries
    /** The first this many version queries after the command port appears are answered only after the read
        time-out (a port still settling after plug-in); later ones as queryFault says. */
    int lateVersionAnswers = 0;
    std::optional<Fault> dfuCommandFault; // how it answers the enter-DFU command (default: as queries)
    ProductTiming timing;
    /** The stand-in tools' events file to watch for "leave" (ToolScenario::eventsPath()); empty: none. */
    std::string toolEventsFile;
    /** The MCU image the updater carries: after the leave request of a real DFU download the device compares
        its flash with it and, when equal, runs the version in the version file beside it. */
    std::string mcuImage;
    /** How the DFU-mode device misbehaves towards the program that writes it, and how long it takes. */
    DfuseFaults dfuFaults;
    DfuseTiming dfuTiming;
    /** What the device does after the leave request of a download whose flash holds the image. */
    enum class AfterLeave
    {
        runsImage,   // comes back in normal mode with the image's version
        oldFirmware, // comes back in normal mode, still reporting the version it had
        staysAway,   // never comes back in normal mode (only the ESP32-S3 stays)
    };
    AfterLeave afterLeave = AfterLeave::runsImage;
};

/** The maker's ids that no row of the product table has, used by ProductOptions::unknownModel. */
struct UnknownIds
{
    static constexpr std::uint16_t btAudioPid = 0x05f1;
    static constexpr ProductConfig::UsbId usbAudioId{0x2bd9, 0x02f1};
    static constexpr ProductConfig::UsbId dfuId{0x2bd9, 0x05f2};
};
/** identityOf(model), with the ids of a model the table does not know when options.unknownModel is set. */
ModelIdentity identityOf (Model model, const ProductOptions& options);

/** What the DFU-mode device saw of the last program that wrote it. */
struct DfuReport
{
    bool deviceAppeared = false;             // the product was in DFU mode at least once
    std::size_t bytesWritten = 0;            // into the flash of the last DFU-mode device
    int leaveRequests = 0;                   // of the last DFU-mode device
    std::string imageCheck;                  // after a leave request: empty when the flash held exactly the image
    std::vector<std::string> protocolErrors; // requests the device found wrong, all DFU-mode devices
    std::vector<std::string> log;            // every request of the last DFU-mode device
};

class VirtualProduct
{
public:
    /** Plugs the product into port of parent (a hub path) in options.startMode. */
    VirtualProduct (UsbTestbed& testbed, const std::string& parent, int port, Model model, ProductOptions options = {});
    ~VirtualProduct();
    VirtualProduct (const VirtualProduct&) = delete;
    VirtualProduct& operator= (const VirtualProduct&) = delete;

    Model model() const { return productModel; }
    const ModelIdentity& identity() const { return id; }
    const std::string& hubPath() const { return hub; }

    Mode mode() const;
    /** Waits until the product is in the mode; false when the time ran out first. */
    bool waitForMode (Mode wanted, std::chrono::milliseconds timeout) const;

    /** The MCU version the command port reports; changes when an image is written. */
    std::string mcuVersion() const;
    void setMcuVersion (const std::string& text);

    /** The command port's path in normal mode, or empty. */
    std::string commandPort() const;
    /** The ESP32-S3 port's path, or empty. */
    std::string espPort() const;
    /** How often the MCU received the enter-DFU command, and how often the device left DFU mode. */
    int dfuCommands() const;
    int leaveRequests() const;
    /** The DFU-mode device's own account of the download; log lines for a failed test. */
    DfuReport dfuReport() const;

    /** The application images that the stand-in esptool wrote into this product's ESP32-S3, one per finished
        write, in order. */
    std::vector<std::string> espWrites() const;

    /** The ESP32-S3 port arrives (late enumeration) or leaves the bus. */
    void attachEsp();
    void detachEsp();

    /** The user's button sequence: the normal-mode functions leave at once, the DFU device appears after
        timing.dfuDeviceAppears (unless the options say it never does). */
    void enterDfuByButtons();

    /** Switched off: every function leaves the bus. powerOn() brings normal mode back. */
    void powerOff();
    void powerOn();

private:
    struct Pending
    {
        std::chrono::steady_clock::time_point due;
        std::function<void()> action;
    };

    void schedule (std::chrono::milliseconds delay, std::function<void()> action);
    void run();
    void checkToolEvents();
    void handleToolEvent (const std::string& line);
    /** The device restarts in normal mode after a leave request; newVersion: what it then runs. */
    void leaveDfuMode (std::optional<std::string> newVersion);
    void onDfuLeave (const std::shared_ptr<DfuseDevice>& device);

    // Bus changes: callers hold busMutex.
    void addNormalFunctions();
    void removeNormalFunctions();
    void removeCommandPort();
    void addDfuDevice();
    void removeDfuDevice();
    void addEsp();
    void removeEsp();
    void leaveNormalMode();

    UsbTestbed& bed;
    const Model productModel;
    const ModelIdentity id;
    const ProductOptions options;
    std::string hub;

    mutable std::mutex busMutex;
    mutable std::condition_variable modeChanged;
    Mode currentMode = Mode::off;
    std::string version;
    std::string commandUsb, audioUsb, espUsb, dfuUsb;
    SerialLine command, esp;
    std::unique_ptr<DeviceSimulator> simulator;
    std::shared_ptr<DfuseDevice> dfuDevice;      // the current or last DFU-mode device
    std::vector<std::string> pastProtocolErrors; // of the DFU-mode devices before it
    std::string imageCheck;
    std::vector<std::string> espImages;
    bool espAttached = true;
    std::atomic<int> dfuCommandCount{0};
    std::atomic<int> leaveCount{0};

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::vector<Pending> pending;
    bool stopping = false;
    std::size_t eventsRead = 0;
    std::thread worker;
};

} // namespace virtual_device
