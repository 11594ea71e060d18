#include "Main.h"
#include "cli/CliMain.h"

// The framework's standard start (START_JUCE_APPLICATION), with the process prepared before it; the command line's
// options may ask for a run without a window instead.
JUCE_CREATE_APPLICATION_DEFINE (FirmwareUpdaterApp)

int main (int argc, char* argv[])
{
    return cli::startUpdater (argc, argv, &juce_CreateApplication);
}
