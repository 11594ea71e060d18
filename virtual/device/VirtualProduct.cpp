/*
 * Plays one product on the simulated bus through its modes: normal, resetting, DFU and off.
 * Leaving normal or DFU mode removes that mode's functions at once and leaves the next step to the
 * worker thread, which runs timed actions and reads the tool events file. busMutex guards the bus
 * state and the mode, queueMutex the pending actions; queueMutex may be taken while busMutex is
 * held, but not the reverse. Callbacks from the simulator and the DFU device therefore only count
 * and schedule. Delayed mode changes check the mode again when they run, since the product may
 * have been switched off meanwhile.
 */
#include "virtual/device/VirtualProduct.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "virtual/tools/ToolEvents.h"

namespace virtual_device
{

namespace
{

constexpr std::uint16_t kMakerVid = 0x2BD9;
constexpr std::uint16_t kEspVid = 0x303A;
constexpr std::uint16_t kEspPid = 0x1001;
constexpr std::chrono::milliseconds kWatchInterval{20};

// Where the functions sit below the product's hub; the MCU keeps its port in both modes.
constexpr int kMcuPort = 1;
constexpr int kAudioPort = 2;
constexpr int kEspPort = 3;

// A value outside the enumerators falls through the switch and gets the korvan50 configuration. A
// new model needs a case here and an entry in allModels().
const ProductConfig& configOf (Model model)
{
    switch (model)
    {
        case Model::korvan50: return product::getKorvan50Config();
        case Model::korvan100: return product::getKorvan100Config();
        case Model::lumetVanta: return product::getLumetVantaConfig();
        case Model::lumetBryn: return product::getLumetBrynConfig();
        case Model::lumetCorvo: return product::getLumetCorvoConfig();
    }
    return product::getKorvan50Config();
}

std::string idText (const ProductConfig::UsbId& id)
{
    // Lower-case hex with leading zeros: 0x303A and 0x1001 give "303a:1001". That is nine
    // characters plus the terminator, exactly these ten bytes.
    char text[10];
    std::snprintf (text, sizeof (text), "%04x:%04x", id.vid, id.pid);
    return text;
}

std::string trimmed (const std::string& text)
{
    // For " 1.2.3\r\n" the first kept index is 1 and the last is 5, so the length is 5 - 1 + 1 =
    // 5. Text of blanks alone has no first index and gives an empty string.
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t\r\n") - first + 1);
}

/** The first line of the version file next to a firmware image, if there is one. */
std::optional<std::string> versionBeside (const std::string& imagePath)
{
    // For /tmp/fw/app.bin this reads /tmp/fw/version.txt. A missing file, an empty one and a blank
    // first line all give nullopt, on which leaveDfuMode() keeps the version the product had.
    std::ifstream in (std::filesystem::path (imagePath).parent_path() / "version.txt");
    std::string line;
    if (! in || ! std::getline (in, line) || trimmed (line).empty())
        return std::nullopt;
    return trimmed (line);
}

} // namespace

// A configuration with CDC ids yields a command port and a Bluetooth-audio id; only one without
// them can yield a USB audio id, so the two kinds of audio function exclude each other.
ModelIdentity identityOf (Model model)
{
    ModelIdentity identity;
    identity.config = &configOf (model);
    const auto& config = *identity.config;
    if (! config.cdcPids.empty())
    {
        identity.commandPid = config.cdcPids.front();
        // The Bluetooth-audio function tells the two Korvan models apart.
        identity.btAudioPid = model == Model::korvan100 ? std::uint16_t{0x0501} : std::uint16_t{0x0503};
    }
    else if (! config.audioIds.empty())
    {
        identity.usbAudioId = config.audioIds.front();
    }
    identity.dfuId = config.dfuUsbId;
    return identity;
}

ModelIdentity identityOf (Model model, const ProductOptions& options)
{
    auto identity = identityOf (model);
    if (! options.unknownModel)
        return identity;
    // Only ids that are present are replaced, so an unknown model keeps the same set of functions
    // as the known one. The command port's id stays as it was.
    if (identity.btAudioPid)
        identity.btAudioPid = UnknownIds::btAudioPid;
    if (identity.usbAudioId)
        identity.usbAudioId = UnknownIds::usbAudioId;
    identity.dfuId = UnknownIds::dfuId;
    return identity;
}

std::vector<Model> allModels()
{
    return {Model::korvan50, Model::korvan100, Model::lumetVanta, Model::lumetBryn, Model::lumetCorvo};
}

// The match is exact, including case, and a model absent from allModels() cannot be found.
std::optional<Model> modelBySlug (std::string_view slug)
{
    for (const auto model : allModels())
        if (configOf (model).slug == slug)
            return model;
    return std::nullopt;
}

// id is computed from productOptions before options takes it over by move. Members initialise in
// the order of their declaration, so this relies on id being declared ahead of options.
VirtualProduct::VirtualProduct (UsbTestbed& testbed, const std::string& parent, int port, Model model,
                                ProductOptions productOptions)
    : bed (testbed), productModel (model), id (identityOf (model, productOptions)), options (std::move (productOptions))
{
    {
        const std::scoped_lock lock (busMutex);
        version = options.mcuVersion;
        espAttached = options.withEsp;
        hub = bed.addHub (parent, port);
        if (options.startMode == Mode::normal)
            addNormalFunctions();
        else if (options.startMode == Mode::dfu && options.dfuDeviceAppears)
            addDfuDevice();
        currentMode = options.startMode;
        if (currentMode != Mode::off)
            addEsp();
    }
    // Started last, so that run() finds the bus set up. Actions the simulator schedules before
    // this point wait in pending.
    worker = std::thread ([this] { run(); });
}

VirtualProduct::~VirtualProduct()
{
    {
        const std::scoped_lock lock (queueMutex);
        stopping = true;
    }
    queueChanged.notify_all();
    // Joined without holding busMutex, because an action still running may need that lock to
    // finish. Actions not yet taken from the queue are dropped.
    worker.join();
    const std::scoped_lock lock (busMutex);
    if (simulator)
        simulator->stop();
    // The DFU-mode device stays on the bus, answering programs on umockdev's thread: it no longer reports
    // to this product.
    if (dfuDevice)
    {
        dfuDevice->setOnLeave (nullptr);
        dfuDevice->setOnGone (nullptr);
    }
}

Mode VirtualProduct::mode() const
{
    const std::scoped_lock lock (busMutex);
    return currentMode;
}

bool VirtualProduct::waitForMode (Mode wanted, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock (busMutex);
    // Returns at once if the mode already holds. A mode that is left again before this thread
    // wakes can be missed, so wait for one that lasts.
    return modeChanged.wait_for (lock, timeout, [&] { return currentMode == wanted; });
}

std::string VirtualProduct::mcuVersion() const
{
    const std::scoped_lock lock (busMutex);
    return version;
}

void VirtualProduct::setMcuVersion (const std::string& text)
{
    const std::scoped_lock lock (busMutex);
    version = text;
    // Without a simulator the text is only stored, and addNormalFunctions() hands it to the next
    // one.
    if (simulator)
        simulator->setVersionText (1, version);
}

std::string VirtualProduct::commandPort() const
{
    const std::scoped_lock lock (busMutex);
    return commandUsb.empty() ? std::string() : command.devicePath;
}

std::string VirtualProduct::espPort() const
{
    const std::scoped_lock lock (busMutex);
    return espUsb.empty() ? std::string() : esp.devicePath;
}

int VirtualProduct::dfuCommands() const
{
    // Read without busMutex, as the count is raised on the simulator's thread, which takes no bus
    // lock.
    return dfuCommandCount.load();
}

int VirtualProduct::leaveRequests() const
{
    return leaveCount.load();
}

void VirtualProduct::attachEsp()
{
    const std::scoped_lock lock (busMutex);
    espAttached = true;
    // While the product is off only the wish is recorded; powerOn() then adds the port.
    if (currentMode != Mode::off)
        addEsp();
}

void VirtualProduct::detachEsp()
{
    const std::scoped_lock lock (busMutex);
    espAttached = false;
    removeEsp();
}

void VirtualProduct::enterDfuByButtons()
{
    const std::scoped_lock lock (busMutex);
    // Returns while the product is still resetting; the DFU device follows later from the worker.
    // This way in does not raise dfuCommandCount.
    if (currentMode == Mode::normal)
        leaveNormalMode();
}

void VirtualProduct::powerOff()
{
    const std::scoped_lock lock (busMutex);
    removeNormalFunctions();
    removeDfuDevice();
    removeEsp();
    // A reset still waiting in the queue finds this mode instead of resetting and does nothing.
    currentMode = Mode::off;
    modeChanged.notify_all();
}

void VirtualProduct::powerOn()
{
    const std::scoped_lock lock (busMutex);
    if (currentMode != Mode::off)
        return;
    addNormalFunctions();
    addEsp();
    currentMode = Mode::normal;
    modeChanged.notify_all();
}

void VirtualProduct::schedule (std::chrono::milliseconds delay, std::function<void()> action)
{
    {
        const std::scoped_lock lock (queueMutex);
        // The worker wakes at least about every 20 ms rather than exactly at the due time. An
        // action queued at 0 ms with a delay of 50 ms is passed over at about 0, 20 and 40 ms and
        // runs at about 60 ms.
        pending.push_back ({std::chrono::steady_clock::now() + delay, std::move (action)});
    }
    queueChanged.notify_all();
}

void VirtualProduct::run()
{
    std::unique_lock lock (queueMutex);
    while (! stopping)
    {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Pending> due;
        // Due actions move to the front and the rest keep their order, so the front part can be
        // cut off as one block.
        const auto firstLater =
            std::stable_partition (pending.begin(), pending.end(), [now] (const Pending& p) { return p.due <= now; });
        std::move (pending.begin(), firstLater, std::back_inserter (due));
        pending.erase (pending.begin(), firstLater);

        // Released before the actions run: they call schedule(), which takes this mutex, and they
        // take busMutex, which other threads hold while calling schedule().
        lock.unlock();
        // Sorted by due time; actions due at the same moment keep the order in which they were
        // queued.
        std::stable_sort (due.begin(), due.end(), [] (const Pending& a, const Pending& b) { return a.due < b.due; });
        for (auto& item : due)
            item.action();
        checkToolEvents();
        lock.lock();

        // An action queued while the batch ran notified nobody, as the worker was not waiting, so
        // it is picked up after this interval at the latest. The check of stopping under the lock
        // keeps the destructor's wake-up from being lost.
        if (! stopping)
            queueChanged.wait_for (lock, kWatchInterval);
    }
}

void VirtualProduct::checkToolEvents()
{
    if (options.toolEventsFile.empty())
        return;
    // Opened afresh on each pass; a file that does not exist yet is simply tried again. Binary
    // mode keeps line lengths equal to file offsets.
    std::ifstream in (options.toolEventsFile, std::ios::binary);
    if (! in)
        return;
    in.seekg (static_cast<std::streamoff> (eventsRead));
    std::string line;
    // Only whole lines: a line still being written is read on a later pass.
    while (std::getline (in, line) && ! in.eof())
    {
        // The extra byte is the newline. With "abc\nde" in the file, "abc" moves the offset to 4,
        // while "de" ends at end-of-file and is read again from 4 next time.
        eventsRead += line.size() + 1;
        handleToolEvent (line);
    }
}

void VirtualProduct::handleToolEvent (const std::string& line)
{
    std::istringstream words (line);
    std::string kind, device;
    words >> kind >> device;
    if (kind == tool_events::kEspWritten)
    {
        std::string image;
        // Takes the rest of the line, so an image path may contain spaces.
        std::getline (words >> std::ws, image);
        const std::scoped_lock lock (busMutex);
        // Tty names are not reused within a testbed, so a late event about an earlier port does
        // not match the one present now.
        if (! espUsb.empty() && esp.devicePath == device)
            espImages.push_back (image);
        return;
    }
    if (kind == tool_events::kEspGone)
    {
        const std::scoped_lock lock (busMutex);
        if (! espUsb.empty() && esp.devicePath == device)
        {
            espAttached = false;
            removeEsp();
        }
        return;
    }
    // The device field is compared as text and must have the lower-case form of idText().
    if (kind != tool_events::kLeave || device != idText (id.dfuId))
        return;
    std::string imagePath;
    std::getline (words >> std::ws, imagePath);
    leaveDfuMode (versionBeside (imagePath));
}

void VirtualProduct::onDfuLeave (const std::shared_ptr<DfuseDevice>& device)
{
    // An empty check stands for a match; any other text says why there is none. Reading and
    // comparing happen before busMutex is taken, so the other calls are not held up.
    std::string check = "no image to compare with";
    std::optional<std::string> newVersion;
    if (! options.mcuImage.empty())
    {
        std::ifstream in (options.mcuImage, std::ios::binary);
        const std::vector<std::uint8_t> image ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        // A file that could not be opened leaves the stream failed without end-of-file, which
        // selects the error text.
        check = in || in.eof() ? device->compareWith (image) : "cannot read " + options.mcuImage;
        // A device whose flash does not hold the image does not run it.
        if (check.empty() && options.afterLeave == ProductOptions::AfterLeave::runsImage)
            newVersion = versionBeside (options.mcuImage);
    }
    {
        const std::scoped_lock lock (busMutex);
        // A newer DFU device may have taken this one's place while the image was compared; its
        // state must not be changed by the old one. The result is stored before the mode changes,
        // so whoever waits for the next mode finds it in dfuReport().
        if (device != dfuDevice)
            return;
        imageCheck = check;
    }
    leaveDfuMode (newVersion);
}

// Takes busMutex itself, so callers must not hold it. If the same leave is reported by both the
// device and a tool event, the first report ends DFU mode and the second returns without counting.
void VirtualProduct::leaveDfuMode (std::optional<std::string> newVersion)
{
    {
        const std::scoped_lock lock (busMutex);
        if (currentMode != Mode::dfu)
            return;
        ++leaveCount;
        removeDfuDevice();
        currentMode = Mode::resetting;
        modeChanged.notify_all();
    }
    schedule (options.timing.normalModeReturns,
              [this, newVersion]
              {
                  const std::scoped_lock lock (busMutex);
                  // With staysAway the product remains in resetting until powerOff() is called.
                  if (currentMode != Mode::resetting || options.afterLeave == ProductOptions::AfterLeave::staysAway)
                      return;
                  // Set before the functions are added, because the new simulator gets its version
                  // from here.
                  if (newVersion)
                      version = *newVersion;
                  addNormalFunctions();
                  currentMode = Mode::normal;
                  modeChanged.notify_all();
              });
}

// Called with busMutex held. The ESP port is left alone, so it stays on the bus through the reset.
void VirtualProduct::leaveNormalMode()
{
    removeNormalFunctions();
    currentMode = Mode::resetting;
    modeChanged.notify_all();
    schedule (options.timing.dfuDeviceAppears,
              [this]
              {
                  const std::scoped_lock lock (busMutex);
                  // Without a DFU device to show, the mode stays resetting and a wait for DFU mode
                  // runs into its timeout.
                  if (currentMode != Mode::resetting || ! options.dfuDeviceAppears)
                      return;
                  addDfuDevice();
                  currentMode = Mode::dfu;
                  modeChanged.notify_all();
              });
}

// Called with busMutex held and the previous normal functions removed, since the stored paths are
// overwritten here.
void VirtualProduct::addNormalFunctions()
{
    const auto& name = id.config->displayName;
    if (id.isKorvan() && options.withCommandPort)
    {
        commandUsb = bed.addUsbDevice (hub, kMcuPort, kMakerVid, *id.commandPid, name);
        command = bed.addSerialPort (commandUsb);
        // The port is on the bus from here: the simulator answers as this product from the first request on.
        SimulatorSetup setup;
        setup.mcuVersion = version;
        setup.espVersion = options.espVersion;
        setup.dfuFault = options.dfuCommandFault;
        setup.fault = options.queryFault;
        setup.lateVersionAnswers = options.lateVersionAnswers;
        setup.onEnterDfu = [this]
        {
            // Called on the simulator's thread: the device resets a moment after its answer was read.
            ++dfuCommandCount;
            schedule (options.timing.resetAfterDfuCommand,
                      [this]
                      {
                          const std::scoped_lock lock (busMutex);
                          if (currentMode == Mode::normal)
                              leaveNormalMode();
                      });
        };
        setup.onVanish = [this]
        {
            // Called on the simulator's thread, which removing the port stops: the port goes from here.
            schedule (std::chrono::milliseconds (0),
                      [this]
                      {
                          const std::scoped_lock lock (busMutex);
                          removeCommandPort();
                      });
        };
        simulator = std::make_unique<DeviceSimulator> (command.deviceFd, std::move (setup));
    }
    if (options.withAudio)
    {
        if (id.btAudioPid)
            audioUsb = bed.addUsbDevice (hub, kAudioPort, kMakerVid, *id.btAudioPid, name + " BT Audio");
        else if (id.usbAudioId)
            audioUsb = bed.addUsbDevice (hub, kAudioPort, id.usbAudioId->vid, id.usbAudioId->pid, name + " Audio");
    }
}

void VirtualProduct::removeNormalFunctions()
{
    removeCommandPort();
    if (! audioUsb.empty())
        bed.removeDevice (audioUsb);
    audioUsb.clear();
}

DfuReport VirtualProduct::dfuReport() const
{
    const std::scoped_lock lock (busMutex);
    DfuReport report;
    // Protocol errors add up over all DFU devices of this product: two from an earlier device and
    // one from the latest give three. Bytes, leave requests and log come from the latest device
    // alone, even after it has left the bus.
    report.protocolErrors = pastProtocolErrors;
    report.imageCheck = imageCheck;
    if (! dfuDevice)
        return report;
    report.deviceAppeared = true;
    report.bytesWritten = dfuDevice->bytesWritten();
    report.leaveRequests = dfuDevice->leaveRequests();
    const auto errors = dfuDevice->protocolErrors();
    report.protocolErrors.insert (report.protocolErrors.end(), errors.begin(), errors.end());
    report.log = dfuDevice->log();
    return report;
}

std::vector<std::string> VirtualProduct::espWrites() const
{
    const std::scoped_lock lock (busMutex);
    return espImages;
}

// Called with busMutex held, which the simulator's callbacks never ask for, so stopping it here
// cannot block on them. The simulator ends before its line is removed, and a second call finds
// nothing to do.
void VirtualProduct::removeCommandPort()
{
    if (simulator)
        simulator->stop();
    if (! commandUsb.empty())
        bed.removeDevice (commandUsb);
    simulator.reset();
    commandUsb.clear();
    command = {};
}

void VirtualProduct::addDfuDevice()
{
    // The previous device is about to be replaced, so its errors are saved for dfuReport() first.
    if (dfuDevice)
    {
        const auto errors = dfuDevice->protocolErrors();
        pastProtocolErrors.insert (pastProtocolErrors.end(), errors.begin(), errors.end());
    }
    DfuseIdentity identity;
    identity.vid = id.dfuId.vid;
    identity.pid = id.dfuId.pid;
    identity.product = id.config->displayName + " DFU";
    auto device = std::make_shared<DfuseDevice> (identity, options.dfuFaults, options.dfuTiming);
    // The callback is stored in the device itself; a shared pointer in it would keep the device
    // alive for good. If the device is gone when the action runs, the leave is ignored.
    const std::weak_ptr<DfuseDevice> weak = device;
    // Both run on the thread that answers the device node: the bus changes wait for the worker.
    device->setOnLeave (
        [this, weak]
        {
            schedule (std::chrono::milliseconds{0},
                      [this, weak]
                      {
                          if (const auto leaving = weak.lock())
                              onDfuLeave (leaving);
                      });
        });
    device->setOnGone (
        [this]
        {
            // Pulled from the bus half way: everything of the product goes.
            schedule (std::chrono::milliseconds{0}, [this] { powerOff(); });
        });
    dfuDevice = device;
    imageCheck.clear();
    dfuUsb = bed.addUsbDeviceWithModel (hub, kMcuPort, identity.vid, identity.pid, identity.product, identity.serial,
                                        device->descriptors(), device);
    // DFU class, DFU subclass, DFU-mode protocol: what dfu-util lists.
    bed.addInterface (dfuUsb, 0, 0xfe, 0x01, 0x02);
}

// Only the bus entry goes. dfuDevice stays set so that dfuReport() can still read it, until
// addDfuDevice() replaces it.
void VirtualProduct::removeDfuDevice()
{
    if (dfuDevice)
        dfuDevice->disconnect();
    if (! dfuUsb.empty())
        bed.removeDevice (dfuUsb);
    dfuUsb.clear();
}

// Called with busMutex held and the product not off. A port already present is kept, so repeated
// calls add no second one.
void VirtualProduct::addEsp()
{
    if (! espAttached || ! espUsb.empty())
        return;
    espUsb = bed.addUsbDevice (hub, kEspPort, kEspVid, kEspPid, "USB JTAG/serial debug unit");
    esp = bed.addSerialPort (espUsb);
}

// espAttached is left unchanged, which is why a port removed by powerOff() comes back with
// powerOn(), while detachEsp() clears the flag first.
void VirtualProduct::removeEsp()
{
    if (! espUsb.empty())
        bed.removeDevice (espUsb);
    espUsb.clear();
    esp = {};
}

} // namespace virtual_device
