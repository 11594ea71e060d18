#include "cli/ExitStatus.h"

#include "state/Texts.h"

namespace cli
{

int exitStatus (const RunEnd& end)
{
    switch (end.kind)
    {
        case RunEnd::Kind::Updated: return kUpdated;
        case RunEnd::Kind::SeveralDevices: return kSeveralDevices;
        case RunEnd::Kind::UnsupportedDevice: return kUnsupportedDevice;
        case RunEnd::Kind::ChargerNeeded: return kChargerNeeded;
        case RunEnd::Kind::Failed: break;
    }
    // The page shows "E00n" for the value n - 1 (ErrorCode.h), and "E000" for a value outside its table.
    if (text::english::getErrorCode (end.code) == "E000")
        return kUnknownFailure;
    return static_cast<int> (end.code) + 1;
}

} // namespace cli
