/*
 * Vouches for the bundled firmware files and flashing programs before they are used, and tells
 * where they lie. checkFirmwareFiles reads the manifest afresh on each call, has parseManifest
 * turn it into a map from path to sum, and compares each requested file with its entry. Failures
 * come back as text for the caller to log, with an empty optional meaning sound. Both folder
 * getters prefer a replacement from the seams over the shipped location.
 */
#include "wrapper/Bundle.h"

#include <unistd.h>

#include <juce_cryptography/juce_cryptography.h>

#include "Seams.h"

namespace bundle
{

namespace detail
{
std::map<std::string, std::string> parseManifest (const std::string& text)
{
    std::map<std::string, std::string> sums;
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    for (const auto& line : lines)
    {
        // "<sum>  <path>": the sum, two spaces (a space and '*' in binary mode), the path to the end of the line.
        if (line.length() < 67 || ! line.substring (0, 64).containsOnly ("0123456789abcdefABCDEF"))
            continue;
        const auto separator = line.substring (64, 66);
        if (separator != "  " && separator != " *")
            continue;
        // A file listed twice with two sums is vouched for by neither: its sum is left empty.
        auto sum = line.substring (0, 64).toLowerCase().toStdString();
        // emplace leaves an existing entry alone. Once cleared, an entry stays empty, because no
        // later sum equals the empty text.
        if (const auto [listed, added] = sums.emplace (line.substring (66).toStdString(), sum);
            ! added && listed->second != sum)
            listed->second.clear();
    }
    return sums;
}
} // namespace detail

std::optional<std::string> checkFirmwareFiles (const std::vector<std::string>& paths)
{
    const auto folder = getImagesFolder();
    const auto manifestFile = folder.getChildFile (kManifestName);
    juce::FileInputStream manifestIn (manifestFile);
    if (! manifestFile.existsAsFile() || ! manifestIn.openedOk())
        return "the manifest " + manifestFile.getFullPathName().toStdString() + " is missing or cannot be read";
    const auto sums = detail::parseManifest (manifestIn.readEntireStreamAsString().toStdString());

    for (const auto& path : paths)
    {
        const auto file = folder.getChildFile (juce::String (path));
        const auto where = file.getFullPathName().toStdString();
        const auto listed = sums.find (path);
        // The lookup compares the path as plain text, so "./a.bin" does not find an entry for
        // "a.bin".
        if (listed == sums.end())
            return where + " is not listed in the manifest";
        if (listed->second.empty())
            return where + " is listed in the manifest with two different sums";
        if (! file.existsAsFile())
            return where + " is missing";
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return where + " cannot be read";
        if (in.getTotalLength() <= 0)
            return where + " is empty";
        // toHexString gives lower-case digits, which is why parseManifest lowers the listed sums.
        const auto sum = juce::SHA256 (in).toHexString().toStdString();
        if (sum != listed->second)
            return where + " does not match the manifest (SHA-256 " + sum + ", expected " + listed->second + ")";
    }
    return std::nullopt;
}

juce::File getProgramsFolder()
{
    // Asked on every call, ahead of the cached shipped folder, so a replacement set later still
    // takes effect.
    if (const auto& replaced = settings::seams().programsFolder; replaced != juce::File())
        return replaced;
    static const juce::File shipped = getContentsFolder().getChildFile ("MacOS");
    return shipped;
}

std::optional<std::string> checkProgram (const juce::File& program)
{
    const auto where = program.getFullPathName().toStdString();
    // Folders must be turned away here, since their search permission would pass the X_OK test
    // below.
    if (! program.existsAsFile())
        return program.isDirectory() ? where + " is a folder, not a program" : where + " is missing";
    if (::access (where.c_str(), X_OK) != 0)
        return where + " cannot be run by this user";
    return std::nullopt;
}

juce::File getImagesFolder()
{
    if (const auto& replaced = settings::seams().imagesFolder; replaced != juce::File())
        return replaced;
    static const juce::File shipped = getContentsFolder().getChildFile ("Resources").getChildFile ("Images");
    return shipped;
}

} // namespace bundle
