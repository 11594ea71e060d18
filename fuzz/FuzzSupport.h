#pragma once

// Shared by the fuzz targets: silent logging, JUCE assertions as failures, text made from raw bytes the way
// the program makes it, and a check that stops the run with a message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <juce_core/juce_core.h>

#include "orn/log/Log.h"
#include "wrapper/Subprocess.h"

namespace fuzz_support
{

[[noreturn]] inline void fail (const char* condition, const char* file, int line)
{
    std::fprintf (stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition))                                                                                             \
            ::fuzz_support::fail (#condition, __FILE__, __LINE__);                                                     \
    } while (false)

/** Stops the run on a JUCE assertion (the fuzz build compiles them in and logs them through the logger). */
class AssertionLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::fprintf (stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};

/** Once per process: no log sinks (the parsers still format their messages), JUCE assertions fatal. */
inline void initialise()
{
    orn::log::Sinks::defaultSinks = orn::log::Sinks{};
    // Never destroyed: JUCE may still log while static objects are torn down at exit.
    static auto* logger = new AssertionLogger();
    juce::Logger::setCurrentLogger (logger);
}

inline std::string_view bytesView (const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*> (data), size};
}

/** Text from a tool's output bytes as the subprocess runner makes it, cut at the first zero byte. */
inline juce::String textFromOutput (std::string_view bytes)
{
    bytes = bytes.substr (0, bytes.find ('\0'));
    return subprocess::textFromOutput (bytes.data(), bytes.size());
}

/** A scratch file in a private temporary folder, rewritten for each input; removed at exit. */
class ScratchFile
{
public:
    explicit ScratchFile (const char* name)
    {
        char pattern[] = "/tmp/korvan-fuzz-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            std::abort();
        folder = pattern;
        path = folder + "/" + name;
    }

    ~ScratchFile()
    {
        std::remove (path.c_str());
        std::remove (folder.c_str());
    }

    ScratchFile (const ScratchFile&) = delete;
    ScratchFile& operator= (const ScratchFile&) = delete;

    void write (std::string_view bytes) const
    {
        std::FILE* f = std::fopen (path.c_str(), "wb");
        if (f == nullptr || std::fwrite (bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose (f) != 0)
            std::abort();
    }

    std::string folder;
    std::string path;
};

} // namespace fuzz_support
