// Context.cpp: default tracer and dispatcher; the dispatcher shares the context's tracer.

#include <aspl/Context.hpp>

namespace aspl
{

namespace
{

// Fills a null tracer first, so the default dispatcher and the context share it.
std::shared_ptr<aspl::Dispatcher> DispatcherFor(std::shared_ptr<aspl::Tracer>& tracer,
                                                std::shared_ptr<aspl::Dispatcher> dispatcher)
{
    if (!tracer)
        tracer = std::make_shared<aspl::Tracer>();
    return dispatcher ? std::move(dispatcher) : std::make_shared<aspl::Dispatcher>(tracer);
}

}  // namespace

Context::Context(std::shared_ptr<aspl::Tracer> tracer, std::shared_ptr<aspl::Dispatcher> dispatcher)
    : Dispatcher(DispatcherFor(tracer, std::move(dispatcher))), Tracer(tracer)
{
}

}  // namespace aspl
