#include "Main.h"

// The framework's standard start (START_JUCE_APPLICATION), with the process prepared before it.
JUCE_CREATE_APPLICATION_DEFINE (FirmwareUpdaterApp)

int main (int argc, char* argv[])
{
    return FirmwareUpdaterApp::runApplication (argc, argv, &juce_CreateApplication);
}
