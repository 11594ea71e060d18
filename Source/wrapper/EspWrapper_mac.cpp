// On macOS the bundle carries esptool itself.

#include "wrapper/EspWrapper.h"

bool esp::detail::toolIsLauncher()
{
    return false;
}
