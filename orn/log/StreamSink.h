#pragma once

#include <ostream>

#include "orn/log/Log.h"

namespace orn::log
{

/** Writes each line to an output stream it references but does not own. */
template <typename Stream> class StreamSink : public Sink
{
public:
    StreamSink (Stream& target, Level threshold) : Sink (threshold), stream (target) {}

    void process (const LogMeta* meta, std::string_view text) const override
    {
        if (meta == nullptr)
        {
            write (text);
            return;
        }
        const std::string line = detail::formatLine (*meta, text);
        write (line);
    }

private:
    void write (std::string_view text) const
    {
        const std::scoped_lock lock (ioMutex);
        if (stream.good())
            stream.write (text.data(), static_cast<std::streamsize> (text.size()));
    }

    mutable std::mutex ioMutex;
    Stream& stream;
};

/** A StreamSink fixed to a stream object with static storage, such as std::cerr. */
template <auto& streamObject, typename Stream = std::remove_reference_t<decltype (streamObject)>>
class StaticStreamSink : public StreamSink<Stream>
{
public:
    explicit StaticStreamSink (Level threshold) : StreamSink<Stream> (streamObject, threshold) {}
};

} // namespace orn::log
