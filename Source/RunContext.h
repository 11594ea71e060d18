#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "ProductConfig.h"

/**
 * One run of the updater: the device it updates, as each of its parts becomes known. Owned by the engine, handed
 * to every state through Engine::context().
 *
 * Threads: the parts are written by the worker's tasks (flow::startAnew decides the model and its hub; a state's
 * task that finds the device again writes the hub it found) and, on the connect page before a run starts, by the
 * window's identification for its picture (on the worker as well); the message thread reads the model for the
 * pages' texts and pictures. Every part is kept under one lock, so either thread reads a whole value, and nothing is
 * handed out by reference but the model's row, which is a constant of the product table.
 */
class RunContext
{
public:
    /** The model being updated: decided by a new start of the run, null until one is identified. */
    const ProductConfig* model() const;
    /** Sets the model; returns the one it replaces. */
    const ProductConfig* setModel (const ProductConfig* row);

    /** The identifier of the hub the identified device's functions hang off: its command port, its module's port
        and its DFU-mode device are looked for below it. Empty before a device is identified, or where hub
        identities are not available. */
    std::string hubId() const;
    void setHubId (const std::string& hubId);

    /** The identified device as the wrappers take it (its model and its hub), or nothing before a model is
        identified. */
    std::optional<product::Device> device() const;

    /** Whether this run leaves the wireless module as it is (a device brought back from update mode). */
    bool moduleSkipped() const;
    void setModuleSkipped (bool skipped);

    /** Forgets the device of an earlier attempt (its model, its hub, the module skipped); returns its model. */
    const ProductConfig* forgetDevice();

private:
    mutable std::mutex lock;
    const ProductConfig* row = nullptr;
    std::string hub;
    bool skipModule = false;
};
