/*
 * Writes log lines to a file by appending. process puts the header before the text when there is
 * metadata and passes bare text through; both ways end in writeToFile, where a mutex keeps this
 * sink's lines whole.
 */
#include "orn/log/FileSink.h"

#include <fstream>

namespace orn::log
{

FileSink::FileSink (std::filesystem::path file, Level threshold) : Sink (threshold), path (std::move (file)) {}

void FileSink::process (const LogMeta* meta, std::string_view text) const
{
    if (meta == nullptr)
    {
        writeToFile (text);
        return;
    }
    writeToFile (detail::formatLine (*meta, text));
}

bool FileSink::writeToFile (std::string_view text) const
{
    const std::scoped_lock lock (ioMutex);
    std::ofstream out (path, std::ios::out | std::ios::app | std::ios::binary);
    if (! out.good())
        return false;
    out.write (text.data(), static_cast<std::streamsize> (text.size()));
    out.close(); // flushes: a full disk shows here
    return ! out.fail();
}

} // namespace orn::log
