/*
 * Runs esptool to check that the wireless module's chip answers and to flash its images. The 4.x
 * and 5.x tools differ in command spelling and output, so a version check first picks a Dialect,
 * which is kept in one shared atomic; probing and writing read it there and run the check
 * themselves when none is stored. The detail functions get tool, dialect, folder and port as
 * parameters, build the argument list and judge the run by the rules of that dialect. A
 * Korvan-family product without a port is refused before the tool is started.
 */
#include "wrapper/EspWrapper.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ProductConfig.h"
#include "orn/log/Log.h"
#include "wrapper/Bundle.h"

namespace
{

juce::File getImageFolderPath()
{
    return bundle::getImagesFolder().getChildFile (juce::String (getProductConfig().slug)).getChildFile ("ESP32bin");
}

// A probe runs the tool at most twice.
constexpr int kProbeRuns = 2;

// Other products may go without a port: addPort then leaves out --port and esptool searches for
// one itself.
bool needsPort (const std::optional<std::string>& port)
{
    return ! port.has_value() && getProductConfig().isKorvanFamily();
}

// Call this before adding the command tokens: --port is a global esptool option and belongs ahead
// of the subcommand.
void addPort (juce::StringArray& args, const std::optional<std::string>& port)
{
    if (port)
        args.addArray ({"--port", juce::String (*port)});
}

// Splits at each space, so it suits fixed option text but not file paths. The removal of empty
// strings covers the whole list, including arguments added earlier.
void addTokens (juce::StringArray& args, const char* text)
{
    args.addTokens (text, " ", "");
    args.removeEmptyStrings();
}

} // namespace

