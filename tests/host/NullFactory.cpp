// A plug-in executable whose factory returns no driver, for the host's error tests.
extern "C" __attribute__((visibility("default"))) void* NullFactory(const void*, const void*)
{
    return nullptr;
}
