/*
 * Holds the log's place behind a mutex; pageNote() words its sentence from one copy of it.
 */
#include "Transcript.h"

#include <mutex>

namespace transcript
{

namespace
{
std::mutex placeMutex;
Place place;
} // namespace

Place getPlace()
{
    const std::scoped_lock lock (placeMutex);
    return place;
}

void setPlace (Place newPlace)
{
    const std::scoped_lock lock (placeMutex);
    place = std::move (newPlace);
}

std::string pageNote()
{
    const auto current = getPlace();
    // Tested before the file: until setPlace() is called the file is empty too, and that state
    // must give no note.
    if (current.usual)
        return {};
    if (! current.file)
        return "No log file could be written on this computer: the log of this run went to the terminal only.";
    return "The log of this run is in " + current.file->string() + ".";
}

} // namespace transcript
