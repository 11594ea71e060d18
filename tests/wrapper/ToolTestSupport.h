#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "ProductConfig.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace tool_test
{

using testing_support::TempFolder;

/** Writes a scenario for the stand-in flashing programs and points them at it for the test's duration. */
class ScopedScenario
{
public:
    explicit ScopedScenario (const std::string& text)
    {
        scenario = temp.file ("scenario.txt");
        scenario.replaceWithText (juce::String (text), false, false, "\n");
        ::setenv ("KORVAN_SIM_SCENARIO", scenario.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedScenario() { ::unsetenv ("KORVAN_SIM_SCENARIO"); }

    ScopedScenario (const ScopedScenario&) = delete;
    ScopedScenario& operator= (const ScopedScenario&) = delete;

    /** How often the stand-ins counted a run under the name ("esptool", "dfu-util", "dfu-util-list"). */
    int runs (const std::string& counter) const
    {
        juce::StringArray lines;
        scenario.getSiblingFile ("scenario.txt.runs").readLines (lines);
        for (const auto& line : lines)
            if (line.upToFirstOccurrenceOf ("=", false, false) == juce::String (counter))
                return line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
        return 0;
    }

private:
    TempFolder temp;
    juce::File scenario;
};

/** The device a test asks the wrappers about: a model's row, below no hub in particular. */
inline product::Device deviceOf (const ProductConfig& row)
{
    return {row, ""};
}

/** The INFO lines that are command lines of the given program (the runner logs each one before starting it). */
inline std::vector<std::string> commandLinesOf (const testing_support::ScopedLogCapture& log, const juce::File& tool)
{
    std::vector<std::string> lines;
    const auto prefix = tool.getFullPathName().toStdString() + " ";
    for (const auto& line : log.messages (orn::log::Info))
        if (line.rfind (prefix, 0) == 0)
            lines.push_back (line);
    return lines;
}

inline juce::File testContents()
{
    return juce::File (KORVAN_TEST_CONTENTS_DIR);
}

/** A worker like the application's "task" thread: runs one job, then ends; tells whether the job returned. */
class Worker final : public juce::Thread
{
public:
    explicit Worker (std::function<void()> jobToRun) : juce::Thread ("task"), job (std::move (jobToRun)) {}
    // Waits for the job as the application waits for its tasks: never stopped by force.
    ~Worker() override
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    Worker (const Worker&) = delete;
    Worker& operator= (const Worker&) = delete;

    void run() override
    {
        job();
        finished = true;
    }

    std::atomic<bool> finished{false};

private:
    std::function<void()> job;
};

} // namespace tool_test
