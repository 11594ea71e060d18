// The model-named user texts, word for word, for a row of each family: the texts the flow tests do not state
// (the two install notes differ only in their closing full stop) and the button-sequence texts of every branch.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "ProductConfig.h"
#include "state/Texts.h"

namespace
{

// One row of the table: which model, which text function, and the exact sentence it must give.
// Rows are independent of each other.
struct TextCase
{
    const char* name;
    // A function to call, not a config, so the row is looked up in the test body and not while the
    // table is being registered.
    const ProductConfig& (*row)();
    // Wide enough for plain functions that take only the model, and for a lambda that fixes a
    // further argument, as the recovery row does with version 1.3.0.
    std::function<std::string (const ProductConfig*)> text;
    const char* expected;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of TextCase.
// Without it a failing row would be shown as raw bytes.
void PrintTo (const TextCase& textCase, std::ostream* out)
{
    *out << textCase.name;
}

class EnglishTexts : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (EnglishTexts, NameTheRunsModelWordForWord)
{
    // The text functions take a pointer because null is a valid input for some of them; here it
    // points at the config that row() refers to. The left side is a std::string, so contents are
    // compared, not addresses.
    EXPECT_EQ (GetParam().text (&GetParam().row()), GetParam().expected);
}

// With a null model the texts fall back to the family name, "your Korvan" instead of "your Korvan
// 50". This case has no row to take a config from, so it stands outside the table.
TEST (EnglishTexts, NameTheFamilyWhereNoModelIsIdentified)
{
    EXPECT_EQ (text::english::getCoreUpdateDescription (nullptr),
               "1. Plug in the power cord and turn on your Korvan.\n2. Connect your Korvan to this computer using a "
               "USB-C cable, then press \"Next.\"");
    EXPECT_EQ (text::english::getWrongModelDescription (nullptr),
               "The connected device is not a recognized Korvan model. Please disconnect and reconnect your device, "
               "then try again.");
}

// The three ManualDfu rows take one branch each: Korvan, Lumet Bryn and another Lumet. The two
// install rows differ in the closing full stop, so neither text may be reused for the other. The
// last argument makes the row's name part of the test name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
    Texts, EnglishTexts,
    ::testing::Values (
        TextCase{"CoreInstallHasNoFullStop", &product::getKorvan100Config, text::english::getCoreInstallDescription,
                 "Please do not disconnect the USB-C cable, or turn off Korvan 100 or PC/Mac during the update "
                 "process"},
        TextCase{"FwInstallEndsWithAFullStop", &product::getLumetVantaConfig, text::english::getFwInstallDescription,
                 "Please do not disconnect the USB-C cable, or turn off Lumet VANTA or PC/Mac during the update "
                 "process."},
        TextCase{"CoreUpdate", &product::getLumetCorvoConfig, text::english::getCoreUpdateDescription,
                 "1. Plug in the power cord and turn on your Lumet CORVO.\n2. Connect your Lumet CORVO to this "
                 "computer using a USB-C cable, then press \"Next.\""},
        TextCase{"FwUpdate", &product::getKorvan50Config, text::english::getFwUpdateDescription,
                 "Make sure your Korvan 50 is powered on and connected via USB-C."},
        TextCase{"ManualDfuKorvan", &product::getKorvan100Config, text::english::getManualDfuDescription,
                 "Power off the Korvan 100. Then power it on while holding the PAIR button on the rear panel. Keep "
                 "holding until the Wi-Fi LED and Bluetooth LED blink white, then release the button and continue "
                 "to the next step."},
        TextCase{"ManualDfuLumetBryn", &product::getLumetBrynConfig, text::english::getManualDfuDescription,
                 "Hold the power button and pair button of Lumet Bryn until the power button blinks red."},
        TextCase{"ManualDfuOtherLumet", &product::getLumetCorvoConfig, text::english::getManualDfuDescription,
                 "Hold the power button and pair button of Lumet CORVO until the power LED lights up white."},
        TextCase{"WrongModel", &product::getLumetBrynConfig, text::english::getWrongModelDescription,
                 "The connected device is not a recognized Lumet Bryn model. Please disconnect and reconnect your "
                 "device, then try again."},
        TextCase{"Recovery", &product::getKorvan50Config,
                 [] (const ProductConfig* model) { return text::english::getRecoveryDescription (model, "1.3.0"); },
                 "Your Korvan 50 was found in firmware update mode, as an update that did not finish leaves it. Its "
                 "firmware will be written again (version 1.3.0); the wireless module is left as it is."}),
    [] (const ::testing::TestParamInfo<TextCase>& param) { return std::string (param.param.name); });

} // namespace
