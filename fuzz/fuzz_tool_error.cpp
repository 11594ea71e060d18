// Classification of a flashing program's output: the result is one of the four user messages or empty,
// the busy-device rule comes first, and a known error added on a line of its own is recognised.

#include <algorithm>

#include "FuzzSupport.h"
#include "support/ToolHints.h"
#include "wrapper/FlashTool.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz_support::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::String busy (testing_support::kBusyHint);
    static const juce::String notDetected (testing_support::kNotDetectedHint);
    static const juce::String notInUpdateMode (testing_support::kNotInUpdateModeHint);
    static const juce::String incomplete (testing_support::kIncompleteHint);
    static const juce::String known[] = {juce::String(), busy, notDetected, notInUpdateMode, incomplete};

    const auto bytes = fuzz_support::bytesView (data, size);
    const auto text = fuzz_support::textFromOutput (bytes);
    const auto message = flash_tool::classifyToolError (text);
    FUZZ_CHECK (std::find (std::begin (known), std::end (known), message) != std::end (known));

    // No rule text holds a line break, so nothing matches across one.
    FUZZ_CHECK (flash_tool::classifyToolError ("Resource busy\n" + text) == busy);
    if (message.isEmpty())
        FUZZ_CHECK (flash_tool::classifyToolError (text + "\nA fatal error occurred") == incomplete);
    // Letter case plays no part (checked on ASCII text, where case mapping is unambiguous).
    if (std::all_of (bytes.begin(), bytes.end(), [] (char c) { return c > 0; }))
        FUZZ_CHECK (flash_tool::classifyToolError (text.toUpperCase()) == message);
    return 0;
}
