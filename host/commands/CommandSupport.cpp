#include "commands/CommandSupport.hpp"

#include "core/HostError.hpp"

namespace halhost
{

std::chrono::milliseconds WaitOf(const HostOptions& options)
{
    return std::chrono::milliseconds(static_cast<long long>(options.WaitSeconds * 1000.0));
}

void CloseSession(Session& session)
{
    session.Close();
    const std::string problem = session.StorageProblem();
    if (!problem.empty())
        throw HostError(ExitCode::State, problem);
}

}  // namespace halhost
