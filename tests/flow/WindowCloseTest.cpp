#include "flow/FlowFixture.h"

#include <atomic>

// Closing the window destroys MainComponent, whatever state the flow is in and whatever its task is doing:
// waiting for the user, reading the command port, running a flashing program that hangs, listing DFU devices,
// polling the bus, making the composite connect picture. The task gives way: the window goes, no thread is stopped
// by force and no child process is left behind. How fast it goes is a figure of the benchmark (scripts/bench.sh
// reads the MEASURE lines printed here).

namespace flow_test
{

namespace
{

struct CloseCase
{
    const char* name;
    MainComponent::StateFactory state;
    const char* scenario = "";
    ProductOptions options = {};
    bool modelKnown = true; // the model was identified earlier in the run
    /** Logged once the state's task is in the middle of its work; empty for a page that only waits. */
    const char* busyWith = "";
};

void PrintTo (const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

template <typename S> MainComponent::StateFactory make()
{
    return [] (Engine* h) { return std::make_unique<S> (h); };
}

template <typename S> MainComponent::StateFactory makeWith (const char* version)
{
    return [version] (Engine* h) { return std::make_unique<S> (h, version); };
}

ProductOptions silentMcu()
{
    ProductOptions o;
    o.queryFault = virtual_device::Fault::silence;
    return o;
}

ProductOptions silentDfuCommand()
{
    ProductOptions o;
    o.dfuCommandFault = virtual_device::Fault::silence;
    return o;
}

ProductOptions inDfuMode()
{
    ProductOptions o;
    o.startMode = Mode::dfu;
    return o;
}

/** Notes JUCE's report of a thread it had to stop by force (a task that ignored the exit request). */
class ForcedStopWatch final : public juce::Logger
{
public:
    ForcedStopWatch() { juce::Logger::setCurrentLogger (this); }
    ~ForcedStopWatch() override { juce::Logger::setCurrentLogger (nullptr); }
    ForcedStopWatch (const ForcedStopWatch&) = delete;
    ForcedStopWatch& operator= (const ForcedStopWatch&) = delete;

    void logMessage (const juce::String& message) override
    {
        if (message.contains ("killing thread"))
            forced = true;
    }

    std::atomic<bool> forced{false};
};

/** Far longer than a task takes to give way on a busy machine, far shorter than the waits it gives up. */
constexpr auto kHangGuard = 30s;

class WindowClose : public FlowTest, public ::testing::WithParamInterface<CloseCase>
{
};

} // namespace

TEST_P (WindowClose, TasksGiveWayAndNoChildRemains)
{
    const auto& c = GetParam();
    scenario.write (std::string ("step-ms=1\n") + c.scenario);
    // Long enough that the polling states are still polling when the window closes.
    seams->dfuDeviceLimit = 60s;
    if (c.modelKnown)
        startModel = &product::getKorvan50Config();
    plug (Model::korvan50, c.options);
    start (c.state);
    if (*c.busyWith != '\0')
    {
        ASSERT_TRUE (waitUntil ([&] { return loggedSomewhere (c.busyWith); }, 30s)) << c.busyWith;
    }
    // A moment on the page, or inside the wait, the program or the read.
    waitUntil ([] { return false; }, *c.busyWith != '\0' ? 100ms : 300ms);

    const ForcedStopWatch watch;
    const auto closing = std::chrono::steady_clock::now();
    host.reset();
    const auto elapsed = std::chrono::steady_clock::now() - closing;
    const auto children = childProcesses();
    std::cout << "[ MEASURE  ] closed in " << c.name << " after "
              << std::chrono::duration<double, std::milli> (elapsed).count() << " ms\n";

    EXPECT_EQ (children, std::vector<std::string>());
    EXPECT_FALSE (watch.forced) << "the task was stopped by force";
    // Only against a task that sits out its wait instead of giving way: the hung programs and the DFU-mode device
    // are waited for a minute or more, far beyond this, while a slow machine gives way well within it.
    EXPECT_LT (elapsed, kHangGuard);
}

INSTANTIATE_TEST_SUITE_P (
    Flow, WindowClose,
    ::testing::Values (
        CloseCase{"StartUpdateCore", make<StartUpdateCoreState>(), "", {}, false},
        CloseCase{"PrepareUpdateCoreProbing", make<PrepareUpdateCoreState>(), "esptool=hang\n", {}, false, " read_mac"},
        CloseCase{"PrepareUpdateCoreQuerying", make<PrepareUpdateCoreState>(), "", silentMcu(), false, "TX: "},
        CloseCase{"WaitUpdateCore", makeWith<WaitUpdateCoreState> ("2.1.4")},
        CloseCase{"UpdateCore", makeWith<UpdateCoreState> ("2.1.4"), "esptool=hang\n", {}, true, " write_flash "},
        CloseCase{"StartUpdateFw", make<StartUpdateFwState>()},
        CloseCase{"DeviceDetect", make<DeviceDetectState>(), "", silentMcu(), true, "TX: "},
        CloseCase{"EnterDfuReading", make<EnterDfuState>(), "", silentDfuCommand(), true, "TX (DFU): "},
        CloseCase{"EnterDfuWaiting", make<EnterDfuState>(), "", {}, true, "RX (DFU ack): "},
        CloseCase{"ManualDfu", make<ManualDfuState>()}, CloseCase{"WrongModel", make<WrongModelState>()},
        CloseCase{"CheckUsbDriver", make<CheckUsbDriverState>()},
        CloseCase{"InstallUsbDriver", make<InstallUsbDriverState>()},
        CloseCase{"PrepareUpdateFwListing", make<PrepareUpdateFwState>(), "dfu-devices=none\n", inDfuMode(), true,
                  "dfu-util -l"},
        CloseCase{"WaitUpdateFw", makeWith<WaitUpdateFwState> ("1.3.0"), "", inDfuMode()},
        CloseCase{"UpdateFw", makeWith<UpdateFwState> ("1.3.0"), "dfu-util=hang\n", inDfuMode(), true, "dfu-util -d "},
        CloseCase{"Finish", make<FinishState>()},
        CloseCase{"Failure",
                  [] (Engine* h)
                  {
                      return std::make_unique<FailureState> (h, std::make_unique<StartUpdateFwState> (h),
                                                             ErrorCode::DeviceNotDetected, "hint");
                  }}),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace flow_test