namespace esp
{

juce::File getEspToolPath()
{
    return bundle::getProgramsFolder().getChildFile ("esptool");
}

namespace detail
{

namespace
{

// What the last check decided: -1 before the first, otherwise the Dialect's value. Written and read on the worker
// thread; atomic so that a test thread may read it too.
std::atomic<int> g_dialect{-1};

const char* probeTokens (Dialect dialect)
{
    return dialect == Dialect::v5 ? "--connect-attempts 8 read-mac" : "--connect-attempts 8 read_mac";
}

// Both strings carry the same settings and differ only in hyphens and underscores, so change them
// together. Global options stand before the write command and flash options after it; the offset
// and file pairs must follow directly, which is why makeWriteArgs appends them last.
const char* writeTokens (Dialect dialect)
{
    if (dialect == Dialect::v5)
        return "--connect-attempts 8 -b 460800 --before default-reset --after hard-reset --chip esp32s3 "
               "write-flash --flash-mode dio --flash-freq 80m --flash-size 4MB";
    return "--connect-attempts 8 -b 460800 --before default_reset --after hard_reset --chip esp32s3 "
           "write_flash --flash_mode dio --flash_freq 80m --flash_size 4MB";
}

/** The leading "<digits>.<digits>[.<digits>...]" of text, or nothing. */
std::optional<std::string> dottedNumbers (std::string_view text)
{
    std::size_t end = 0;
    int fields = 0;
    while (end < text.size())
    {
        const auto fieldStart = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // Only the first field can be empty, because a dot is stepped over only when a digit
        // follows it.
        if (end == fieldStart)
            break;
        ++fields;
        // A dot without a digit behind it ends the number: "5.1.dev1" gives "5.1" and "4.7.0-dev"
        // gives "4.7.0". A lone "5" has one field and gives nothing.
        if (end + 1 < text.size() && text[end] == '.' && text[end + 1] >= '0' && text[end + 1] <= '9')
            ++end;
        else
            break;
    }
    if (fields < 2)
        return std::nullopt;
    return std::string (text.substr (0, end));
}

/** Runs the command up to runs times, 500 ms apart, until a run satisfies succeeded: executeCmdAndCheckOutput with
    another test of the run. */
bool runUntil (const juce::StringArray& args, int runs, const std::function<bool (const CommandResult&)>& succeeded)
{
    for (int run = 0; run < runs; ++run)
    {
        if (subprocess::exitRequested())
            return false;
        if (succeeded (executeCmdAndGetOutput (args, {})))
            return true;
        // The pause also follows the last failed run, so two failing runs cost two pauses before
        // false is returned.
        if (! subprocess::pauseUnlessExiting (subprocess::kRetryPause))
            return false;
    }
    return false;
}

} // namespace

std::optional<std::string> versionIn (const juce::String& output)
{
    for (const auto& line : OutputLines::split (output.toStdString()))
    {
        std::string_view text (line);
        // On a blank line find_first_not_of returns npos; min caps it at the length, since
        // removing more than the view holds is undefined.
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        // The first spelling is that of the 4.x banner, the second that of 5.x. A banner line with
        // no readable number is passed over and the search goes on with the next line.
        for (const std::string_view banner : {"esptool.py v", "esptool v"})
            if (text.starts_with (banner))
                if (auto version = dottedNumbers (text.substr (banner.size())))
                    return version;
    }
    return std::nullopt;
}

// Only the first two fields decide: "4.7.0" gives v4, "4.6.2" nothing, "5.0.2" v5 and "6.0"
// nothing. For major 5 every minor of up to three digits is accepted.
std::optional<Dialect> dialectOf (const std::string& version)
{
    const auto fields = juce::StringArray::fromTokens (juce::String (version), ".", "");
    if (fields.size() < 2 || ! fields[0].containsOnly ("0123456789") || ! fields[1].containsOnly ("0123456789"))
        return std::nullopt;
    // Long digit runs would overflow getIntValue: no supported version has one.
    if (fields[0].length() > 3 || fields[1].length() > 3)
        return std::nullopt;
    const int major = fields[0].getIntValue();
    const int minor = fields[1].getIntValue();
    if (major == 4 && minor >= 7)
        return Dialect::v4;
    if (major == 5)
        return Dialect::v5;
    return std::nullopt;
}

// Exactly one half of the result is set: the dialect when the tool is usable, otherwise the
// UnusableTool. Apart from the launcher's refusal the exit code is not consulted; the version
// found in the output decides.
ToolCheck checkTool (const juce::File& tool)
{
    const auto program = tool.getFullPathName().toStdString();
    const auto result = executeCmdAndGetOutput (juce::StringArray{tool.getFullPathName(), "version"}, {});
    // This must come before the version search: on a refusal the output is the launcher's
    // explanation, which is handed on as the message, with a built-in text standing in when it
    // printed nothing.
    if (toolIsLauncher() && result.exitCode == kLauncherRefusal)
    {
        const auto text = result.output.trim();
        return {std::nullopt,
                UnusableTool{program, std::nullopt,
                             text.isEmpty() ? std::string ("The esptool program cannot be used. Install esptool 4.x "
                                                           "(4.7 or later) or 5.x, then try again.")
                                            : text.toStdString()}};
    }
    const auto version = versionIn (result.output);
    if (const auto dialect = version ? dialectOf (*version) : std::nullopt)
    {
        ORN_LOG_INFO ("esptool {}: using its {} command lines and output", *version,
                      *dialect == Dialect::v5 ? "5.x" : "4.x");
        return {dialect, std::nullopt};
    }
    ORN_LOG_ERROR ("esptool cannot be used: {} is {}; 4.x (4.7 or later) or 5.x is needed",
                   std::filesystem::path (program),
                   version ? "version " + *version : std::string ("of no version it would tell"));
    return {std::nullopt, UnusableTool{program, version, std::nullopt}};
}

// Negative means undecided, so this relies on the Dialect values not being negative.
std::optional<Dialect> decidedDialect()
{
    const int value = g_dialect.load();
    if (value < 0)
        return std::nullopt;
    return static_cast<Dialect> (value);
}

// Storing nothing after a failed check resets the state to undecided, so the next probe or write
// checks the tool again and a newly installed esptool is picked up.
void setDialect (std::optional<Dialect> dialect)
{
    g_dialect.store (dialect ? static_cast<int> (*dialect) : -1);
}

juce::StringArray makeProbeArgs (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, probeTokens (dialect));
    return args;
}

juce::StringArray makeWriteArgs (const juce::File& tool, Dialect dialect, const juce::File& imageFolder,
                                 const std::optional<std::string>& port)
{
    juce::StringArray args{tool.getFullPathName()};
    addPort (args, port);
    addTokens (args, writeTokens (dialect));
    // Each image becomes an offset followed by its file, in table order. The same table drives the
    // image checks and the progress sizes in updateFirmware, so the three stay in step.
    for (const auto& image : kFlashImages)
    {
        args.add (image.offset);
        args.add (imageFolder.getChildFile (image.file).getFullPathName());
    }
    return args;
}

bool probeFoundChip (Dialect dialect, const juce::String& output)
{
    if (dialect == Dialect::v4)
        return output.contains (juce::String ("Chip is ") + kChipName);
    // "Chip type:          ESP32-S3 (QFN56) (revision v0.2)": the value after the padding.
    for (const auto& line : OutputLines::split (output.toStdString()))
    {
        std::string_view text (line);
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        if (! text.starts_with ("Chip type:"))
            continue;
        text.remove_prefix (std::string_view ("Chip type:").size());
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t")));
        const std::string_view chip (kChipName);
        // The name must end the line or be followed by a space, so for a chip name of ESP32-S3 the
        // value "ESP32-S3 (QFN56)" matches while a longer name that merely begins the same way
        // does not.
        if (text.starts_with (chip) && (text.size() == chip.size() || text[chip.size()] == ' '))
            return true;
    }
    return false;
}

bool writeSucceeded (Dialect dialect, const CommandResult& run, const WriteProgress& progress)
{
    if (dialect == Dialect::v5)
        return run.exitCode == 0 && progress.runComplete();
    return run.output.contains ("Leaving...");
}

bool isDevicePresent (const juce::File& tool, Dialect dialect, const std::optional<std::string>& port)
{
    if (needsPort (port))
    {
        ORN_LOG_WARN ("ESP32 port not specified, treating as not present");
        return false;
    }
    // The probe's printed text decides, not its exit code, so a run that names the right chip
    // counts even if the tool then fails.
    return runUntil (makeProbeArgs (tool, dialect, port), kProbeRuns,
                     [dialect] (const CommandResult& run) { return probeFoundChip (dialect, run.output); });
}

std::optional<flash_tool::WriteFailure> updateFirmware (const juce::File& tool, Dialect dialect,
                                                        const juce::File& imageFolder,
                                                        const std::optional<std::string>& port,
                                                        std::function<void (int)> onProgress,
                                                        std::function<void()> onRetry)
{
    if (needsPort (port))
    {
        ORN_LOG_ERROR ("ESP32 port not specified, refusing to flash");
        return flash_tool::WriteFailure{};
    }
    // Every image is checked before the tool starts, so one bad file stops the write before any
    // part of the flash is touched.
    for (const auto& image : kFlashImages)
        if (! flash_tool::checkImage (imageFolder.getChildFile (image.file)))
            return flash_tool::WriteFailure{};

    std::vector<WriteProgress::Image> images;
    for (const auto& image : kFlashImages)
        images.push_back ({std::strtoull (image.offset, nullptr, 16), imageFolder.getChildFile (image.file).getSize()});
    WriteProgress progress (std::move (images));

    // The lambda captures progress by reference because writeSucceeded needs the WriteProgress
    // type, which the ignored ToolProgress parameter does not offer. It is the same object
    // runWrite is given below, so it must outlive that call.
    const flash_tool::WriteCheck succeeded = [dialect, &progress] (const CommandResult& run, const ToolProgress&)
    { return writeSucceeded (dialect, run, progress); };
    return flash_tool::runWrite (makeWriteArgs (tool, dialect, imageFolder, port), succeeded, progress,
                                 std::move (onProgress), std::move (onRetry));
}

} // namespace detail

