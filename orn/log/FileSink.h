#pragma once

#include <filesystem>

#include "orn/log/Log.h"

namespace orn::log
{

/** Appends each line to a file, opening and closing it per line so nothing is held open or lost. */
class FileSink : public Sink
{
public:
    FileSink (std::filesystem::path file, Level threshold);

    void process (const LogMeta* meta, std::string_view text) const override;
    /** Appends text to the file; false when it did not reach the file (the file cannot be opened or written). */
    bool writeToFile (std::string_view text) const;

private:
    mutable std::mutex ioMutex;
    const std::filesystem::path path;
};

} // namespace orn::log
