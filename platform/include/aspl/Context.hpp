// Context.hpp: what every kit object of one plug-in shares: the dispatcher, the tracer, and
// the host once the driver is initialised. Built once at assembly; read from any thread.
#pragma once

#include <aspl/Dispatcher.hpp>
#include <aspl/Tracer.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <memory>

namespace aspl
{

struct Context
{
    // Routes object IDs to objects.
    const std::shared_ptr<aspl::Dispatcher> Dispatcher;

    // Receives every trace line.
    const std::shared_ptr<aspl::Tracer> Tracer;

    // Null until the host calls the driver's Initialize; until then storage fails,
    // notifications are skipped and configuration changes apply in place.
    std::atomic<AudioServerPlugInHostRef> Host = nullptr;

    // A null tracer becomes a default Tracer (system log), a null dispatcher a default
    // Dispatcher sharing that tracer. Note the order: tracer first.
    explicit Context(std::shared_ptr<aspl::Tracer> tracer = {},
                     std::shared_ptr<aspl::Dispatcher> dispatcher = {});
};

}  // namespace aspl
