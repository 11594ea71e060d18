#pragma once

/** One run of the updater: the device it updates, as each of its parts becomes known. Owned by the engine, handed
    to every state. */
class RunContext
{
public:
};
