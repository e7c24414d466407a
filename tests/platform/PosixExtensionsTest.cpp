// pthread_threadid_np as the kit calls it: a null thread is the caller, answered with the
// kernel's system-wide thread ID.
#include <pthread.h>

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace
{

std::uint64_t KernelThreadId()
{
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

TEST(PosixExtensionsTest, ThreadIdOfTheCallerIsTheKernelsThreadId)
{
    std::uint64_t byNull = 0;
    std::uint64_t bySelf = 0;
    ASSERT_EQ(0, pthread_threadid_np(nullptr, &byNull));
    ASSERT_EQ(0, pthread_threadid_np(pthread_self(), &bySelf));
    EXPECT_EQ(KernelThreadId(), byNull);
    EXPECT_EQ(byNull, bySelf);

    // Another thread gets its own ID, not the process's or this thread's.
    std::uint64_t other = 0;
    std::uint64_t otherKernel = 0;
    int status = -1;
    std::thread(
        [&]
        {
            status = pthread_threadid_np(nullptr, &other);
            otherKernel = KernelThreadId();
        })
        .join();
    EXPECT_EQ(0, status);
    EXPECT_EQ(otherKernel, other);
    EXPECT_NE(byNull, other);
}

TEST(PosixExtensionsTest, ThreadIdRefusesWhatItCannotAnswer)
{
    EXPECT_EQ(EINVAL, pthread_threadid_np(nullptr, nullptr));

    // Linux cannot name another thread's kernel ID from outside it.
    pthread_t parked{};
    std::uint64_t id = 7;
    int status = -1;
    std::thread worker([&] {});
    parked = worker.native_handle();
    status = pthread_threadid_np(parked, &id);
    worker.join();
    EXPECT_EQ(ENOTSUP, status);
    EXPECT_EQ(7u, id);
}

}  // namespace