namespace
{

/** The dialect of the last check, or of a check made now when there was none. */
std::optional<Dialect> dialectToUse()
{
    if (const auto dialect = detail::decidedDialect())
        return dialect;
    // The return value is dropped on purpose: the public checkTool stores its decision, which is
    // read back on the next line and is still empty if the tool is unusable.
    checkTool();
    return detail::decidedDialect();
}

} // namespace

std::optional<UnusableTool> checkTool()
{
    auto check = detail::checkTool (getEspToolPath());
    detail::setDialect (check.dialect);
    return std::move (check.unusable);
}

bool isDevicePresent (std::optional<std::string> port)
{
    // A missing port is refused before the tool is asked anything; the dialect plays no part then.
    if (needsPort (port))
        return detail::isDevicePresent (getEspToolPath(), Dialect::v4, port);
    const auto dialect = dialectToUse();
    // An unusable tool is reported as no device present; callers that need the reason get it from
    // checkTool.
    return dialect && detail::isDevicePresent (getEspToolPath(), *dialect, port);
}

std::optional<std::string> getVersionInfo()
{
    return flash_tool::bundledVersion (getImageFolderPath().getChildFile ("version.txt"), "ESP");
}

std::optional<flash_tool::WriteFailure>
updateFirmware (std::optional<std::string> port, std::function<void (int)> onProgress, std::function<void()> onRetry)
{
    // onRetry is not handed on, as the refusal comes before any run that could be retried.
    if (needsPort (port)) // refused as above
        return detail::updateFirmware (getEspToolPath(), Dialect::v4, getImageFolderPath(), port,
                                       std::move (onProgress));
    const auto dialect = dialectToUse();
    if (! dialect)
    {
        ORN_LOG_ERROR ("esptool cannot be used, refusing to flash");
        return flash_tool::WriteFailure{};
    }
    return detail::updateFirmware (getEspToolPath(), *dialect, getImageFolderPath(), port, std::move (onProgress),
                                   std::move (onRetry));
}

} // namespace esp
