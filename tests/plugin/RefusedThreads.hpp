// RefusedThreads: replaces pthread_create for the test process so that a test can make thread
// creation fail (EAGAIN, as when the system is out of threads). Otherwise it forwards.
#pragma once

namespace quendrel::test
{

void RefuseThreads(bool refuse);
// Thread creations refused so far.
int RefusedThreadCount();

}  // namespace quendrel::test
