// ClassNames.hpp: the class names kit objects are constructed with, as named arrays, so the
// IO path can tell a device by the address of its name instead of by RTTI. Internal to the kit.
#pragma once

namespace aspl
{
namespace detail
{

// Device passes this exact array to Object; no other class does, and a copy of the text
// elsewhere has another address, so `GetClassName() == kDeviceClassName` means "is a Device".
extern const char kDeviceClassName[];

}  // namespace detail
}  // namespace aspl
