// CycleWindow: the plug-in's driver interface as the host's IO code sees it in this test, with
// each IO thread's counting window (RtTally) opened at a cycle's first call (GetZeroTimeStamp)
// and committed at the end of each IO operation, so a cycle counts from its first driver call
// to its last, the host's own cycle work in between included; every call goes on to the real
// driver unchanged. Calls from
// the thread that made the window (the control side: priming, property work) never count.
// One window per process; construct it before IO starts.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <thread>

namespace rttest
{

class CycleWindow
{
public:
    explicit CycleWindow(AudioServerPlugInDriverRef real);
    CycleWindow(const CycleWindow&) = delete;
    CycleWindow& operator=(const CycleWindow&) = delete;
    ~CycleWindow();

    // What to give the host's IO code in place of the real driver.
    AudioServerPlugInDriverRef Ref() { return &table_; }

private:
    AudioServerPlugInDriverInterface interface_{};
    AudioServerPlugInDriverInterface* table_ = &interface_;
};

}  // namespace rttest
