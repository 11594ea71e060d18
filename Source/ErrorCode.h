#pragma once

/** What a failure page reports: "E00n" is the value plus one, which is also the command line's exit status. */
enum class ErrorCode : int
{
    WirelessModuleNotDetected = 0,
    DeviceNotDetected = 1,
    WirelessModuleUpdateFailed = 2,
    UsbDriverInstallFailed = 3,
    DfuDeviceNotDetected = 4,
    FirmwareUpdateFailed = 5,
    FirmwareNewerThanUpdater = 6,
    InstallationDamaged = 7,
    EsptoolUnusable = 8,
};
